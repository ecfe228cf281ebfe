SCENARIO_DESC="tool outputs no board prints (port_detect.sh, brctl show): no canary runs, portElect keeps working"

. "$SIM_HOME/lib/hostile.sh"

# port_detect.sh as the board would never write it: prints what $1 makes.
tool_output() {
  sim_event "port_detect.sh prints $2"
  {
    printf '#!/bin/sh\n. "$PORTELECT_SIM_HOME/lib/standin.sh"\nsim_journal "port_detect.sh: $1 -> hostile"\n'
    printf '%s\n' "$1"
  } >"$HOSTILE_PORT_DETECT"
  hold_cycle
}

scenario_run() {
  local fds
  hostile_setup
  isp_create up dhcp
  isp_plug up 2
  sim_start_daemon || return 1
  step "portElect runs" keeps_working || return 1
  fds=$(fd_idle_count)
  # Tools that print what no board prints.
  tool_output 'head -c 1048576 /dev/zero | tr "\0" x' "1 MB without a newline"
  tool_output 'head -c 65536 /dev/urandom' "64 kB of random bytes"
  tool_output 'echo 99999999999999999999999999' "a number too big for an int"
  tool_output 'echo "1;canary-30 \$(canary-31)"' "a canary after the digit"
  tool_output 'exit 1' "nothing, and fails"
  restore_inputs
  step "hostile port_detect.sh outputs: no canary, portElect keeps working" keeps_working || return 1
  step "no descriptor growth over the tool outputs ($fds held)" fds_not_above "$fds" || return 1

  # brctl's member lists, which the bridge clean-up of the start-up reads
  sim_event "brctl show lists members 'eth;canary-32' 'eth\$(canary-33)' 'eth\`canary-34\`' 'eth|canary-35' and one of 3,000 characters"
  cat >"$RUN/bin/brctl" <<'WRAPPER'
#!/bin/sh
printf '%s\n' "$*" >>"$PORTELECT_SIM_RUN/brctl.calls"
/usr/sbin/brctl "$@"
rc=$?
if [ "$1" = show ]; then
  printf '\t\t\t\t\t%s\n' 'eth;canary-32' 'eth$(canary-33)' 'eth`canary-34`' 'eth|canary-35' \
    "eth$(head -c 3000 /dev/zero | tr '\0' x)"
fi
exit $rc
WRAPPER
  chmod +x "$RUN/bin/brctl"
  restart_daemon || return 1
  step "hostile brctl member lists: no canary, portElect keeps working" keeps_working || return 1
  step "the clean-up handed such a member to brctl as one argument" grep -qxF 'delif br-wan eth;canary-32' "$RUN/brctl.calls" || return 1
  fds=$(fd_idle_count)
  hold_cycle
  step "no descriptor growth over the next cycle ($fds held)" fds_not_above "$fds" || return 1
  rm -f "$RUN/bin/brctl"
}
