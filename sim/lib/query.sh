# What the node holds (bash, inside the sandbox), read from the stand-ins'
# records and the node's devices, never from the daemon's log: the result
# file, the switch, the bridges, the network service, the daemon's own
# account from its status object, and the layout picture of a step.

result_file() { cat "$RUN/node/tmp/portElection" 2>/dev/null || echo "?"; }

# The switch mode whose layout the switch holds, as the stand-in derives it
# from the applied table (0/2: the per-port layout of modes 0 and 2), and
# what it says about it.
switch_mode() { awk '{ print $1 }' "$RUN/switch/mode" 2>/dev/null; }
switch_mode_text() { cut -d' ' -f2- "$RUN/switch/mode" 2>/dev/null; }

# The mode the daemon asked for last, by its status object.
requested_mode() { status_value requested_mode "$(daemon_status)"; }

# The daemon's own account: the answer of its status object in one line of
# JSON, empty when it does not answer (a call waits while a cycle runs).
daemon_status() { node_exec ubus -S -t 10 call portElect.status status 2>/dev/null; }
# The first member of such an answer by that key (so "device" and "port" are
# the WAN's, before the ports'), without its quotes; "-" when there is none.
status_value() {
  local v
  v=$(printf '%s' "$2" | grep -o "\"$1\":\(\"[^\"]*\"\|-\{0,1\}[0-9][0-9]*\|true\|false\)" | head -n 1)
  v=${v#\"$1\":}
  v=${v#\"}
  v=${v%\"}
  printf '%s\n' "${v:--}"
}
# The daemon's account holds each of these texts of its JSON.
daemon_says() {
  local s t
  s=$(daemon_status) || return 1
  for t in "$@"; do
    case $s in *"$t"*) ;; *) return 1 ;; esac
  done
}
# The daemon's account of the WAN in a line, for the pictures.
daemon_summary() {
  local s wan detect
  s=$(daemon_status)
  [ -n "$s" ] || { echo "no answer"; return; }
  wan="no WAN port"
  [ "$(status_value port "$s")" = -1 ] ||
    wan="WAN $(status_value device "$s") on port $(status_value port "$s")"
  detect="detecting"
  [ "$(status_value detecting "$s")" = true ] || detect="not detecting: $(status_value not_detecting "$s")"
  printf '%s, %s, %s; last change at %s s, %s to %s: %s\n' "$(status_value status "$s")" \
    "$wan" "$detect" "$(status_value uptime "$s")" "$(status_value old "$s")" \
    "$(status_value new "$s")" "$(status_value rule "$s")"
}

# "dev master" for every device of the node.
node_masters() {
  ip -n node -o link show | awk -F': ' '{
    name = $2; sub(/@.*/, "", name)
    m = "-"
    if (match($0, / master [^ ]+/)) m = substr($0, RSTART + 8, RLENGTH - 8)
    print name, m
  }'
}

# The bridge(s) of the node that switch port $1 reaches through the switch
# ("-" when none, "a+b" when several).
port_bridge() {
  local p=$1 vlan
  vlan=$(awk -v d="port$p" '$1 == d { print $2 }' "$RUN/switch/layout")
  if [ -z "$vlan" ] || [ "$vlan" = - ]; then
    echo -
    return
  fi
  node_masters | awk -v vlan="$vlan" -v devs="$RUN/switch/cpu_devs" -v layout="$RUN/switch/layout" '
    BEGIN {
      while ((getline l < layout) > 0) { split(l, f, " "); if (f[2] == vlan) inv[f[1]] = 1 }
      while ((getline l < devs) > 0) { split(l, f, " "); if (f[2] in inv) dev[f[1]] = 1 }
    }
    ($1 in dev) && $2 != "-" && !($2 in seen) { seen[$2] = 1; out = out (out == "" ? "" : "+") $2 }
    END { print (out == "" ? "-" : out) }'
}

# The CPU-side devices of port $1's VLAN, each with its bridge.
port_devices() {
  local p=$1 vlan
  vlan=$(awk -v d="port$p" '$1 == d { print $2 }' "$RUN/switch/layout")
  [ -n "$vlan" ] && [ "$vlan" != - ] || return 0
  node_masters | awk -v vlan="$vlan" -v devs="$RUN/switch/cpu_devs" -v layout="$RUN/switch/layout" '
    BEGIN {
      while ((getline l < layout) > 0) { split(l, f, " "); if (f[2] == vlan) inv[f[1]] = 1 }
      while ((getline l < devs) > 0) { split(l, f, " "); if (f[2] in inv) dev[f[1]] = 1 }
    }
    ($1 in dev) { out = out (out == "" ? "" : " ") $1 ($2 == "-" ? "(-)" : "") }
    END { print out }'
}

port_link() { sh "$SIM_HOME/lib/switch.sh" carrier "$1" 2>/dev/null | sed 's/1/up/;s/0/down/'; }

# The members of the table entries of VLAN $1 (v<vid>), as the switch holds
# them.
vlan_members() {
  awk -v v="${1#v}" '$2 == v { $1 = $2 = ""; sub(/^  /, ""); out = out (out == "" ? "" : ", ") $0 }
    END { print out }' "$RUN/switch/table"
}

# The applied table in one line: "index:vid(members) ...".
switch_table() {
  awk '{ m = $0; sub(/^[0-9]+ [0-9]+ ?/, "", m); printf "%s%s:%s(%s)", (NR > 1 ? " " : ""), $1, $2, m }
    END { print "" }' "$RUN/switch/table"
}

# Why switch ports reach no device of the node, what the switch applies
# otherwise than the table reads, and what the last load skipped or the
# switch refused, in one line ("" when nothing is amiss).
switch_why() {
  { awk '/^port/ {
        p = substr($1, 5); r = $0; sub(/^[^ ]* /, "", r)
        if (!(r in ports)) order[++n] = r
        ports[r] = ports[r] (ports[r] == "" ? "" : " ") p; cnt[r]++
      }
      END { for (i = 1; i <= n; i++) print (cnt[order[i]] > 1 ? "ports " : "port ") ports[order[i]] ": " order[i] }
    ' "$RUN/switch/why" 2>/dev/null
    sed -n 's/^\(table\|guest\) //p' "$RUN/switch/why" 2>/dev/null
    sed 's/^\([^ ]*\) /the last load skipped section \x27\1\x27: it /' "$RUN/switch/skipped" 2>/dev/null
    sed 's/^\([^ ]*\) /the switch refused in section \x27\1\x27 of the last load: /' "$RUN/switch/refused" 2>/dev/null
  } | paste -sd'|' - | sed 's/|/; /g'
}

bridge_members() {
  node_masters | awk -v b="$1" '$2 == b { out = out (out == "" ? "" : " ") $1 } END { print (out == "" ? "-" : out) }'
}

wan_summary() {
  cat "$RUN/netd/summary" 2>/dev/null || echo "-"
}

picture() {
  local title=$1 p vlan out why
  out=$(
    printf '         +---- %s (%s)\n' "$title" "$(tl_line "$(sim_uptime_cs)" "" "" | awk '{ print $1 }')"
    printf '         | port  link  switch VLAN           CPU-side devices    bridge\n'
    for p in $BOARD_PORTS; do
      vlan=$(awk -v d="port$p" '$1 == d { print $2 }' "$RUN/switch/layout")
      if [ -n "$vlan" ] && [ "$vlan" != - ]; then
        vlan="$vlan ($(vlan_members "$vlan"))"
      else
        vlan="-"
      fi
      printf '         | %-5s %-5s %-21s %-19s %s\n' "$p" "$(port_link "$p")" "$vlan" \
        "$(port_devices "$p")" "$(port_bridge "$p")"
    done
    printf '         | br-wan: %s | br-lan: %s | br-iptv: %s\n' "$(bridge_members br-wan)" \
      "$(bridge_members br-lan)" "$(bridge_members br-iptv)"
    printf '         | switch table: %s\n' "$(switch_table)"
    printf '         | switch mode: %s (the applied table: %s)   portElect asked for: %s\n' \
      "$(switch_mode)" "$(switch_mode_text)" "$(requested_mode)"
    why=$(switch_why)
    [ -z "$why" ] || printf '         | switch: %s\n' "$why"
    printf '         | /tmp/portElection: %s\n' "$(result_file)"
    printf '         | wan: %s\n' "$(wan_summary)"
    printf '         | portElect.status: %s\n' "$(daemon_summary)"
    printf '         +----\n'
  )
  printf '%s\n' "$out"
}

