# Builds glyphfall for Debian's ppc64el (64-bit little-endian POWER) and runs it under qemu-user:
#   cmake --preset release -B build/cross/ppc64el --toolchain cmake/toolchains/ppc64el.cmake
set(GLYPHFALL_DEBIAN_ARCHITECTURE ppc64el)
set(GLYPHFALL_QEMU_CPU ppc64le)
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
