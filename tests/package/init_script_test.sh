#!/bin/sh
# The package's init script as rc.common runs it under procd: its functions
# called with procd's helpers and the ubus tool recorded, word by word.
set -eu
pkg=${1:?"usage: init_script_test.sh PACKAGE_FOLDER"}
calls=$(mktemp)
trap 'rm -f "$calls"' EXIT

record() {
	printf '%s' "$1" >>"$calls"
	shift
	for word in "$@"; do printf ' [%s]' "$word" >>"$calls"; done
	echo >>"$calls"
}
procd_open_instance() { record procd_open_instance "$@"; }
procd_set_param() { record procd_set_param "$@"; }
procd_close_instance() { record procd_close_instance "$@"; }
procd_add_reload_trigger() { record procd_add_reload_trigger "$@"; }
ubus() { record ubus "$@"; }

. "$pkg/files/portElect.init"

fail=0
check() {  # what, expected, actual
	if [ "$2" != "$3" ]; then
		printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
		fail=1
	fi
}

check "procd service" "1" "$USE_PROCD"

: >"$calls"
start_service
check start_service "procd_open_instance
procd_set_param [command] [/usr/sbin/portElect]
procd_set_param [respawn] [3600] [5] [0]
procd_set_param [stdout] [1]
procd_set_param [stderr] [1]
procd_close_instance" "$(cat "$calls")"

: >"$calls"
service_triggers
check service_triggers "procd_add_reload_trigger [portElect] [portElection]" "$(cat "$calls")"

: >"$calls"
reload_service
check reload_service "ubus [call] [portElect] [reload]" "$(cat "$calls")"

exit $fail
