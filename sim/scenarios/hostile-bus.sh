SCENARIO_DESC="shell characters and broken data in bus replies and method calls: no canary runs, portElect keeps working"

. "$SIM_HOME/lib/hostile.sh"

# A JSON string of the text.
json_str() {
  local v=${1//\\/\\\\}
  v=${v//\"/\\\"}
  printf '"%s"' "${v//$'\n'/\\n}"
}

arping_failures() { grep -a -c 'arping failed' "$RUN/console.log"; }
arping_failures_past() { [ "$(arping_failures)" -gt "$1" ]; }

# The network service's status reply for network.interface.NAME.
status_reply() { printf '%s' "$2" >"$RUN/netd/status.$1.json.new" && mv "$RUN/netd/status.$1.json.new" "$RUN/netd/status.$1.json"; }

# A static WAN whose default route goes through gateway $1: the daemon
# probes it with arping on its next cycle.
gateway_reply() {
  local n
  sim_event "network.interface.internet status: static, connected, nexthop $(printf '%s' "$1" | tr '\n' '~')"
  n=$(arping_failures)
  status_reply internet "{\"up\":true,\"proto\":\"static\",\"state\":\"connected\",\"device\":\"br-wan\$(canary-29)\",\"route\":[{\"target\":\"0.0.0.0\",\"mask\":0,\"nexthop\":$(json_str "$1")}]}"
  wait_for 60 arping_failures_past "$n"
}

# Other replies, each held for a cycle.
raw_reply() {
  sim_event "network.interface.internet status: $3"
  status_reply "$1" "$2"
  hold_cycle
}

ubus_call_answers() {
  local out rc
  # a call waits while a cycle runs, and a cycle fed these replies is long
  out=$(node_exec ubus -t 30 call portElect "$@" 2>&1)
  rc=$?
  [ "$rc" = 0 ] || { sim_note "ubus call portElect $1: exit $rc: $(printf '%.80s' "$out")"; return 1; }
}

scenario_run() {
  # set here, once the sandbox has mapped the build to a path the node sees
  RAW_CALL=$BUILD/tests/e2e/portelect-e2e-ubus-raw
  local fds c big deep
  [ -x "$RAW_CALL" ] || { SIM_FAILED="$RAW_CALL is not built"; return 1; }
  hostile_setup
  # A static WAN whose interface name is hostile too.
  sed -i "s/option proto 'dhcp'/option proto 'static'/" "$RUN/node/etc/config/network"
  sed -i "/option device 'br-wan'/a\\\toption ifname 'br-wan;canary-17'" "$RUN/node/etc/config/network"
  printf "config interface 'wan'\n\toption wan_type 'static'\n" >"$RUN/node/etc/config/network_sync"
  # saved as the web interface saves: the manager applies it before portElect starts
  netd_reload
  status_reply wanv6 '{"up":true,"proto":"dhcpv6","state":"$(canary-28)","device":"br-wan"}'
  status_reply internet '{"up":true,"proto":"static","state":"connected","route":[]}'
  sim_start_daemon || return 1
  step "portElect runs on a static WAN" keeps_working || return 1
  fds=$(fd_idle_count)

  # The gateway of the bus reply goes into the arping command line.
  gateway_reply '1;canary-20' || { SIM_FAILED="no arping after a reply"; return 1; }
  gateway_reply '$(canary-21)'
  gateway_reply '`canary-22`'
  gateway_reply '1|canary-23'
  gateway_reply '1&canary-24'
  gateway_reply "';canary-25;'"
  gateway_reply '";canary-26"'
  gateway_reply $'1\ncanary-27' || { SIM_FAILED="no arping after a reply"; return 1; }
  step "gateways with ; \$( \` | & ' \" and a newline in the bus reply: no canary, portElect keeps working" keeps_working || return 1
  step "portElect.status shows the last gateway as a JSON string" \
    status_holds '"gateway":"1\ncanary-27"' '"proto":"static"' || return 1

  big=$(head -c 500000 /dev/zero | tr '\0' a)
  raw_reply internet "{\"proto\":\"static\",\"state\":\"connected\",\"pad\":\"$big\",\"route\":[$(for i in $(seq 1 3000); do printf '{"target":"0.0.0.0","nexthop":"10.0.%d.1"},' $((i % 250)); done){}]}" \
    "500 kB string and 3,000 routes"
  raw_reply internet 'this is {not JSON' "text that is not JSON (an empty reply)"
  raw_reply internet '{"proto":["static"],"state":7,"route":{"target":"0.0.0.0"}}' "members of the wrong types"
  raw_reply internet '{"proto":"static","state":"connected","route":[7,"x",[],{"target":1,"nexthop":2},{"target":"0.0.0.0"}]}' \
    "routes of the wrong types"
  deep=$(head -c 3000 /dev/zero | tr '\0' '[')$(head -c 3000 /dev/zero | tr '\0' ']')
  raw_reply internet "{\"proto\":\"static\",\"state\":\"connected\",\"route\":$deep}" "routes nested 3,000 deep"
  # a sane reply again: a reply without the configured protocol keeps the
  # cycle retrying for 4 of its 5 seconds, with its bus connection open
  status_reply internet '{"up":true,"proto":"static","state":"connected","route":[]}'
  step "oversized and malformed bus replies: portElect keeps working" keeps_working || return 1
  step "no descriptor growth over the replies ($fds held)" fds_not_above "$fds" || return 1

  # Method calls: through the ubus tool, then messages it cannot make.
  fds=$(fd_idle_count)
  ubus_call_answers force_wan '{"wan":"e.1;canary-36"}' &&
    ubus_call_answers force_wan "{\"wan\":\"$(head -c 100000 /dev/zero | tr '\0' e)\"}" &&
    ubus_call_answers force_wan '{"wan":123}' &&
    ubus_call_answers force_wan '{"wan":["eth0.2"],"x":{"y":[1,2,{"z":null}]}}' &&
    ubus_call_answers force_wan "{\"wan\":$(head -c 30 /dev/zero | tr '\0' '[')$(head -c 30 /dev/zero | tr '\0' ']')}" &&
    ubus_call_answers reload '{"wan":"$(canary-37)"}' &&
    ubus_call_answers vlan_conflict '{"a":"`canary-38`"}' &&
    ubus_call_answers force_wan '{}' ||
    { SIM_FAILED="a method call through the ubus tool was not answered"; return 1; }
  for c in $("$RAW_CALL" list); do
    node_exec "$RAW_CALL" portElect force_wan "$c" || { SIM_FAILED="force_wan with a $c message was not answered"; return 1; }
    node_exec "$RAW_CALL" portElect log "$c" >/dev/null || { SIM_FAILED="log with a $c message was not answered"; return 1; }
  done
  step "oversized and malformed method messages are answered: no canary, portElect keeps working" keeps_working || return 1
  step "no descriptor growth over the method calls ($fds held)" fds_not_above "$fds" || return 1
}
