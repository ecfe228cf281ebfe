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
# The bus answers with ubus_status (4, "Not found": no daemon's object);
# uci answers the log_stderr option with log_stderr (empty: not set).
ubus_status=0
ubus() { record ubus "$@"; return "$ubus_status"; }
log_stderr=""
uci() {
	[ "$*" = "-q get portElect.@portElection[0].log_stderr" ] || { echo "uci $*: unexpected" >&2; return 2; }
	[ -n "$log_stderr" ] || return 1
	echo "$log_stderr"
}
# rc.common's start under procd: the service opened afresh.
start() { record start "$@"; }

. "$pkg/files/portElect.init"

fail=0
check() {  # what, expected, actual
	if [ "$2" != "$3" ]; then
		printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
		fail=1
	fi
}

check "procd service" "1" "$USE_PROCD"

# The commands' output is the daemon's stdout and stderr: procd discards it,
# unless log_stderr is 1, and then only stderr goes to the log.
for case in ":" "0:" "1:procd_set_param [stderr] [1]
" "yes:"; do
	log_stderr=${case%%:*}
	: >"$calls"
	start_service
	check "start_service, log_stderr '$log_stderr'" "procd_open_instance
procd_set_param [command] [/usr/sbin/portElect]
procd_set_param [respawn] [3600] [5] [0]
${case#*:}procd_close_instance" "$(cat "$calls")"
done

: >"$calls"
service_triggers
check service_triggers "procd_add_reload_trigger [portElect] [portElection]" "$(cat "$calls")"

# A running daemon is asked to reload; with no object on the bus (stopped,
# or given up on by procd) the service is started.
: >"$calls"
reload_service
check "reload_service, running" "ubus [call] [portElect] [reload]" "$(cat "$calls")"
ubus_status=4
: >"$calls"
reload_service
check "reload_service, not running" "ubus [call] [portElect] [reload]
start" "$(cat "$calls")"

exit $fail
