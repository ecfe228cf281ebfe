# Cross build for 32-bit MIPS, big-endian, with Debian's cross compilers
# (g++-mips-linux-gnu); tests run under qemu-mips-static.
set(PORTELECT_CROSS_TRIPLE mips-linux-gnu)
set(PORTELECT_CROSS_PROCESSOR mips)
set(PORTELECT_QEMU qemu-mips-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
