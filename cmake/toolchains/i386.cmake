# Builds glyphfall for Debian's i386 (32-bit x86) and runs it under qemu-user:
#   cmake --preset release -B build/cross/i386 --toolchain cmake/toolchains/i386.cmake
set(GLYPHFALL_DEBIAN_ARCHITECTURE i386)
set(GLYPHFALL_QEMU_CPU i386)
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
