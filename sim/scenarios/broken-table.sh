SCENARIO_DESC="made to fail: a VLAN table that the switch applies otherwise than its author meant (one case a run)"
SCENARIO_CASES="vlans-off index-too-big bad-ports-word untagged-twice duplicate-vid wan-in-guest vid-past-4095 spare-past-count"
SIM_SLOW=1  # made to miss its bound: no need to stretch it

# The board's third port, whose section the cases break.
third_port() { set -- $BOARD_PORTS; echo "$3"; }

# The board's table, broken before the node boots:
#   vlans-off       enable_vlan '0' in the switch section
#   index-too-big   the guest section's index at the switch's VLAN count
#   bad-ports-word  a word in the third port's ports that is no port ("3u")
#   untagged-twice  the guest section, later in the file, also holds the
#                   third port untagged (a port for guests)
#   duplicate-vid   the guest section with the third port's vid
#   vid-past-4095   the third port's section with vid 4096 (stored by the
#                   switch, a VLAN the hardware never has)
#   spare-past-count  a spare section at the end whose ports name the third
#                   port untagged, then a port past the switch's count: the
#                   value is refused, but only after the third port's PVID
#                   moved to the spare entry
scenario_board_files() {
  local table=$1/etc/vlan.d/vlan p
  p=$(third_port)
  awk -v fault="$SCENARIO_CASE" -v p="$p" -v count="$BOARD_SWITCH_VLANS" -v nports="$BOARD_SWITCH_PORTS" \
      -v dev="$BOARD_SWITCH" '
    function opt(line) { sub(/^[ \t]*option[ \t]+[^ \t]+[ \t]*/, "", line); gsub(/\047/, "", line); return line }
    $1 == "config" {
      type = $2; sec = $3; gsub(/\047/, "", sec); print
      if (fault == "vlans-off" && type == "switch") print "\toption enable_vlan \0470\047"
      next
    }
    fault == "vlans-off" && type == "switch" && $2 == "enable_vlan" { next }
    fault == "index-too-big" && sec == "guest" && $2 == "vlan" { print "\toption vlan \047" count "\047"; next }
    fault == "duplicate-vid" && sec == "guest" && $2 == "vid" { print "\toption vid \047" p "\047"; next }
    fault == "vid-past-4095" && $2 == "vid" && opt($0) == p { print "\toption vid \0474096\047"; next }
    fault == "untagged-twice" && sec == "guest" && $2 == "ports" { print "\toption ports \047" opt($0) " " p "\047"; next }
    fault == "bad-ports-word" && $2 == "ports" && opt($0) ~ ("(^| )" p "$") {
      # the third port untagged: its own section
      print "\toption ports \047" opt($0) " " p "u\047"; next
    }
    { print }
    END {
      if (fault == "spare-past-count")
        printf "\nconfig switch_vlan \047spare\047\n\toption device \047%s\047\n\toption vlan \04750\047\n\toption ports \047%s %s\047\n", dev, p, nports + 1
    }
  ' "$table" >"$table.new" && mv "$table.new" "$table"
}
if [ "$SCENARIO_CASE" = wan-in-guest ]; then unset -f scenario_board_files; fi

# The guest VLAN of a chosen WAN port written with that port in it, as a
# faulty writer would, and loaded.
guest_with_wan_port() {
  local list="" q cpu_lan
  cpu_lan=$(awk '$3 == "lan" { print $2 }' "$RUN/switch/cpu_ports")
  for q in $BOARD_PORTS; do list="$list ${q}t"; done
  node_exec uci -c /etc/vlan.d set "vlan.guest.ports=${cpu_lan}t$list" &&
    node_exec uci -c /etc/vlan.d commit vlan &&
    node_exec swconfig dev "${BOARD_SWITCH:-switch1}" load /etc/vlan.d/vlan
}

scenario_run() {
  if [ "$SCENARIO_CASE" = wan-in-guest ]; then
    isp_create up dhcp
    sim_start_daemon || return 1
    isp_plug up 2
    expect 45 "uplink found on port 2: the port in br-wan, the others in br-lan, connected" \
      uplink_on 2 || return 1
    step "the guest VLAN written with the WAN port 2 and loaded" guest_with_wan_port || return 1
    expect 30 "still the uplink on port 2, the guest VLAN as mode 1 gives it" uplink_on 2
    return
  fi
  # the board's own table must already be the per-port layout, then the
  # plain start of detection
  expect 30 "the board boots with the per-port layout, every port's device in br-lan" \
    all_of mode_is 0 ";" ports_in br-lan $BOARD_PORTS || return 1
  broken_board_run
}
