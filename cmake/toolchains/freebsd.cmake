# Builds glyphfall for FreeBSD on x86-64 with Debian's clang and lld against
# a FreeBSD root unpacked from a release's base.txz (scripts/freebsd unpacks
# one in its build folder). What it builds runs in a FreeBSD machine, not
# here: there is no emulator to run it with.
#   cmake --preset release -B build/freebsd --toolchain cmake/toolchains/freebsd.cmake \
#       -DGLYPHFALL_FREEBSD_ROOT=FOLDER
#   GLYPHFALL_FREEBSD_ROOT  the unpacked base.txz
#   GLYPHFALL_FREEBSD_TARGET  the compilers' target (x86_64-unknown-freebsd13.0)
#   GLYPHFALL_LLVM_VERSION  the version of Debian's clang and lld (16)

# CMake reads the toolchain file again for every check it compiles: the
# settings given when the build was configured go with it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GLYPHFALL_FREEBSD_ROOT GLYPHFALL_FREEBSD_TARGET
  GLYPHFALL_LLVM_VERSION)
if(NOT GLYPHFALL_FREEBSD_ROOT)
  message(FATAL_ERROR "Give the FreeBSD root unpacked from base.txz as -DGLYPHFALL_FREEBSD_ROOT=FOLDER")
endif()
if(NOT GLYPHFALL_FREEBSD_TARGET)
  set(GLYPHFALL_FREEBSD_TARGET x86_64-unknown-freebsd13.0)
endif()
if(NOT GLYPHFALL_LLVM_VERSION)
  set(GLYPHFALL_LLVM_VERSION 16)
endif()

set(CMAKE_SYSTEM_NAME FreeBSD)
set(CMAKE_SYSTEM_PROCESSOR amd64)
set(CMAKE_SYSROOT "${GLYPHFALL_FREEBSD_ROOT}")
set(CMAKE_C_COMPILER "clang-${GLYPHFALL_LLVM_VERSION}")
set(CMAKE_CXX_COMPILER "clang++-${GLYPHFALL_LLVM_VERSION}")
set(CMAKE_C_COMPILER_TARGET "${GLYPHFALL_FREEBSD_TARGET}")
set(CMAKE_CXX_COMPILER_TARGET "${GLYPHFALL_FREEBSD_TARGET}")
foreach(tool IN ITEMS AR RANLIB NM OBJCOPY STRIP)
  string(TOLOWER "${tool}" name)
  find_program(CMAKE_${tool} "llvm-${name}-${GLYPHFALL_LLVM_VERSION}" REQUIRED)
endforeach()
# lld, which FreeBSD links with too; its library version scripts name
# symbols that a library may not define, which lld 16 refuses by default.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wl,--undefined-version")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -Wl,--undefined-version")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wl,--undefined-version")

# Host programs run on the host; headers, libraries and CMake packages come
# from the FreeBSD root only (and from the folders given in
# CMAKE_PREFIX_PATH, below the root, for those built for it).
set(CMAKE_FIND_ROOT_PATH "${GLYPHFALL_FREEBSD_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the root's packages, in FreeBSD's folders for them.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${GLYPHFALL_FREEBSD_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${GLYPHFALL_FREEBSD_ROOT}/usr/libdata/pkgconfig:${GLYPHFALL_FREEBSD_ROOT}/usr/local/libdata/pkgconfig")
