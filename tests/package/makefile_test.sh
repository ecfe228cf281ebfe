#!/bin/sh
# The package Makefile's preparation under a small model of the OpenWrt build
# system: its include files hold what the package's preparation meets there
# (the default Build/Prepare, which copies a src folder of the package and
# applies patches/ in name order with patch -p1; USE_SOURCE_DIR and the
# git-src link of CONFIG_SRC_TREE_OVERRIDE, whose default preparation makes
# the build folder that tree; the prepare step, which empties the build
# folder and runs Build/Prepare). No OpenWrt file is used.
# Usage: makefile_test.sh REPOSITORY
set -eu
top=$(cd "${1:?"usage: makefile_test.sh REPOSITORY"}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v make >/dev/null && command -v patch >/dev/null || { echo "SKIP no make or patch"; exit 77; }

buildroot="$work/buildroot"
mkdir -p "$buildroot/include"
cat >"$buildroot/rules.mk" <<'EOF'
INCLUDE_DIR:=$(TOPDIR)/include
BUILD_DIR:=$(TOPDIR)/build_dir
CP:=cp -fpR
EOF
cat >"$buildroot/include/package.mk" <<'EOF'
PKG_BUILD_DIR ?= $(BUILD_DIR)/$(PKG_NAME)-$(PKG_VERSION)
PATCH_DIR ?= ./patches
ifneq ($(if $(CONFIG_SRC_TREE_OVERRIDE),$(wildcard ./git-src)),)
  USE_GIT_TREE:=1
  QUILT:=1
endif
ifdef USE_SOURCE_DIR
  QUILT:=1
endif
# quilt keeps the patches as a series in the tree instead
define Build/Patch/Default
	$(if $(QUILT),,sh $(TOPDIR)/patch-dir.sh $(PKG_BUILD_DIR) $(PATCH_DIR))
endef
Build/Patch:=$(Build/Patch/Default)
define Build/Prepare/Default
	[ ! -d ./src/ ] || $(CP) ./src/. $(PKG_BUILD_DIR)
	$(Build/Patch)
endef
ifdef USE_GIT_TREE
  define Build/Prepare/Default
	mkdir -p $(PKG_BUILD_DIR)
	ln -s $(CURDIR)/git-src $(PKG_BUILD_DIR)/.git
	( cd $(PKG_BUILD_DIR); git checkout .)
  endef
endif
ifdef USE_SOURCE_DIR
  define Build/Prepare/Default
	rm -rf $(PKG_BUILD_DIR)
	$(if $(wildcard $(USE_SOURCE_DIR)/*),,@echo "Error: USE_SOURCE_DIR=$(USE_SOURCE_DIR) path not found"; false)
	ln -snf $(USE_SOURCE_DIR) $(PKG_BUILD_DIR)
	touch $(PKG_BUILD_DIR)/.source_dir
  endef
endif
Build/Prepare=$(call Build/Prepare/Default,)
define BuildPackage
prepare:
	@-rm -rf $(PKG_BUILD_DIR)
	@mkdir -p $(PKG_BUILD_DIR)
	$(Build/Prepare)
endef
EOF
: >"$buildroot/include/cmake.mk"
cat >"$buildroot/patch-dir.sh" <<'EOF'
for p in $(ls "$2"/* 2>/dev/null); do patch -d "$1" -p1 <"$p" || exit 1; done
EOF
build="$buildroot/build_dir/portelect-1.0"

fail=0
say_fail() { echo "FAIL $*"; fail=1; }

# A package folder at the given place, copied from the repository's.
new_package() {
	rm -rf "$1" "$buildroot/build_dir"
	mkdir -p "$(dirname "$1")"
	cp -R "$top/packaging/portelect" "$1"
}

prepare() {  # package folder, make arguments...
	pkg=$1
	shift
	make -s -C "$pkg" TOPDIR="$buildroot" "$@" prepare >"$work/out" 2>&1
}

expect_copy_of() {  # source tree
	for part in CMakeLists.txt cmake include src platform LICENSE; do
		[ -e "$build/$part" ] || say_fail "$case_name: $part not copied"
	done
	cmp -s "$1/include/portelect/node.h" "$build/include/portelect/node.h" ||
		say_fail "$case_name: include/portelect/node.h is not the source's"
}

# A copy of the sources to patch and to point the build system at.
tree="$work/tree"
mkdir "$tree"
for part in CMakeLists.txt cmake include src platform LICENSE; do cp -R "$top/$part" "$tree/"; done
cp "$tree/LICENSE" "$work/LICENSE.patched"
echo "patched by the package" >>"$work/LICENSE.patched"
(cd "$work" && diff -u tree/LICENSE LICENSE.patched | sed '1s|^--- tree/|--- a/|; 2s|^+++ LICENSE.patched|+++ b/LICENSE|') \
	>"$work/001-license.patch" || true

case_name="in the repository, with a patch"
pkg="$work/repo/packaging/portelect"
rm -rf "$work/repo"
mkdir -p "$work/repo"
for part in CMakeLists.txt cmake include src platform LICENSE; do cp -R "$top/$part" "$work/repo/"; done
new_package "$pkg"
mkdir "$pkg/patches"
cp "$work/001-license.patch" "$pkg/patches/"
prepare "$pkg" || say_fail "$case_name: $(cat "$work/out")"
expect_copy_of "$work/repo"
[ "$(tail -n 1 "$build/LICENSE")" = "patched by the package" ] || say_fail "$case_name: the patch was not applied"
cmp -s "$top/LICENSE" "$work/repo/LICENSE" || say_fail "$case_name: the patch reached the source tree"

case_name="a broken patch stops the preparation"
printf '%s\n' '--- a/LICENSE' '+++ b/LICENSE' '@@ -1,1 +1,1 @@' '-no such line' '+x' >"$pkg/patches/002-broken.patch"
prepare "$pkg" && say_fail "$case_name: prepared"
rm "$pkg/patches/002-broken.patch"

case_name="USE_SOURCE_DIR"
prepare "$pkg" USE_SOURCE_DIR="$tree" || say_fail "$case_name: $(cat "$work/out")"
[ -L "$build" ] && [ "$(readlink "$build")" = "$tree" ] || say_fail "$case_name: the build folder is not the tree"
[ -f "$tree/.source_dir" ] || say_fail "$case_name: no .source_dir mark"
rm -f "$tree/.source_dir"
cmp -s "$top/LICENSE" "$tree/LICENSE" || say_fail "$case_name: patched the tree itself"

case_name="a copied package folder with a src link"
pkg="$work/feed/portelect"
new_package "$pkg"
ln -s "$tree" "$pkg/src"
prepare "$pkg" || say_fail "$case_name: $(cat "$work/out")"
expect_copy_of "$tree"

case_name="a copied package folder and PORTELECT_SOURCE"
new_package "$pkg"
prepare "$pkg" PORTELECT_SOURCE="$tree" || say_fail "$case_name: $(cat "$work/out")"
expect_copy_of "$tree"

case_name="a copied package folder without its source tree"
new_package "$pkg"
if prepare "$pkg"; then
	say_fail "$case_name: prepared"
else
	grep -q "no portElect source tree at $work: set PORTELECT_SOURCE=" "$work/out" ||
		say_fail "$case_name: the message does not say what to set: $(cat "$work/out")"
	grep -q "cannot stat" "$work/out" && say_fail "$case_name: cp ran: $(cat "$work/out")"
fi

if command -v git >/dev/null; then
	case_name="CONFIG_SRC_TREE_OVERRIDE with a git-src link"
	(cd "$tree" && git init -q && git add -A && git -c user.name=t -c user.email=t@t commit -qm tree) ||
		say_fail "$case_name: no git tree"
	new_package "$pkg"
	ln -s "$tree/.git" "$pkg/git-src"
	prepare "$pkg" CONFIG_SRC_TREE_OVERRIDE=y || say_fail "$case_name: $(cat "$work/out")"
	expect_copy_of "$tree"
fi

exit $fail
