#!/bin/sh
# Builds the target's own json-c and GoogleTest for a cross build and installs
# them under DEPS_DIR (inside the build folder). json-c's source comes from
# Debian's source package, fetched with a private apt set-up under DEPS_DIR:
# the machine's own sources, lists and caches stay as they are.
# Usage: scripts/cross-deps.sh TOOLCHAIN_FILE DEPS_DIR
set -eu
toolchain=$1
deps=$2
mkdir -p "$deps/src"

# The machine's package sources, as source entries, in a private list.
fetch_json_c_source() {
  apt_dir=$deps/apt
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
  done
  rm -f "$apt_dir"/sources.list.d/*
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/${f##*/}"
  done
  set -- -o Dir::Etc::SourceList="$apt_dir/sources.list" \
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  apt-get -q "$@" update >"$apt_dir/update.log" 2>&1 || true
  (cd "$deps/src" && apt-get -q "$@" source --download-only json-c >"$apt_dir/source.log" 2>&1) || {
    echo "cross-deps: could not fetch json-c's source package (see $apt_dir/*.log)" >&2
    exit 1
  }
}

build_installed() {  # NAME SOURCE_DIR [cmake options...]
  name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$deps/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_INSTALL_LIBDIR=lib \
    "$@" >"$deps/build-$name.log" 2>&1 &&
    cmake --build "$deps/build-$name" -j"$(nproc)" >>"$deps/build-$name.log" 2>&1 &&
    cmake --install "$deps/build-$name" >>"$deps/build-$name.log" 2>&1 || {
    echo "cross-deps: building $name failed (see $deps/build-$name.log)" >&2
    exit 1
  }
  touch "$deps/.$name-done"
}

if [ ! -f "$deps/.json-c-done" ]; then
  set -- "$deps"/src/json-c_*.orig.tar.*
  [ -f "$1" ] || fetch_json_c_source
  set -- "$deps"/src/json-c_*.orig.tar.*
  rm -rf "$deps/src/json-c"
  mkdir -p "$deps/src/json-c"
  tar -xf "$1" -C "$deps/src/json-c" --strip-components=1
  echo "cross-deps: json-c from ${1##*/}"
  # Static, so the emulator needs no library path beyond the C library's.
  build_installed json-c "$deps/src/json-c" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DBUILD_TESTING=OFF -DBUILD_APPS=OFF -DDISABLE_WERROR=ON
fi
if [ ! -f "$deps/.googletest-done" ]; then
  echo "cross-deps: GoogleTest from /usr/src/googletest"
  build_installed googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
fi
