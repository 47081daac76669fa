# Shared by the toolchain files beside it: builds for the Debian architecture
# GLYPHFALL_DEBIAN_ARCHITECTURE with Debian's cross compiler for it and runs
# what it built under qemu-user. The target's libraries come from the
# folder GLYPHFALL_TARGET when it is given, where scripts/cross unpacks them
# (root/ holds them as installed, shlibdeps/ the package trees of the C and
# C++ run-time libraries); otherwise from the multiarch folders of this
# machine, where the target's packages are then installed.
#   set(GLYPHFALL_DEBIAN_ARCHITECTURE arm64)
#   set(GLYPHFALL_QEMU_CPU aarch64)  # qemu-user's name for the processor
#   include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")

# CMake reads the toolchain file again for every check it compiles: the
# folder given when the build was configured goes with it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GLYPHFALL_TARGET)

# The GNU names of the target, as Debian gives them for its architecture.
foreach(name GNU_TYPE MULTIARCH GNU_CPU)
  execute_process(
    COMMAND dpkg-architecture --host-arch "${GLYPHFALL_DEBIAN_ARCHITECTURE}" --query "DEB_HOST_${name}"
    OUTPUT_VARIABLE glyphfall_target_${name}
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${glyphfall_target_GNU_CPU}")
set(CMAKE_LIBRARY_ARCHITECTURE "${glyphfall_target_MULTIARCH}")
set(CMAKE_CXX_COMPILER "${glyphfall_target_GNU_TYPE}-g++")
# qemu-user-static names the emulators qemu-CPU-static (Debian 12 and 13);
# qemu-user 11, built static in place of it, names them qemu-CPU.
find_program(GLYPHFALL_QEMU NAMES "qemu-${GLYPHFALL_QEMU_CPU}-static" "qemu-${GLYPHFALL_QEMU_CPU}" REQUIRED)

# Host programs run on the host; headers, libraries and CMake packages come
# from the target's folders only, and so do the libraries that qemu loads.
if(GLYPHFALL_TARGET)
  set(glyphfall_target_root "${GLYPHFALL_TARGET}/root")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${GLYPHFALL_QEMU}" -L "${glyphfall_target_root}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${glyphfall_target_root}")
else()
  set(glyphfall_target_root "")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${GLYPHFALL_QEMU}")
endif()
set(CMAKE_FIND_ROOT_PATH "${glyphfall_target_root}/")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR}
  "${glyphfall_target_root}/usr/lib/${glyphfall_target_MULTIARCH}/pkgconfig:${glyphfall_target_root}/usr/share/pkgconfig")
