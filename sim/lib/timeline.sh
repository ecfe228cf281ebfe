# The run's timeline picture (bash, inside the sandbox): a sampler records
# what the stand-ins hold, every quarter second while it changes, into
# $RUN/timeline.samples; at the end timeline.svg is drawn from it and from
# the scenario's steps in the journal.
#   samples: "<uptime> <result> <applied> <asked> <link>,<bridge>,<vlan> ...
#   lease=<who> object=<status>" (sample.awk)

# The switch mode whose layout the switch stand-in holds ("0/2" for the
# per-port layout of modes 0 and 2), when it says so.
timeline_applied_mode() { awk '{ print $1 }' "$RUN/switch/mode" 2>/dev/null || true; }

timeline_sample() {
  local files=("$RUN/switch/phys_ports" "$RUN/switch/layout" "$RUN/switch/cpu_devs"
    "$RUN/node/tmp/portElection" "$RUN/console.log" "$RUN/netd/summary" "$RUN/watch.status")
  local i d isps=""
  # nothing before the node's switch is up; the daemon's files may follow
  for i in 0 1 2; do [ -e "${files[$i]}" ] || return 0; done
  for i in 3 4 5 6; do [ -e "${files[$i]}" ] || files[$i]=/dev/null; done
  for d in "$RUN"/isp-*; do
    [ -f "$d/net" ] || continue
    isps+="${d##*/isp-}=$(<"$d/net")=$(cat "$d/port" 2>/dev/null || echo -) "
  done
  { ip -n sw -o link show; echo ==; ip -n node -o link show; } 2>/dev/null |
    awk -v applied="$(timeline_applied_mode)" -v isps="$isps" -f "$SIM_HOME/lib/sample.awk" \
      "${files[@]}" -
}

timeline_sampler() {
  local up last="" now
  while :; do
    read -r up _ </proc/uptime
    now=$(timeline_sample)
    if [ -n "$now" ] && [ "$now" != "$last" ]; then
      echo "$up $now" >>"$RUN/timeline.samples"
      last=$now
    fi
    sleep 0.25
  done
}

timeline_start() {
  : >"$RUN/timeline.samples"
  setsid bash -c "$(declare -f timeline_applied_mode timeline_sample timeline_sampler); \
    RUN=$RUN SIM_HOME=$SIM_HOME timeline_sampler" </dev/null >/dev/null 2>&1 &
  SIM_SAMPLER=$!
}

# Stops the sampler, takes a last sample and draws $RUN/timeline.svg. The
# picture also goes to $2 when given.
timeline_finish() {
  local title=$1 copy=${2:-} up now
  if [ -n "${SIM_SAMPLER:-}" ]; then
    kill -- "-$SIM_SAMPLER" 2>/dev/null
    SIM_SAMPLER=""
  fi
  read -r up _ </proc/uptime
  now=$(timeline_sample)
  [ -n "$now" ] && echo "$up $now" >>"$RUN/timeline.samples"
  awk -v start="$(echo "$SIM_START_CS" | sed 's/..$/.&/')" -v end="$up" -v title="$title" \
    -f "$SIM_HOME/lib/timeline-svg.awk" "$RUN/timeline.samples" "$RUN/journal" >"$RUN/timeline.svg" ||
    return 1
  if [ -n "$copy" ]; then
    mkdir -p "$(dirname "$copy")" && cp "$RUN/timeline.svg" "$copy"
  fi
}
