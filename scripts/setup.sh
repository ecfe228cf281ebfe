#!/bin/sh
# Installs the Debian packages that the build, the tests and the simulated
# node need (only those missing, and only when run as root), then configures
# and builds. Usage: scripts/setup.sh [BUILD_DIR] [extra cmake options...]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
[ $# -gt 0 ] && shift

packages="cmake make g++ pkg-config libjson-c-dev libgtest-dev libgmock-dev libbenchmark-dev
 bridge-utils iproute2 iputils-arping net-tools dnsmasq-base pppoe isc-dhcp-client procps
 clang libclang-rt-14-dev strace time"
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
    apt-get install -y -q --no-install-recommends $missing >/dev/null
  else
    echo "setup: missing Debian packages:$missing (run as root to install them)" >&2
  fi
fi

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
