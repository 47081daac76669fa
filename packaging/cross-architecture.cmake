# Run by cpack before it packs a build for another Debian architecture: tells
# the dpkg tools it runs which architecture the package is for, so that
# dpkg-shlibdeps looks among that architecture's libraries. Where they are
# not installed but unpacked by scripts/cross (CPACK_GLYPHFALL_TARGET), it
# runs dpkg-shlibdeps itself, on the unpacked packages of the C and C++
# run-time libraries as packages built beside this one, and gives the
# package the dependencies that their symbols files yield.
set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
if(CPACK_GLYPHFALL_TARGET)
  execute_process(
    COMMAND dpkg-shlibdeps -O "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_GLYPHFALL_BINDIR}/glyphfall"
    WORKING_DIRECTORY "${CPACK_GLYPHFALL_TARGET}/shlibdeps"
    OUTPUT_VARIABLE substitutions
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT substitutions MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies: ${substitutions}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
