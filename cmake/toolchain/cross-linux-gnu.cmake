# Shared part of the cross toolchain files beside this one. The including
# file sets PORTELECT_CROSS_TRIPLE (the Debian cross compilers' prefix, e.g.
# mips-linux-gnu), PORTELECT_CROSS_PROCESSOR and PORTELECT_QEMU (the
# qemu-user binary for that CPU).
#
# PORTELECT_CROSS_DEPS names the folder where the target's own json-c and
# GoogleTest are installed (scripts/cross-deps.sh builds them there).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PORTELECT_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${PORTELECT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PORTELECT_CROSS_TRIPLE}-g++)

# The Debian cross packages keep the target's C library here; qemu-user
# finds the loader and the shared libraries under the same folder.
set(PORTELECT_CROSS_SYSROOT /usr/${PORTELECT_CROSS_TRIPLE})
set(CMAKE_CROSSCOMPILING_EMULATOR ${PORTELECT_QEMU} -L ${PORTELECT_CROSS_SYSROOT})

# Roots given on the command line (-DCMAKE_FIND_ROOT_PATH=..., e.g. a prefix
# with the OpenWrt libraries built for the target) come first. They are
# handed to try_compile projects as well, which do not see the cache.
set(PORTELECT_CROSS_ROOTS ${CMAKE_FIND_ROOT_PATH} ${PORTELECT_CROSS_ROOTS})
list(REMOVE_ITEM PORTELECT_CROSS_ROOTS ${PORTELECT_CROSS_SYSROOT} ${PORTELECT_CROSS_DEPS})
list(REMOVE_DUPLICATES PORTELECT_CROSS_ROOTS)
set(CMAKE_FIND_ROOT_PATH ${PORTELECT_CROSS_ROOTS} ${PORTELECT_CROSS_SYSROOT} ${PORTELECT_CROSS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PORTELECT_CROSS_DEPS PORTELECT_CROSS_ROOTS)

# Programs run on the build machine; libraries, headers and packages come
# from the target's folders only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks in the same folders, never at the build machine's .pc files.
set(_portelect_pc_dirs "")
foreach(_root ${CMAKE_FIND_ROOT_PATH})
  list(APPEND _portelect_pc_dirs ${_root}/lib/pkgconfig ${_root}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" _portelect_pc_dirs "${_portelect_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_portelect_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
