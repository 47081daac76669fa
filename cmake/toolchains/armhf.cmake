# Builds glyphfall for Debian's armhf (32-bit Arm with hardware floating point) and runs it under qemu-user:
#   cmake --preset release -B build/cross/armhf --toolchain cmake/toolchains/armhf.cmake
set(GLYPHFALL_DEBIAN_ARCHITECTURE armhf)
set(GLYPHFALL_QEMU_CPU arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
