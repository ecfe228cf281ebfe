SCENARIO_DESC="shell characters and broken files in configuration and state files: no canary runs, portElect keeps working"

. "$SIM_HOME/lib/hostile.sh"

# state_files IS_BINDED GROUP_INFO: "-" leaves a file out, "@dir" makes a
# directory of it, "@big:N:C" N bytes of character C.
state_file() {
  local path=$RUN/node/tmp/$1
  rm -rf "$path"
  case $2 in
    -) ;;
    @dir) mkdir "$path" ;;
    @random) head -c 4096 /dev/urandom >"$path" ;;
    @big:*) head -c "$(echo "$2" | cut -d: -f2)" /dev/zero | tr '\0' "$(echo "$2" | cut -d: -f3)" >"$path" ;;
    *) printf '%s' "$2" >"$path" ;;
  esac
}

state_files() {
  sim_event "state files: /tmp/is_binded $(printf '%.40s' "$1"), /tmp/group-info $(printf '%.40s' "$2" | tr '\n' ' ')"
  state_file is_binded "$1"
  state_file group-info "$2"
  hold_cycle
}

scenario_run() {
  local fds deep
  hostile_setup
  isp_create up dhcp
  isp_plug up 2

  sim_event "network devices 'e.1;canary-1' 'e.2\$(canary-2)' 'e.3\`canary-3\`' 'e.4|canary-4', module path '...ko;touch /tmp/canary-11'"
  write_network_devices 'e.1;canary-1' 'e.2$(canary-2)' 'e.3`canary-3`' 'e.4|canary-4'
  write_module_path '/lib/modules/portelect.ko;touch /tmp/canary-11'
  sim_start_daemon || return 1
  step "names with ; \$( \` | and a module path with ;: no canary, cycles and bus calls go on" keeps_working || return 1
  fds=$(fd_idle_count)
  hold_cycle
  step "no descriptor growth over the next cycle ($fds held)" fds_not_above "$fds" || return 1

  sim_event "network devices 'e.5&canary-5' \"e.6';canary-6'\" 'e.7\";canary-7\"' 'e.8<newline>canary-8', module path with \$( \` and a newline, CPU devices 'e0;canary-15' 'e1\$(canary-16)'"
  write_network_devices 'e.5&canary-5' "e.6';canary-6'" 'e.7";canary-7"' $'e.8\ncanary-8'
  write_module_path $'/lib/modules/$(touch /tmp/canary-12)`touch /tmp/canary-13`\ntouch /tmp/canary-14'
  write_profile_names 'e0;canary-15' 'e1$(canary-16)'
  restart_daemon || return 1
  step "names with & ' \" and a newline, such a module path and CPU names: no canary, portElect keeps working" keeps_working || return 1
  fds=$(fd_idle_count)
  hold_cycle
  step "no descriptor growth over the next cycle ($fds held)" fds_not_above "$fds" || return 1

  sim_event "configuration as the board has it"
  restore_inputs
  restart_daemon || return 1
  step "portElect keeps working on the board's own configuration" keeps_working || return 1
  fds=$(fd_idle_count)

  # The mesh state files of other services, broken in every way at hand.
  state_files $'1\n' @random
  state_files 1 '{"role": "AP'
  state_files 1 "{\"role\":\"AP\",\"pad\":\"$(head -c 200000 /dev/zero | tr '\0' a)\"}"
  deep=$(head -c 100000 /dev/zero | tr '\0' '[')
  state_files 1 "{\"role\":$deep"
  state_files @big:1048576:1 '{"role":"AP;canary-18","x":["AP"]}'
  state_files @dir '{"role":["AP"]}'
  state_files - -
  step "broken /tmp/is_binded and /tmp/group-info: no canary, portElect keeps working" keeps_working || return 1

  # UCI files that do not parse, or are huge.
  sim_event "UCI: /etc/config/network random bytes, portElect with an open quote"
  head -c 8192 /dev/urandom >"$RUN/node/etc/config/network"
  printf "config portElection\n\toption mode 'test1\n" >"$RUN/node/etc/config/portElect"
  hold_cycle
  sim_event "UCI: /etc/config/network of 20,000 junk options, network_sync missing"
  {
    printf "config vlan 'vlan'\n"
    for i in $(seq 1 20000); do printf "\toption o%s 'x;canary-19'\n" "$i"; done
  } >"$RUN/node/etc/config/network"
  rm -f "$RUN/node/etc/config/network_sync"
  hold_cycle
  restore_inputs
  step "broken and huge UCI files: no canary, portElect keeps working" keeps_working || return 1
  step "no descriptor growth over the broken files ($fds held)" fds_not_above "$fds" || return 1
}
