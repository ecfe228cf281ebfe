# Shared by the node's stand-in tools and board scripts (POSIX sh): the
# journal every stand-in records its requests in, and the way to the switch
# namespace. The harness exports PORTELECT_SIM_RUN and PORTELECT_SIM_HOME.

: "${PORTELECT_SIM_RUN:?not on the simulated node}"
: "${PORTELECT_SIM_HOME:?not on the simulated node}"
SIM_RUN=$PORTELECT_SIM_RUN
SIM_HOME=$PORTELECT_SIM_HOME
SIM_JOURNAL=${PORTELECT_SIM_JOURNAL:-$SIM_RUN/journal}

# One line: "<uptime> <who>: <what>".
sim_journal() {
  read -r sim_up _ </proc/uptime
  printf '%s %s\n' "$sim_up" "$*" >>"$SIM_JOURNAL"
}

# Runs the switch namespace's side of a request.
sim_switch() {
  sh "$SIM_HOME/lib/switch.sh" "$@"
}
