# A real netifd in place of the stand-in (run.sh --netifd PATH): a binary
# built by hand outside the repository. Its protocol handlers are taken from
# lib/netifd beside the binary (netifd's -p; shell handlers in its proto/
# folder, as on a router), else from the node's /lib/netifd. It runs on the
# node's bus and configuration with its debug lines in netd.log; a follower
# keeps netd/summary as the stand-in does, from netifd's own status replies,
# for the pictures and the watch.

netifd_start() {
  local path
  path=$(dirname "$SIM_NETIFD")/lib/netifd
  [ -d "$path" ] || path=/lib/netifd
  sim_note "the network manager is a real netifd: $SIM_NETIFD (handlers from $path)"
  node_exec setsid sh -c 'echo $$ >"$PORTELECT_SIM_RUN/netd.pid"; exec "$0" "$@"' \
    "$SIM_NETIFD" -S -l 4 -d 7 -p "$path" -c /etc/config -r /tmp/resolv.conf.auto \
    -s /var/run/ubus/ubus.sock </dev/null >>"$RUN/netd.log" 2>&1 &
  if ! wait_for 30 netifd_serves; then
    sim_note "netifd did not publish network.interface.wan"
    return 1
  fi
  touch "$RUN/netd/ready"
  setsid bash -c "$(declare -f node_pid node_exec netifd_summary_loop netifd_summary); \
    RUN=$RUN SIM_HOME=$SIM_HOME netifd_summary_loop" </dev/null >/dev/null 2>&1 &
}

netifd_serves() { node_exec ubus -t 2 list network.interface.wan >/dev/null 2>&1; }

# The stand-in's summary line from a status reply: "wan PROTO STATE[ IP/P
# via GW], wanv6 off".
netifd_summary() {
  local s proto state ip mask gw
  s=$(node_exec ubus -S -t 5 call network.interface.wan status 2>/dev/null) || return 1
  proto=$(printf '%s' "$s" | grep -o '"proto":"[^"]*"' | head -n 1 | cut -d'"' -f4)
  state=disconnected
  case $s in *'"pending":true'*) state=connecting ;; esac
  case $s in
    *'"up":true'*)
      state=connected
      ip=$(printf '%s' "$s" | grep -o '"ipv4-address":\[{"address":"[^"]*","mask":[0-9]*' | head -n 1)
      mask=${ip##*:} ip=${ip#*\"address\":\"} ip=${ip%%\"*}
      gw=$(printf '%s' "$s" | grep -o '"nexthop":"[^"]*"' | head -n 1 | cut -d'"' -f4)
      [ -z "$ip" ] || state="connected $ip/$mask via $gw"
      ;;
  esac
  echo "wan ${proto:-none} $state, wanv6 off"
}

netifd_summary_loop() {
  local line last=""
  while sleep 0.5; do
    line=$(netifd_summary) || continue
    [ "$line" = "$last" ] && continue
    last=$line
    printf '%s\n' "$line" >"$RUN/netd/summary.new" && mv "$RUN/netd/summary.new" "$RUN/netd/summary"
    echo "$(cut -d' ' -f1 /proc/uptime) netd: $line" >>"$RUN/journal"
  done
}
