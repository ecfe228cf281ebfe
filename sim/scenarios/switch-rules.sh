SCENARIO_DESC="the harness alone: the switch stand-in applies VLAN tables as the switch tool and drivers do"
SCENARIO_SERVICES=0

# sw_load "OPT=VALUE ..." SECTION...: loads, on the node, a table of a switch
# section with those options and one switch_vlan section per
# "VLAN/VID/PORTS" (VID "-" for none, PORTS comma-separated).
sw_load() {
  local opts=$1 o s vlan vid ports dev=${BOARD_SWITCH:-switch1}
  shift
  {
    printf "config switch\n\toption name '%s'\n" "$dev"
    for o in $opts; do printf "\toption %s '%s'\n" "${o%%=*}" "${o#*=}"; done
    for s in "$@"; do
      IFS=/ read -r vlan vid ports <<<"$s"
      printf "\nconfig switch_vlan\n\toption device '%s'\n\toption vlan '%s'\n" "$dev" "$vlan"
      [ "$vid" = - ] || printf "\toption vid '%s'\n" "$vid"
      printf "\toption ports '%s'\n" "${ports//,/ }"
    done
  } | node_exec sh -c 'cat >/tmp/rules.vlan && swconfig dev "$0" load /tmp/rules.vlan' "$dev"
}

# The hardware table as "index:vid(members) ...".
table_is() { [ "$(switch_table)" = "$1" ]; }
# Port $1's PVID in the hardware is VLAN $2.
pvid_is() { [ "$(awk -v p="$1" '$1 == p { print $2 }' "$RUN/switch/hw_pvid")" = "$2" ]; }
forwards_to() { grep -qx "$1 $2" "$RUN/switch/layout"; }
refused_has() { grep -qF -- "$1" "$RUN/switch/refused"; }
ssdk_del() { node_exec ssdk_sh vlan entry del "$1" >/dev/null; }

scenario_run() {
  sw_load "" 010/-/0t,1 0x4/-/0t,2 4x/-/0t,3 0x/-/0t,4 &&
    step "vlan read as strtoul with base 0: '010' is index 8, '0x4' index 4, '4x' and '0x' skip their sections" \
      table_is "4:4(0t 2) 8:8(0t 1)" || return 1
  sw_load "reset=0" 1/-/0t,1 &&
    step "reset '0': the entries the file does not name keep their members" \
      table_is "1:1(0t 1) 4:4(0t 2) 8:8(0t 1)" || return 1
  sw_load "" 1/-/0t,1 &&
    step "the default reset: only what the file names is left" table_is "1:1(0t 1)" || return 1
  ssdk_del 1 && step "ssdk_sh vlan entry del: the VLAN is gone from the hardware" table_is "" || return 1
  sw_load "reset=0" 2/-/0t,2 &&
    step "the next load without reset writes the switch layer's copy back" \
      table_is "1:1(0t 1) 2:2(0t 2)" || return 1
  sw_load "" 3/30/0t,3,4tt 4/-/0t,1,2,3,4,5,6,1t 5/-/0t,7 6/-/0t,6u &&
    step "ports: t's mark a tagged member; more words than the 7 ports, a port at the port count or a word that is no port refuse the whole value" \
      all_of table_is "3:30(0t 3 4t)" ";" refused_has "more members than the switch has ports" ";" \
        refused_has "port 7 is not below the switch's port count 7" ";" refused_has "'6u' is no port number" ||
    return 1
  sw_load "" 50/-/0t,3 3/-/0t,3 &&
    step "a port untagged in two entries takes its PVID from the last set in the file, not the highest index" \
      pvid_is 3 3 || return 1
  sw_load "" 60/9/0t,1 9/-/0t,2 &&
    step "two entries with one vid: the later index replaces the earlier in the hardware" \
      table_is "60:9(0t 1)" || return 1
  echo "vlans 16" >"$RUN/switch/counts"
  sw_load "" 16/-/0t,1 15/-/0t,2 &&
    step "a switch of 16 VLANs refuses index 16" \
      all_of table_is "15:15(0t 2)" ";" refused_has "its vlan index 16 is not below the switch's VLAN count 16" ||
    return 1
  sw_load "" 1/-/0t,1,2 2/-/0t,3,2,9 &&
    step "a port number past the count refuses the value, after the kernel moved the PVIDs of the untagged ports before it to that entry" \
      all_of table_is "1:1(0t 1 2)" ";" pvid_is 2 2 ";" forwards_to port2 - ";" \
        refused_has "the PVID of port 3 2 moved to this entry first" || return 1
  sw_load "" 3/5000/0t,3 4/-/0t,4 &&
    step "a vid outside 0..4095 is stored and that VLAN never exists in the hardware" \
      all_of table_is "4:4(0t 4)" ";" forwards_to port3 - || return 1
  sw_load "" 1/-/0t,1 2/-/0t,2 && sw_load "reset=0" 1/11/0t,1 &&
    step "reset '0': an entry whose vid changed leaves its old vid in the hardware (no flush)" \
      table_is "1:1(0t 1) 1:11(0t 1) 2:2(0t 2)" || return 1
  sw_load "reset=0" 1/11/ &&
    step "reset '0': an emptied entry deletes its vid from the hardware, the old one stays" \
      table_is "1:1(0t 1) 2:2(0t 2)" || return 1
  overlapping_loads &&
    step "two loads that overlap interleave per operation: the second's reset lands among the first's entries" \
      all_of not table_has 1 ";" table_has 6 ";" table_has 9 || return 1
  local wan_port=${BOARD_SWITCH_WAN_GROUP%% *} lan_port=${BOARD_PORTS%% *}
  sw_load "enable_vlan=0" 1/-/0t,1 &&
    step "enable_vlan '0': the ports forward by the reset's groups (LAN ports with the LAN CPU port, WAN ports with the WAN CPU port), whatever the table" \
      all_of forwards_to "port$lan_port" flatlan ";" forwards_to "port$wan_port" flatwan ";" \
        forwards_to "$(cpu_peer "$BOARD_LAN_ETH")" flatlan ";" switch_mode_is_none
}

switch_mode_is_none() { [ "$(switch_mode)" = - ]; }
# The hardware table has an entry of index $1.
table_has() { awk -v i="$1" '$1 == i { f = 1 } END { exit !f }' "$RUN/switch/table"; }
# The switch-side peer of node device $1.
cpu_peer() { awk -v d="$1" '$1 == d { print $2 }' "$RUN/switch/cpu_devs"; }

# A load of six entries, each operation stretched to 0.5 s, and 1.2 s
# later (after its first entry) a load of three others.
overlapping_loads() {
  echo "op_delay 0.5" >>"$RUN/switch/counts"
  sw_load "" 1/-/0t,1 2/-/0t,2 3/-/0t,3 4/-/0t,4 5/-/0t,5 6/-/0t,6 &
  local first=$!
  sleep 1.2
  sw_load "" 7/-/1t 8/-/2t 9/-/3t
  wait "$first"
  sed -i '/^op_delay /d' "$RUN/switch/counts"
}
