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
  sw_load "enable_vlan=0" 1/-/0t,1 &&
    step "enable_vlan '0': every port on one segment with the bare CPU devices, whatever the table" \
      all_of forwards_to port1 flat ";" forwards_to port2 flat ";" switch_mode_is_none
}

switch_mode_is_none() { [ "$(switch_mode)" = - ]; }
