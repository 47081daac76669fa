# The Debian package, made by cpack in a build folder: its control fields,
# and the copyright file and changelog that Debian's policy asks for in
# usr/share/doc/glyphfall. Included by the top-level CMakeLists.txt.

set(GLYPHFALL_MAINTAINER "The glyphfall developers <glyphfall@glyphfall.invalid>"
  CACHE STRING "Maintainer of the Debian package, as: Name <address>")

# The copyright file in Debian's machine-readable format, with the holders
# and the licence text taken from LICENSE so that the two cannot differ.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.+)$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDERS\" followed by the terms")
endif()
set(GLYPHFALL_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " GLYPHFALL_LICENCE_TERMS " ${terms}")
configure_file(packaging/copyright.in packaging/copyright @ONLY)

configure_file(packaging/changelog.in packaging/changelog @ONLY)
glyphfall_gzip(glyphfall_changelog "${PROJECT_BINARY_DIR}/packaging/changelog")

install(FILES "${PROJECT_BINARY_DIR}/packaging/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glyphfall)
set(CPACK_PACKAGE_VENDOR "The glyphfall developers")
set(CPACK_PACKAGE_CONTACT "${GLYPHFALL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "falling streams of green glyphs in a terminal")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "glyphfall fills the terminal with streams of green glyphs that fall down
every column, each at its own pace and led by a bold white head. The trails
flicker to fresh glyphs as they fall and vanish from the top; new streams
keep starting, so the screen never empties. It follows changes of the
window size and ends on Ctrl-C with the terminal reset.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# An ordinary user command: /usr/bin and section 1 of the manual, the same
# layout as cmake --install gives, so the section is misc rather than games,
# whose programs go in /usr/games with their pages in section 6.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLYPHFALL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/open-folders.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/member-modes.cmake")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/timestamp.cmake")
set(CPACK_GLYPHFALL_CHANGELOG "${PROJECT_BINARY_DIR}/packaging/changelog")
# A build for another Debian architecture, through a toolchain file of
# cmake/toolchains, is packaged for that architecture, and dpkg-shlibdeps
# takes the dependencies from that architecture's libraries.
if(CMAKE_CROSSCOMPILING AND GLYPHFALL_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${GLYPHFALL_DEBIAN_ARCHITECTURE}")
  set(CPACK_GLYPHFALL_TARGET "${GLYPHFALL_TARGET}")
  list(APPEND CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/cross-architecture.cmake")
endif()
# A project that adds glyphfall with add_subdirectory makes its own package.
if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
