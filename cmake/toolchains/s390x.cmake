# Builds glyphfall for Debian's s390x (64-bit big-endian IBM Z) and runs it under qemu-user:
#   cmake --preset release -B build/cross/s390x --toolchain cmake/toolchains/s390x.cmake
set(GLYPHFALL_DEBIAN_ARCHITECTURE s390x)
set(GLYPHFALL_QEMU_CPU s390x)
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
