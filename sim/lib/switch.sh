# The switch stand-in: a model of the switch's VLAN table and of how the
# switch forwards by it, in the network namespace "sw". Every VLAN (vid) in
# use is one Linux bridge v<vid> there. Its members are the switch ports
# (port1..portN, the far ends of the cables) and the CPU-side devices: every
# device of the node that stands for a CPU port or a VLAN on it (eth0, eth1,
# eth0.2, eth1.3 ...) is a veth pair whose other end (cpu<n>) sits here.
# The kernel has no 802.1Q devices: a tag is a property of a cable (an ISP
# that tags declares its vid) and of a CPU-side device (base.V carries V).
#
# The table, as a real switch holds it:
#   - entries by index, each with a vid (the index when none was set) and
#     members, "N" untagged, "Nt" tagged, CPU ports included;
#   - "load FILE" (swconfig dev switch1 load) applies only with a section of
#     type switch named switch1 (option name, else section name): without
#     one it fails and changes nothing; "reset" empties the table first;
#     then each switch_vlan section whose device is switch1 and whose vlan
#     is a number sets "ports" and "vid" of that entry, the others are
#     skipped (journalled here; the real tool says nothing); an entry that
#     no section names keeps its members;
#   - "entry-del VID" (ssdk_sh vlan entry del VID) deletes the entries of
#     that vid.
# Forwarding by the table:
#   - an untagged cable joins the VLAN of the entry where its port is an
#     untagged member (the PVID; the lowest index when several);
#   - a tagged cable (vid T) joins VLAN T only when its port is a tagged
#     member of it;
#   - base.V joins VLAN V only when base's own CPU port is a tagged member of
#     an entry with vid V; a bare base joins the VLAN in which its CPU port
#     is untagged;
#   - nothing else connects.
#
# Files in $SIM_RUN/switch (what the pictures, the checks and other tools
# read; one line each, words separated by single spaces):
#   table       the applied table: "INDEX VID MEMBER..." by index
#   attrs       switch-wide attributes of the last load: "KEY VALUE"
#   skipped     the sections the last load skipped: "SECTION REASON..."
#   layout      where each switch-side device forwards: "portP vV", "cpuN vV"
#               or "... -" for nowhere
#   why         one line per switch port or node device that reaches
#               nothing, saying why: "portP TEXT" / "DEV TEXT"
#   mode        the switch mode that the applied table is the layout of:
#               "MODE TEXT", MODE one of 0/2 (per-port layout), 1, 3, 4, or -
#   cpu_ports   the board's CPU ports: "BASE PORT wan|lan"
#   phys_ports  the front ports, one a line; port_tag.P: cable P's vid
#   cpu_devs    "NODE_DEV cpuN"; guest_vid: the guest VLAN id, left out of
#               the mode
#
# Usage (sh): switch.sh load FILE | entry-del VID | apply | dump_arl |
#             carrier PORT | add-cpu-dev DEV | rem-cpu-dev DEV | show
set -eu
. "$PORTELECT_SIM_HOME/lib/standin.sh"
SW=$SIM_RUN/switch
IP="ip -n sw"
SWITCH_DEV=switch1

lock() {
  exec 9>>"$SW/lock"
  flock 9
}

# Reads the UCI file as swconfig does and merges it into the table. Exit
# status 1 when there is no switch section for the device.
load() {
  file=$1
  [ -f "$SW/table" ] || : >"$SW/table"
  awk -v dev="$SWITCH_DEV" -v out="$SW/table.new" -v attrs="$SW/attrs.new" \
      -v skipped="$SW/skipped.new" '
    function unquote(s) {
      if (s ~ /^'\''.*'\''$/ || s ~ /^".*"$/) s = substr(s, 2, length(s) - 2)
      return s
    }
    # The value after "option KEY", quotes taken off.
    function value(line) {
      sub(/^[ \t]*option[ \t]+[^ \t]+[ \t]*/, "", line)
      sub(/[ \t]*$/, "", line)
      return unquote(line)
    }
    FILENAME == ARGV[1] {
      idx = $1; vid[idx] = $2; m = ""
      for (i = 3; i <= NF; i++) m = m (m == "" ? "" : " ") $i
      members[idx] = m; known[idx] = 1
      next
    }
    /^[ \t]*#/ || /^[ \t]*$/ { next }
    $1 == "config" {
      ns++; type[ns] = $2; name[ns] = ($3 == "" ? "" : unquote($3))
      next
    }
    $1 == "option" && ns > 0 { opt[ns, $2] = value($0); has[ns, $2] = 1; next }
    END {
      sw = 0
      for (s = 1; s <= ns && !sw; s++)
        if (type[s] == "switch" && has[s, "name"] && opt[s, "name"] == dev) sw = s
      for (s = 1; s <= ns && !sw; s++)
        if (type[s] == "switch" && name[s] == dev) sw = s
      if (!sw) exit 3
      # "reset" and "enable_vlan" come first
      if (has[sw, "reset"] && opt[sw, "reset"] != "0") for (i in known) delete known[i]
      printf "" >attrs
      for (k in has) {
        split(k, kk, SUBSEP)
        if (kk[1] == sw && kk[2] != "name") print kk[2], opt[sw, kk[2]] >attrs
      }
      printf "" >skipped
      for (s = 1; s <= ns; s++) {
        if (type[s] != "switch_vlan") continue
        label = (name[s] == "" ? "@switch_vlan[" s "]" : name[s])
        if (!has[s, "device"]) { print label, "has no device option" >skipped; continue }
        if (opt[s, "device"] != dev) { print label, "is for device " opt[s, "device"] >skipped; continue }
        if (!has[s, "vlan"]) { print label, "has no vlan option" >skipped; continue }
        idx = opt[s, "vlan"]
        if (idx !~ /^[0-9]+$/) { print label, "has a vlan option that is no number: " idx >skipped; continue }
        idx = idx + 0
        if (!(idx in known)) { known[idx] = 1; vid[idx] = idx; members[idx] = "" }
        if (has[s, "vid"] && opt[s, "vid"] ~ /^[0-9]+$/) vid[idx] = opt[s, "vid"] + 0
        if (has[s, "ports"]) {
          n = split(opt[s, "ports"], w, /[ \t]+/); m = ""
          for (i = 1; i <= n; i++) {
            if (w[i] == "") continue
            if (w[i] !~ /^[0-9]+t?$/) { print label, "has a member that is no port: " w[i] >skipped; continue }
            m = m (m == "" ? "" : " ") w[i]
          }
          members[idx] = m
        }
        applied++
      }
      for (i in known) print i, vid[i], members[i] | "sort -n >" out
      exit(applied ? 0 : 4)
    }
  ' "$SW/table" "$file"
}

# "swdev bridge" lines for every switch-side device, the why and mode files.
desired() {
  : >"$SW/tags"
  for p in $(cat "$SW/phys_ports"); do
    [ -f "$SW/port_tag.$p" ] && echo "$p $(cat "$SW/port_tag.$p")" >>"$SW/tags"
  done
  [ -f "$SW/guest_vid" ] || : >"$SW/guest_vid"
  awk -v why="$SW/why.new" -v modef="$SW/mode.new" '
    function cpu_text(c) { return "CPU port " c " (" base_of[c] ")" }
    FILENAME == ARGV[1] {
      ne++; e_idx[ne] = $1; e_vid[ne] = $2; e_n[ne] = NF - 2
      for (i = 3; i <= NF; i++) {
        m = $i; t = (m ~ /t$/); sub(/t$/, "", m)
        e_m[ne, i - 2] = m; e_t[ne, i - 2] = t
        if (t) tagged[$2, m] = 1; else if (!((m) in pvid)) { pvid[m] = $2; pvid_e[m] = ne }
        in_vid[$2] = 1
      }
      e_txt[ne] = $0; sub(/^[0-9]+ [0-9]+ ?/, "", e_txt[ne])
      next
    }
    FILENAME == ARGV[2] { cpu_of[$1] = $2; base_of[$2] = $1; role[$3] = $2; is_cpu[$2] = 1; next }
    FILENAME == ARGV[3] { phys[++np] = $1; next }
    FILENAME == ARGV[4] { tag[$1] = $2; next }
    FILENAME == ARGV[5] { devs[++nd] = $1; peer[nd] = $2; have_dev[$1] = 1; next }
    FILENAME == ARGV[6] { guest = $1; next }
    END {
      printf "" >why
      for (i = 1; i <= nd; i++) {
        d = devs[i]; want = "-"
        b = d; v = ""
        if (index(d, ".")) { b = substr(d, 1, index(d, ".") - 1); v = substr(d, index(d, ".") + 1) }
        if (!(b in cpu_of)) { print d, "is on " b ", which is no CPU port of the switch" >why }
        else if (v != "") {
          c = cpu_of[b]
          if ((v, c) in tagged) want = "v" v
          else print d, "carries nothing: " cpu_text(c) " is no tagged member of VLAN " v >why
        } else {
          c = cpu_of[b]
          if (c in pvid) want = "v" pvid[c]
          else print d, "carries nothing: " cpu_text(c) " is an untagged member of no VLAN" >why
        }
        print peer[i], want
        if (want != "-") reached[want] = 1
      }
      for (i = 1; i <= np; i++) {
        p = phys[i]; want = "-"
        if (p in tag) {
          if ((tag[p], p) in tagged) want = "v" tag[p]
          else print "port" p, "its cable carries VLAN " tag[p] " tagged, but port " p " is no tagged member of VLAN " tag[p] >why
        } else if (p in pvid) want = "v" pvid[p]
        else print "port" p, "untagged member of no VLAN (no PVID)" >why
        print "port" p, want
        if (want != "-" && !(want in reached)) {
          # say which node device the VLAN would need
          v = substr(want, 2); need = ""
          for (j = 1; j <= ne; j++) {
            if (e_vid[j] != v) continue
            for (k = 1; k <= e_n[j]; k++) {
              c = e_m[j, k]
              if (!(c in is_cpu)) continue
              dn = e_t[j, k] ? base_of[c] "." v : base_of[c]
              need = need (need == "" ? "" : ", ") cpu_text(c) (e_t[j, k] ? " tagged: " : " untagged: ") dn
            }
          }
          if (need == "") print "port" p, "VLAN " v " has no CPU port member: it reaches no device of the node" >why
          else print "port" p, "VLAN " v " reaches no device of the node; it would be " need " (not on the node)" >why
        }
      }

      # The mode whose layout the table is (the guest VLAN left aside).
      half = int(np / 2); cw = role["wan"]; cl = role["lan"]
      for (i = 1; i <= np; i++) { p = phys[i]; cnt[p] = 0; pos[p] = i }
      for (j = 1; j <= ne; j++) {
        if (e_vid[j] == guest) continue
        for (k = 1; k <= e_n[j]; k++) {
          m = e_m[j, k]
          if (!(m in pos)) continue
          cnt[m]++; me[m] = j; mt[m] = e_t[j, k]
        }
      }
      # per port: "u:OTHER" / "t:OTHER", the other member of a two-member entry
      ok = 1
      for (i = 1; i <= np; i++) {
        p = phys[i]
        if (cnt[p] != 1) { ok = 0; sig[p] = "?"; continue }
        j = me[p]
        if (e_n[j] != 2) { sig[p] = (mt[p] ? "T" : "U") e_n[j] ":" j; continue }
        for (k = 1; k <= 2; k++) if (e_m[j, k] != p) o = e_m[j, k] (e_t[j, k] ? "t" : "")
        sig[p] = (mt[p] ? "t:" : "u:") o
      }
      mode = "-"; text = "the layout of no mode"
      if (ok && np > 0) {
        pp = 1; one = 0; w1 = ""; four = 0; w4 = ""; three = 1; j3 = me[phys[1]]
        for (i = 1; i <= np; i++) {
          p = phys[i]
          if (sig[p] != "u:" (i <= half ? cw : cl) "t") pp = 0
          if (sig[p] == "u:" cw) { one++; w1 = p }
          else if (sig[p] != "u:" cl "t") one = -99
          if (sig[p] == "t:" cw "t") { four++; w4 = p }
          else if (sig[p] != "u:" cl "t") four = -99
          if (!mt[p] || me[p] != j3) three = 0
        }
        if (three) {
          three = (e_n[j3] == np + 1)
          for (k = 1; k <= e_n[j3]; k++) if (e_m[j3, k] == cl && !e_t[j3, k]) three = 0
          if (!((e_vid[j3], cl) in tagged)) three = 0
        }
        if (pp) { mode = "0/2"; text = "per-port layout of modes 0 and 2" }
        else if (one == 1) { mode = "1"; text = "WAN port " w1 " untagged on CPU port " cw }
        else if (three) { mode = "3"; text = "ISP VLAN " e_vid[j3] " tagged on every port and CPU port " cl }
        else if (four == 1) { mode = "4"; text = "ISP VLAN " e_vid[me[w4]] " tagged on port " w4 " and CPU port " cw }
      }
      print mode, text >modef
    }
  ' "$SW/table" "$SW/cpu_ports" "$SW/phys_ports" "$SW/tags" "$SW/cpu_devs" "$SW/guest_vid"
}

# Brings the namespace in line with the desired layout: one listing of the
# devices, then one batch of only the changes.
apply() {
  [ -f "$SW/table" ] || : >"$SW/table"
  desired >"$SW/desired.new"
  $IP -o link show >"$SW/links"
  awk '
    FILENAME == ARGV[1] { want[$1] = $2; order[++n] = $1; if ($2 != "-") need[$2] = 1; next }
    {
      name = $2; sub(/:$/, "", name); sub(/@.*/, "", name)
      exists[name] = 1
      up[name] = ($3 ~ /[<,]UP[,>]/)
      cur[name] = ""
      if (match($0, / master [^ ]+/)) cur[name] = substr($0, RSTART + 8, RLENGTH - 8)
    }
    END {
      for (br in need) {
        if (!(br in exists)) print "link add " br " type bridge"
        if (!up[br]) print "link set dev " br " up"
      }
      for (i = 1; i <= n; i++) {
        d = order[i]
        if (!(d in exists)) continue
        if (want[d] == "-") { if (cur[d] != "") print "link set dev " d " nomaster" }
        else if (cur[d] != want[d]) print "link set dev " d " master " want[d]
        if (!up[d]) print "link set dev " d " up"
      }
      for (d in exists) if (d ~ /^v[0-9]+$/ && !(d in need)) print "link del dev " d
    }
  ' "$SW/desired.new" "$SW/links" >"$SW/batch"
  [ ! -s "$SW/batch" ] || $IP -force -batch "$SW/batch" 2>>"$SW/batch.log" || true
  mv "$SW/desired.new" "$SW/layout"
  mv "$SW/why.new" "$SW/why"
  mv "$SW/mode.new" "$SW/mode"
}

# The address table: "0x<vid> <mac> dynamic 0x<portmask>", one line per
# address and VLAN; the port mask has the bit of the switch port (or CPU
# port) behind which the address was learnt.
dump_arl() {
  for br in $($IP -o link show type bridge | awk -F': ' '{ print $2 }' | sed 's/@.*//'); do
    case $br in v[0-9]*) ;; *) continue ;; esac
    vid=${br#v}
    bridge -n sw fdb show br "$br" 2>/dev/null | while read -r mac _ dev rest; do
      case " $rest " in *" permanent "*|*" self "*) continue ;; esac
      case $dev in
        port*) port=${dev#port} ;;
        cpu*)
          node_dev=$(awk -v p="$dev" '$2 == p { print $1 }' "$SW/cpu_devs")
          base=${node_dev%%.*}
          port=$(awk -v b="$base" '$1 == b { print $2 }' "$SW/cpu_ports")
          [ -n "$port" ] || continue
          ;;
        *) continue ;;
      esac
      printf '0x%x %s dynamic 0x%x\n' "$vid" "$mac" $((1 << port))
    done
  done
}

carrier() {
  if $IP -o link show dev "port$1" 2>/dev/null | grep -q '[<,]LOWER_UP[,>]'; then echo 1; else echo 0; fi
}

# A new node device for a CPU port or a VLAN on it: the node end carries
# the name, the switch end is cpu<n>.
add_cpu_dev() {
  dev=$1
  lock
  n=$(cat "$SW/next_cpu")
  echo $((n + 1)) >"$SW/next_cpu"
  ip link add "$dev" type veth peer name "cpu$n" netns sw || return 1
  echo "$dev cpu$n" >>"$SW/cpu_devs"
  apply
}

rem_cpu_dev() {
  dev=$1
  lock
  ip link del dev "$dev" || return 1
  awk -v d="$dev" '$1 != d' "$SW/cpu_devs" >"$SW/cpu_devs.new"
  mv "$SW/cpu_devs.new" "$SW/cpu_devs"
  apply
}

case ${1:-} in
  load)
    lock
    rc=0
    load "$2" || rc=$?
    if [ "$rc" = 3 ]; then
      rm -f "$SW/table.new" "$SW/attrs.new" "$SW/skipped.new"
      echo "swconfig: $2 has no 'config switch' section for $SWITCH_DEV (by option name or section name): nothing applied" >&2
      sim_journal "swconfig: nothing applied: $2 has no switch section for $SWITCH_DEV"
      exit 1
    fi
    mv "$SW/table.new" "$SW/table"
    mv "$SW/attrs.new" "$SW/attrs"
    mv "$SW/skipped.new" "$SW/skipped"
    while read -r sec reason; do
      sim_journal "swconfig: section '$sec' not applied: it $reason"
    done <"$SW/skipped"
    apply
    if [ "$rc" = 4 ]; then
      echo "swconfig: no switch_vlan section of $2 is for $SWITCH_DEV with a numeric vlan: no VLAN entry applied" >&2
      exit 1
    fi
    [ "$rc" = 0 ] || exit 1
    ;;
  entry-del)
    lock
    [ -f "$SW/table" ] || : >"$SW/table"
    if ! awk -v v="$2" '$2 == v { found = 1 } END { exit !found }' "$SW/table"; then
      apply
      exit 1
    fi
    awk -v v="$2" '$2 != v' "$SW/table" >"$SW/table.new"
    mv "$SW/table.new" "$SW/table"
    apply
    ;;
  apply)
    lock
    apply
    ;;
  dump_arl) dump_arl ;;
  carrier) carrier "$2" ;;
  add-cpu-dev) add_cpu_dev "$2" ;;
  rem-cpu-dev) rem_cpu_dev "$2" ;;
  show)
    echo "VLAN table (index vid members):"
    sed 's/^/  /' "$SW/table"
    echo "forwarding (switch-side device, VLAN):"
    sed 's/^/  /' "$SW/layout"
    echo "mode of the layout: $(cat "$SW/mode")"
    ;;
  *)
    echo "usage: switch.sh load FILE|entry-del VID|apply|dump_arl|carrier PORT|add-cpu-dev DEV|rem-cpu-dev DEV|show" >&2
    exit 2
    ;;
esac
