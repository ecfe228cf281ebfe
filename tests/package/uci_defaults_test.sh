#!/bin/sh
# The package's first-boot script on a fixture root: it picks the board
# files by the board name from the templates of every board folder and
# leaves files the board already has alone.
set -eu
pkg=${1:?"usage: uci_defaults_test.sh PACKAGE_FOLDER"}
script="$pkg/files/portelect.uci-defaults"
boards="$pkg/files/boards"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The kernel log is a file of the fixture root: the host's stays out of it.
# logger is a trap: a line sent to the system log at this point of the boot
# is lost.
mkdir "$work/bin"
printf '#!/bin/sh\necho "$*" >>"%s/logger"\n' "$work" >"$work/bin/logger"
chmod +x "$work/bin/logger"

fail=0
say_fail() { echo "FAIL $*"; fail=1; }

# A fresh root with the package's templates where the package installs them
# and the board name given (none when empty).
new_root() {
	root="$work/root"
	rm -rf "$root" "$work/logger"
	mkdir -p "$root/usr/share/portelect" "$root/tmp/sysinfo" "$root/dev"
	: >"$root/dev/kmsg"
	cp -R "$boards" "$root/usr/share/portelect/boards"
	[ -z "$1" ] || printf '%s\n' "$1" >"$root/tmp/sysinfo/board_name"
}

# Runs the script the way the boot does: sourced in a subshell, without -e.
run_script() {
	(set +e; PATH="$work/bin:$PATH" IPKG_INSTROOT="$root"; export IPKG_INSTROOT; . "$script") \
		>"$work/out" 2>&1 || { say_fail "$case_name: exit status $?: $(cat "$work/out")"; }
}

expect_board_files() {  # board folder
	for pair in profile:etc/profile.d/profile interfaces:etc/profile.d/interfaces vlan:etc/vlan.d/vlan; do
		cmp -s "$1/${pair%%:*}" "$root/${pair#*:}" || say_fail "$case_name: /${pair#*:} is not $1/${pair%%:*}"
	done
}

expect_kernel_log() {  # the one line the kernel log must hold
	[ "$(cat "$root/dev/kmsg")" = "$1" ] || say_fail "$case_name: kernel log '$(cat "$root/dev/kmsg")', not '$1'"
	[ ! -e "$work/logger" ] || say_fail "$case_name: sent to logger, which is not running yet"
}

expect_no_board_files() {
	for f in etc/profile.d/profile etc/profile.d/interfaces etc/vlan.d/vlan; do
		[ ! -e "$root/$f" ] || say_fail "$case_name: /$f was written"
	done
}

# Every name of every board picks that board's files.
found=0
for board in "$boards"/*; do
	[ -f "$board/names" ] || say_fail "$board has no names file"
	while IFS= read -r name; do
		[ -n "$name" ] || continue
		found=$((found + 1))
		case_name="board name $name"
		new_root "$name"
		run_script
		expect_board_files "$board"
	done <"$board/names"
done
[ "$found" -gt 0 ] || say_fail "no board names under $boards"

# The first board's first name, for the cases below.
first_board=$(ls -d "$boards"/* | head -n 1)
first_name=$(head -n 1 "$first_board/names")

case_name="files the board has"
new_root "$first_name"
mkdir -p "$root/etc/vlan.d"
echo "the board's own" >"$root/etc/vlan.d/vlan"
run_script
[ "$(cat "$root/etc/vlan.d/vlan")" = "the board's own" ] || say_fail "$case_name: /etc/vlan.d/vlan replaced"
cmp -s "$first_board/profile" "$root/etc/profile.d/profile" || say_fail "$case_name: no profile"
cmp -s "$first_board/interfaces" "$root/etc/profile.d/interfaces" || say_fail "$case_name: no interfaces"

# Only a whole line of a names file matches, taken as text, not a pattern.
for name in "unknown,board" "$first_name-v2" "$(printf '%s' "$first_name" | cut -c2-)" ".*"; do
	case_name="board name '$name'"
	new_root "$name"
	run_script
	expect_no_board_files
	expect_kernel_log "<28>portElect: no board files for board $name"
done

case_name="no board name"
new_root ""
run_script
expect_no_board_files
expect_kernel_log "<28>portElect: no board name in /tmp/sysinfo/board_name: no board files installed"

# A router without /dev/kmsg (a container): the files are still installed
# and the script still succeeds.
case_name="no kernel log"
new_root "$first_name"
rm -rf "$root/dev"
run_script
expect_board_files "$first_board"
new_root "unknown,board"
rm -rf "$root/dev"
run_script
[ ! -s "$work/out" ] || say_fail "$case_name: it printed: $(cat "$work/out")"

exit $fail
