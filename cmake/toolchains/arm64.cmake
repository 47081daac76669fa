# Builds glyphfall for Debian's arm64 (64-bit Arm) and runs it under qemu-user:
#   cmake --preset release -B build/cross/arm64 --toolchain cmake/toolchains/arm64.cmake
set(GLYPHFALL_DEBIAN_ARCHITECTURE arm64)
set(GLYPHFALL_QEMU_CPU aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
