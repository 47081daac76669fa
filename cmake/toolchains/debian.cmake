# Shared by the toolchain files beside it: builds for the Debian architecture
# GLYPHFALL_DEBIAN_ARCHITECTURE with Debian's cross compiler for it, finds
# the target's libraries where Debian puts them (its multiarch folders, or a
# folder of unpacked target packages named by GLYPHFALL_TARGET_PACKAGES),
# and runs what it built under qemu-user.
#   set(GLYPHFALL_DEBIAN_ARCHITECTURE arm64)
#   set(GLYPHFALL_QEMU_CPU aarch64)  # qemu-user's name for the processor
#   include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")

# CMake reads the toolchain file again for every check it compiles: the
# folder given when the build was configured goes with it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GLYPHFALL_TARGET_PACKAGES)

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
find_program(GLYPHFALL_QEMU "qemu-${GLYPHFALL_QEMU_CPU}-static" REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${GLYPHFALL_QEMU}")

# Host programs run on the host; headers, libraries and CMake packages come
# from the target's folders only.
set(CMAKE_FIND_ROOT_PATH "/usr/${glyphfall_target_GNU_TYPE}")
if(GLYPHFALL_TARGET_PACKAGES)
  list(APPEND CMAKE_FIND_ROOT_PATH "${GLYPHFALL_TARGET_PACKAGES}")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks at the target's .pc files only, and with unpacked
# packages places their paths inside that folder.
if(GLYPHFALL_TARGET_PACKAGES)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${GLYPHFALL_TARGET_PACKAGES}")
  set(glyphfall_pc_root "${GLYPHFALL_TARGET_PACKAGES}")
else()
  set(glyphfall_pc_root "")
endif()
set(ENV{PKG_CONFIG_LIBDIR}
  "${glyphfall_pc_root}/usr/lib/${glyphfall_target_MULTIARCH}/pkgconfig:${glyphfall_pc_root}/usr/share/pkgconfig")
