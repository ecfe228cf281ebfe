# A board's files from its description (sim/boards/<board>.board, BOARD_*
# variables): the board profile, the interface names, the switch VLAN table
# and the board names. Shared by the simulated node (lib/board.sh) and the
# generator of the package's board files (scripts/board-files.sh), so that
# both come from one description. POSIX sh; each file goes to stdout. The
# functions run in subshells: their variables never touch the caller's.

# The description is one a real switch can hold: 1 to 8 distinct front ports
# and two distinct CPU ports, all below the switch's port count (at most 8),
# the reset's WAN group among the front ports, and a VLAN
# table that fits the per-port VLANs and the guest VLAN ($1).
board_check() (
  guest=$1
  n=0
  seen=" "
  for v in BOARD_NAMES BOARD_PORTS BOARD_WAN_ETH BOARD_LAN_ETH BOARD_SWITCH; do
    eval "[ -n \"\${$v:-}\" ]" || { echo "$v is not set"; return 1; }
  done
  for v in BOARD_CPU_PORT_WAN BOARD_CPU_PORT_LAN BOARD_SWITCH_VLANS BOARD_SWITCH_PORTS; do
    eval "x=\${$v:-}"
    case $x in '' | *[!0-9]*) echo "$v is not a number: '$x'"; return 1 ;; esac
  done
  for p in $BOARD_PORTS $BOARD_CPU_PORT_WAN $BOARD_CPU_PORT_LAN; do
    case $p in '' | *[!0-9]*) echo "port '$p' is not a number"; return 1 ;; esac
    [ "$p" -lt "$BOARD_SWITCH_PORTS" ] || { echo "port $p is not below the switch's $BOARD_SWITCH_PORTS ports"; return 1; }
    case $seen in *" $p "*) echo "port $p is named twice"; return 1 ;; esac
    seen="$seen$p "
  done
  for p in $BOARD_PORTS; do
    n=$((n + 1))
    [ "$p" -gt 0 ] || { echo "front port 0: the daemon takes port 0 for none"; return 1; }
    [ "$p" -lt "$BOARD_SWITCH_VLANS" ] || { echo "port $p's VLAN does not fit the $BOARD_SWITCH_VLANS-entry table"; return 1; }
  done
  [ "$n" -le 8 ] || { echo "$n front ports: at most 8"; return 1; }
  # the vendor driver's port bitmaps are 8 bits wide
  [ "$BOARD_SWITCH_PORTS" -le 8 ] || { echo "a switch of $BOARD_SWITCH_PORTS ports: the vendor driver has at most 8"; return 1; }
  for p in ${BOARD_SWITCH_WAN_GROUP:-}; do
    case " $BOARD_PORTS " in *" $p "*) ;; *) echo "WAN group port $p is no front port"; return 1 ;; esac
  done
  [ "$BOARD_WAN_ETH" != "$BOARD_LAN_ETH" ] || { echo "both CPU ports on $BOARD_WAN_ETH"; return 1; }
  [ "$guest" -lt "$BOARD_SWITCH_VLANS" ] || { echo "the guest VLAN $guest does not fit the $BOARD_SWITCH_VLANS-entry table"; return 1; }
  case $seen in *" $guest "*) echo "the guest VLAN $guest is a port's VLAN"; return 1 ;; esac
  return 0
)

board_port_count() { echo $BOARD_PORTS | wc -w; }

# Position (from 0) of port $1 in the board's port list.
board_port_index() (
  k=0
  for q in $BOARD_PORTS; do
    [ "$q" = "$1" ] && { echo "$k"; return; }
    k=$((k + 1))
  done
)

# Whether port $1 rides the WAN CPU port in the per-port layout: the first
# half of the ports (k < n/2) does, the rest rides the LAN CPU port.
board_on_wan_cpu() { [ "$(board_port_index "$1")" -lt $(($(board_port_count) / 2)) ]; }

# Port $1's Ethernet VLAN device, on the base device of its CPU port.
board_layout_dev() {
  if board_on_wan_cpu "$1"; then echo "$BOARD_WAN_ETH.$1"; else echo "$BOARD_LAN_ETH.$1"; fi
}
board_port_dev() { board_layout_dev "$1"; }

board_profile_file() (
  printf "config switch 'switch'\n\toption wan_eth '%s'\n\toption lan_eth '%s'\n" "$BOARD_WAN_ETH" "$BOARD_LAN_ETH"
  printf "\toption cpu_port_wan '%s'\n\toption cpu_port '%s'\n" "$BOARD_CPU_PORT_WAN" "$BOARD_CPU_PORT_LAN"
  printf "\toption name '%s'\n\toption vlans '%s'\n" "$BOARD_SWITCH" "$BOARD_SWITCH_VLANS"
  for p in $BOARD_PORTS; do
    printf "\nconfig port\n\toption name '%s'\n\toption switch_port '%s'\n" "$(board_port_dev "$p")" "$p"
  done
)

board_interfaces_file() (
  first=1
  for p in $BOARD_PORTS; do
    [ "$first" = 1 ] || printf "\n"
    first=0
    printf "config interface\n\toption name '%s'\n" "$(board_port_dev "$p")"
  done
)

# The table the board boots with, as the per-port layout writes it, and the
# guest VLAN ($1) on the LAN CPU port alone. Every load resets the switch
# first (said outright: the tool's default), so the table is exactly the
# file's and nothing of an earlier mode stays behind.
board_vlan_file() (
  guest=$1
  printf "config switch\n\toption name '%s'\n\toption reset '1'\n\toption enable_vlan '1'\n" "$BOARD_SWITCH"
  for p in $BOARD_PORTS; do
    cpu=$BOARD_CPU_PORT_LAN
    board_on_wan_cpu "$p" && cpu=$BOARD_CPU_PORT_WAN
    printf "\nconfig switch_vlan 'vlan%s'\n\toption device '%s'\n" "$(board_port_index "$p")" "$BOARD_SWITCH"
    printf "\toption vlan '%s'\n\toption vid '%s'\n\toption ports '%st %s'\n" "$p" "$p" "$cpu" "$p"
  done
  printf "\nconfig switch_vlan 'guest'\n\toption device '%s'\n\toption vlan '%s'\n" "$BOARD_SWITCH" "$guest"
  printf "\toption vid '%s'\n\toption ports '%st'\n" "$guest" "$BOARD_CPU_PORT_LAN"
)

board_names_file() (
  for name in $BOARD_NAMES; do echo "$name"; done
)
