# The switch stand-in: a network namespace "sw" in which every VLAN of the
# table that swconfig last loaded is one Linux bridge (v<vid>). Its members
# are the switch ports (port1..portN, the far ends of the cables) and the
# CPU-side devices: every device of the node that stands for a CPU port or
# a VLAN on it (eth0, eth1, eth0.2, eth1.3 ...) is a veth pair whose other
# end (cpu<n>) sits here.
#
#   ports:  a port joins the VLAN in which it is an untagged member; a port
#           whose cable carries an ISP VLAN (tagged traffic) joins only the
#           VLAN of that id, and only when it is a member of it.
#   CPU:    base.vid joins VLAN vid when a CPU port is a tagged member of it
#           (the sim does not model which CPU link carries the tag); a bare
#           base device joins the VLAN in which its CPU port is untagged.
#
# Usage (sh): switch.sh apply | dump_arl | carrier PORT | add-cpu-dev DEV |
#             rem-cpu-dev DEV | show
set -eu
. "$PORTELECT_SIM_HOME/lib/standin.sh"
SW=$SIM_RUN/switch
IP="ip -n sw"

# The loaded table as lines "vid member member ...", in file order.
table_vlans() {
  [ -f "$SW/loaded.vlan" ] || return 0
  awk '
    function val(s) {
      sub(/^[ \t]*option[ \t]+[^ \t]+[ \t]*/, "", s)
      sub(/[ \t]*$/, "", s)
      if (s ~ /^'\''.*'\''$/ || s ~ /^".*"$/) s = substr(s, 2, length(s) - 2)
      return s
    }
    function flush() { if (insec && vid != "" && ports != "") print vid, ports; insec = 0 }
    $1 == "config" { flush(); insec = 1; vid = ""; vlan = ""; ports = ""; next }
    $1 == "option" && $2 == "ports" { ports = val($0) }
    $1 == "option" && $2 == "vid" { vid = val($0) }
    $1 == "option" && $2 == "vlan" { if (vid == "") vid = val($0) }
    END { flush() }
  ' "$SW/loaded.vlan"
}

cpu_port_of_base() {
  awk -v b="$1" '$1 == b { print $2 }' "$SW/cpu_ports"
}

# "swdev bridge" lines ("-" for none): where every switch-side device
# belongs under the loaded table.
desired() {
  table_vlans >"$SW/vlans"
  : >"$SW/tags"
  for p in $(cat "$SW/phys_ports"); do
    [ -f "$SW/port_tag.$p" ] && echo "$p $(cat "$SW/port_tag.$p")" >>"$SW/tags"
  done
  awk '
    FILENAME == ARGV[1] {
      nv++; vids[nv] = $1
      for (i = 2; i <= NF; i++) {
        m = $i; tagged = (m ~ /t$/); sub(/t$/, "", m)
        if (tagged) tag_member[$1, m] = 1; else untag_member[$1, m] = 1
      }
      next
    }
    FILENAME == ARGV[2] { cpu_of[$1] = $2; is_cpu[$2] = 1; next }
    FILENAME == ARGV[3] { phys[++np] = $1; next }
    FILENAME == ARGV[4] { tag[$1] = $2; next }
    FILENAME == ARGV[5] { devs[++nd] = $1; peer[nd] = $2; next }
    END {
      for (i = 1; i <= np; i++) {
        p = phys[i]; want = "-"
        for (j = 1; j <= nv && want == "-"; j++) {
          v = vids[j]
          if (p in tag) { if (v == tag[p] && ((v, p) in tag_member || (v, p) in untag_member)) want = "v" v }
          else if ((v, p) in untag_member) want = "v" v
        }
        print "port" p, want
      }
      for (i = 1; i <= nd; i++) {
        d = devs[i]; want = "-"
        if (index(d, ".")) {
          v = substr(d, index(d, ".") + 1)
          for (j = 1; j <= nv && want == "-"; j++) {
            if (vids[j] != v) continue
            for (c in is_cpu) if ((v, c) in tag_member) want = "v" v
          }
        } else if (d in cpu_of) {
          for (j = 1; j <= nv && want == "-"; j++)
            if ((vids[j], cpu_of[d]) in untag_member) want = "v" vids[j]
        }
        print peer[i], want
      }
    }
  ' "$SW/vlans" "$SW/cpu_ports" "$SW/phys_ports" "$SW/tags" "$SW/cpu_devs"
}

master_of() {
  $IP -o link show dev "$1" 2>/dev/null | sed -n 's/.* master \([^ ]*\) .*/\1/p'
}

apply() {
  desired >"$SW/desired.new"
  # bridges first, so that members can join them
  for br in $(awk '$2 != "-" { print $2 }' "$SW/desired.new" | sort -u); do
    $IP link show dev "$br" >/dev/null 2>&1 || $IP link add "$br" type bridge
    $IP link set dev "$br" up
  done
  while read -r dev br; do
    $IP link show dev "$dev" >/dev/null 2>&1 || continue
    cur=$(master_of "$dev")
    if [ "$br" = "-" ]; then
      [ -z "$cur" ] || $IP link set dev "$dev" nomaster
    elif [ "$cur" != "$br" ]; then
      $IP link set dev "$dev" master "$br"
    fi
    $IP link set dev "$dev" up
  done <"$SW/desired.new"
  for br in $($IP -o link show type bridge | awk -F': ' '{ print $2 }' | sed 's/@.*//'); do
    grep -q " $br\$" "$SW/desired.new" || $IP link del dev "$br"
  done
  mv "$SW/desired.new" "$SW/layout"
}

# The address table: "0x<vid> <mac> dynamic 0x<portmask>", one line per
# address and VLAN; the port mask has the bit of the switch port (or CPU
# port) behind which the address was learnt.
dump_arl() {
  for br in $($IP -o link show type bridge | awk -F': ' '{ print $2 }' | sed 's/@.*//'); do
    vid=${br#v}
    bridge -n sw fdb show br "$br" 2>/dev/null | while read -r mac _ dev rest; do
      case " $rest " in *" permanent "*|*" self "*) continue ;; esac
      case $dev in
        port*) port=${dev#port} ;;
        cpu*)
          node_dev=$(awk -v p="$dev" '$2 == p { print $1 }' "$SW/cpu_devs")
          base=${node_dev%%.*}
          port=$(cpu_port_of_base "$base")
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
  exec 9>>"$SW/lock"
  flock 9
  n=$(cat "$SW/next_cpu")
  echo $((n + 1)) >"$SW/next_cpu"
  ip link add "$dev" type veth peer name "cpu$n" netns sw || return 1
  echo "$dev cpu$n" >>"$SW/cpu_devs"
  apply
}

rem_cpu_dev() {
  dev=$1
  exec 9>>"$SW/lock"
  flock 9
  ip link del dev "$dev" || return 1
  awk -v d="$dev" '$1 != d' "$SW/cpu_devs" >"$SW/cpu_devs.new"
  mv "$SW/cpu_devs.new" "$SW/cpu_devs"
  apply
}

case ${1:-} in
  apply)
    exec 9>>"$SW/lock"
    flock 9
    apply
    ;;
  dump_arl) dump_arl ;;
  carrier) carrier "$2" ;;
  add-cpu-dev) add_cpu_dev "$2" ;;
  rem-cpu-dev) rem_cpu_dev "$2" ;;
  *)
    echo "usage: switch.sh apply|dump_arl|carrier PORT|add-cpu-dev DEV|rem-cpu-dev DEV" >&2
    exit 2
    ;;
esac
