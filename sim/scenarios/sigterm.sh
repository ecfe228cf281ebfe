SCENARIO_DESC="SIGTERM: the dialed flags are cleared and portElect exits with status 0"

scenario_run() {
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 45 "uplink found on port 2, connected, its answer bit carried to eth0" \
    all_of port_in 2 br-wan ";" result_is 0 ";" mode_is 1 ";" grep -q "^eth0 0x01" "$RUN/flags" || return 1
  daemon_signal TERM
  expect 30 "portElect ended with status 0 after releasing the WAN" \
    all_of daemon_exit_is 0 ";" console_has "set link free" || return 1
  expect 30 "no device keeps a detection bit" detection_flags_clear || return 1
}
