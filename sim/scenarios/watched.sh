SCENARIO_DESC="an uplink on port 2 held for a minute, judged by the invariant watch alone (run it with --fault to see the watch bite)"

# Nothing here checks the layout: whatever the daemon does, only the watch
# that samples every run (sim/lib/watch.sh) can fail this one. With a daemon
# broken on purpose (sim/run.sh --fault no-lan-move watched) it must fail,
# naming the invariant that broke.
scenario_run() {
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  expect 45 "the result file says connected" result_is 0 || return 1
  hold 60 "the daemon keeps running" daemon_running || return 1
}
