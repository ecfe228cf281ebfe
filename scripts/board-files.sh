#!/bin/sh
# The package's board files, generated from the board descriptions that the
# simulated node runs on (sim/boards/<board>.board): for each board the
# folder packaging/portelect/files/boards/<board>/ with profile, interfaces,
# vlan (the daemon's /etc/profile.d/profile, /etc/profile.d/interfaces and
# /etc/vlan.d/vlan) and names (the board names that pick the folder).
#   scripts/board-files.sh write   rewrites every board's folder
#   scripts/board-files.sh check   exit 1 when a committed file differs from
#                                  what its description gives (or is missing)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
boards=$top/packaging/portelect/files/boards
# The guest VLAN id of the package's wireless defaults (wifi.guest.vlan_id):
# the guest section's entry.
GUEST_VLAN=100
. "$top/sim/lib/board-files.sh"

mode=${1:-}
case $mode in write | check) ;; *) echo "usage: $0 write|check" >&2; exit 2 ;; esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/portelect-boards.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
rc=0
count=0
for desc in "$top"/sim/boards/*.board; do
  board=$(basename "$desc" .board)
  count=$((count + 1))
  mkdir -p "$tmp/$board"
  # each description in a shell of its own: no value leaks into the next
  if ! why=$(. "$desc" && board_check "$GUEST_VLAN"); then
    echo "$board: $why" >&2
    rc=1
    continue
  fi
  (
    . "$desc"
    board_profile_file >"$tmp/$board/profile"
    board_interfaces_file >"$tmp/$board/interfaces"
    board_vlan_file "$GUEST_VLAN" >"$tmp/$board/vlan"
    board_names_file >"$tmp/$board/names"
  )
  for f in profile interfaces vlan names; do
    if [ "$mode" = write ]; then
      mkdir -p "$boards/$board"
      cp "$tmp/$board/$f" "$boards/$board/$f"
    elif [ ! -f "$boards/$board/$f" ]; then
      echo "$board/$f is missing (scripts/board-files.sh write makes it)" >&2
      rc=1
    elif ! cmp -s "$tmp/$board/$f" "$boards/$board/$f"; then
      echo "$board/$f differs from what sim/boards/$board.board gives (scripts/board-files.sh write):" >&2
      diff -u "$boards/$board/$f" "$tmp/$board/$f" >&2 || true
      rc=1
    fi
  done
done
[ "$count" -gt 0 ] || { echo "no board description under sim/boards" >&2; exit 1; }
if [ "$mode" = check ]; then
  # a folder without a description would be shipped unchecked
  for dir in "$boards"/*/; do
    board=$(basename "$dir")
    [ -f "$top/sim/boards/$board.board" ] || { echo "$board: no description sim/boards/$board.board" >&2; rc=1; }
  done
  [ "$rc" != 0 ] || echo "board files: every board's files match its description"
fi
exit "$rc"
