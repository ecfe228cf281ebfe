#!/bin/sh
# Installs the Debian packages that the build, the tests and the simulated
# node need (only those missing, and only when run as root), then configures
# and builds.
# Usage: scripts/setup.sh [--target CPU] [BUILD_DIR] [extra cmake options...]
# With --target (mips, mipsel or aarch64): a cross build for that CPU, with
# its compilers, the emulator, and json-c and GoogleTest built for it in
# BUILD_DIR/deps (default BUILD_DIR: build-CPU).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
target=""
if [ "${1:-}" = "--target" ]; then
  target=${2:?"--target needs a CPU: mips, mipsel or aarch64"}
  shift 2
  case $target in
    mips | mipsel | aarch64) ;;
    *) echo "setup: unknown target '$target' (mips, mipsel or aarch64)" >&2; exit 2 ;;
  esac
fi
if [ -n "$target" ]; then build=${1:-$top/build-$target}; else build=${1:-$top/build}; fi
[ $# -gt 0 ] && shift

packages="cmake make g++ pkg-config libjson-c-dev libgtest-dev libgmock-dev libbenchmark-dev
 bridge-utils iproute2 iputils-arping iputils-ping net-tools dnsmasq-base pppoe isc-dhcp-client procps
 clang libclang-rt-14-dev strace time libxml2-utils patch gawk"
[ -n "$target" ] && packages="$packages g++-$target-linux-gnu qemu-user-static"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "setup: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null || true
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 $missing >/dev/null
  else
    echo "setup: missing Debian packages:$missing (run as root to install them)" >&2
  fi
fi

if [ -n "$target" ]; then
  toolchain=$top/cmake/toolchain/$target.cmake
  "$top/scripts/cross-deps.sh" "$toolchain" "$build/deps"
  set -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPORTELECT_CROSS_DEPS="$build/deps" \
    -DPORTELECT_PLATFORM=host "$@"
fi
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
