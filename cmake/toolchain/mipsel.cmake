# Cross build for 32-bit MIPS, little-endian, with Debian's cross compilers
# (g++-mipsel-linux-gnu); tests run under qemu-mipsel-static.
set(PORTELECT_CROSS_TRIPLE mipsel-linux-gnu)
set(PORTELECT_CROSS_PROCESSOR mipsel)
set(PORTELECT_QEMU qemu-mipsel-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
