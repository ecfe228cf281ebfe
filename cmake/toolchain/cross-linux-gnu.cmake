# Shared part of the cross toolchain files beside this one. The including
# file sets PORTELECT_CROSS_TRIPLE (the Debian cross compilers' prefix, e.g.
# mips-linux-gnu), PORTELECT_CROSS_PROCESSOR and PORTELECT_QEMU (the
# qemu-user binary for that CPU).
#
# PORTELECT_CROSS_DEPS names the folder where the target's own json-c and
# GoogleTest are installed (scripts/cross-deps.sh builds them there); it is
# taken from the cache or the environment so that try_compile sees it too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PORTELECT_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${PORTELECT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PORTELECT_CROSS_TRIPLE}-g++)

# The Debian cross packages keep the target's C library here; qemu-user
# finds the loader and the shared libraries under the same folder.
set(PORTELECT_CROSS_SYSROOT /usr/${PORTELECT_CROSS_TRIPLE})
set(CMAKE_CROSSCOMPILING_EMULATOR ${PORTELECT_QEMU} -L ${PORTELECT_CROSS_SYSROOT})

if(NOT PORTELECT_CROSS_DEPS AND DEFINED ENV{PORTELECT_CROSS_DEPS})
  set(PORTELECT_CROSS_DEPS $ENV{PORTELECT_CROSS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH ${PORTELECT_CROSS_SYSROOT} ${PORTELECT_CROSS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PORTELECT_CROSS_DEPS)

# Programs run on the build machine; libraries, headers and packages come
# from the target's folders only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not hand out the build machine's .pc files.
if(PORTELECT_CROSS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} ${PORTELECT_CROSS_DEPS}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} ${PORTELECT_CROSS_SYSROOT}/lib/pkgconfig)
endif()
set(ENV{PKG_CONFIG_PATH} "")
