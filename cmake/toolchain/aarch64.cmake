# Cross build for 64-bit ARM, little-endian, with Debian's cross compilers
# (g++-aarch64-linux-gnu); tests run under qemu-aarch64-static.
set(PORTELECT_CROSS_TRIPLE aarch64-linux-gnu)
set(PORTELECT_CROSS_PROCESSOR aarch64)
set(PORTELECT_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
