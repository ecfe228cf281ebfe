#!/bin/sh
# The package's copy of the sources builds and installs on its own: the
# parts its Makefile copies (PORTELECT_SOURCE_PARTS) with its options, the
# daemon landing where the package takes it from (DESTDIR/usr/sbin).
# Usage: source_copy_test.sh REPOSITORY PLATFORM [CMAKE_PREFIX_PATH]
set -eu
top=${1:?"usage: source_copy_test.sh REPOSITORY PLATFORM [CMAKE_PREFIX_PATH]"}
platform=${2:?"the backend: host, openwrt or auto"}
prefix_path=${3:-}
makefile="$top/packaging/portelect/Makefile"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

parts=$(sed -n 's/^PORTELECT_SOURCE_PARTS *:= *//p' "$makefile")
[ -n "$parts" ] || { echo "FAIL no PORTELECT_SOURCE_PARTS in $makefile"; exit 1; }
mkdir "$work/src"
for part in $parts; do
	cp -R "$top/$part" "$work/src/" || { echo "FAIL $part is not in the repository"; exit 1; }
done

# The options the package gives cmake, as its Makefile lists them.
options=$(sed -n '/^CMAKE_OPTIONS *+=/,/^$/p' "$makefile" | grep -o -- '-D[A-Z_]*=[A-Za-z0-9]*' |
	sed "s/^-DPORTELECT_PLATFORM=.*/-DPORTELECT_PLATFORM=$platform/")
echo "$options" | grep -q -- -DPORTELECT_TESTS=OFF || { echo "FAIL options: $options"; exit 1; }

# shellcheck disable=SC2086
cmake -S "$work/src" -B "$work/build" -DCMAKE_INSTALL_PREFIX=/usr \
	${prefix_path:+-DCMAKE_PREFIX_PATH=$prefix_path} $options >"$work/log" 2>&1 &&
	cmake --build "$work/build" -j2 >>"$work/log" 2>&1 &&
	DESTDIR="$work/install" cmake --install "$work/build" >>"$work/log" 2>&1 ||
	{ tail -n 30 "$work/log"; echo "FAIL the copy does not build"; exit 1; }
[ -x "$work/install/usr/sbin/portElect" ] || { echo "FAIL no usr/sbin/portElect"; exit 1; }
