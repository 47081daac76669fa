# The Debian package, made by cpack in a build folder: its control fields,
# and the copyright file and changelog that Debian's policy asks for in
# usr/share/doc/glyphfall, which only the package holds; and the source
# package (package_source). Included by the top-level CMakeLists.txt.

set(GLYPHFALL_MAINTAINER "The glyphfall developers <glyphfall@glyphfall.invalid>"
  CACHE STRING "Maintainer of the Debian package, as: Name <address>")
# The Maintainer field and the changelog's sign-off both need a name and an
# address; without them dpkg cannot read the changelog's date.
if(NOT GLYPHFALL_MAINTAINER MATCHES "^[^<>\n]*[^<>\n ] <[^<>@ \n]+@[^<>@ \n]+>$")
  message(FATAL_ERROR "GLYPHFALL_MAINTAINER is \"${GLYPHFALL_MAINTAINER}\": give it as Name <address>, "
    "as Debian's Maintainer field has it")
endif()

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

# The Debian changelog, made from CHANGELOG.md: an entry for each release,
# its bullets as Debian's, signed off by the maintainer at noon UTC of the
# release's day.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
file(READ "${PROJECT_SOURCE_DIR}/CHANGELOG.md" changes)
# One list item a line: the semicolons of the text are kept aside meanwhile.
string(ASCII 31 semicolon)
string(REPLACE ";" "${semicolon}" changes "${changes}")
string(REPLACE "\n" ";" changes "${changes}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
set(debian_changelog "")
set(release "")
set(sign_off "")
foreach(line IN LISTS changes)
  string(REPLACE "${semicolon}" ";" line "${line}")
  if(line MATCHES "^## ([^ ]+) \\(([0-9]+)-0*([0-9]+)-0*([0-9]+)\\)$")
    set(release "${CMAKE_MATCH_1}")
    set(year ${CMAKE_MATCH_2})
    set(day ${CMAKE_MATCH_4})
    math(EXPR month "${CMAKE_MATCH_3} - 1")
    if(NOT debian_changelog AND NOT release STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "CHANGELOG.md's latest entry is for ${release}, not for ${PROJECT_VERSION}")
    endif()
    # The day of the week, 0 for Sunday, by Sakamoto's method.
    list(GET month_offsets ${month} offset)
    set(y ${year})
    if(month LESS 2)
      math(EXPR y "${y} - 1")
    endif()
    math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
    list(GET weekdays ${weekday} weekday)
    list(GET months ${month} month)
    string(APPEND debian_changelog "${sign_off}glyphfall (${release}) unstable; urgency=medium\n\n")
    set(sign_off "\n -- ${GLYPHFALL_MAINTAINER}  ${weekday}, ${day} ${month} ${year} 12:00:00 +0000\n\n")
  elseif(release AND line MATCHES "^- (.+)$")
    string(APPEND debian_changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(release AND line MATCHES "^  (.+)$")
    string(APPEND debian_changelog "    ${CMAKE_MATCH_1}\n")
  elseif(release AND NOT line STREQUAL "")
    message(FATAL_ERROR "CHANGELOG.md: an entry holds only bullets (\"- \") and their indented lines, not: ${line}")
  endif()
endforeach()
if(NOT debian_changelog)
  message(FATAL_ERROR "CHANGELOG.md has no entry \"## VERSION (YYYY-MM-DD)\"")
endif()
string(REGEX REPLACE "\n+$" "\n" sign_off "${sign_off}")
file(WRITE "${PROJECT_BINARY_DIR}/packaging/changelog" "${debian_changelog}${sign_off}")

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
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/debian-files.cmake"
  "${PROJECT_SOURCE_DIR}/packaging/open-folders.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/dpkg-deb.cmake")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/timestamp.cmake")
set(CPACK_GLYPHFALL_CHANGELOG "${PROJECT_BINARY_DIR}/packaging/changelog")
set(CPACK_GLYPHFALL_COPYRIGHT "${PROJECT_BINARY_DIR}/packaging/copyright")
# Where the install puts the program, its documentation and its man page,
# as paths in the package, which the Debian generator installs into /usr.
foreach(folder BINDIR DOCDIR MANDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${folder}}")
    set(CPACK_GLYPHFALL_${folder} "${CMAKE_INSTALL_${folder}}")
  else()
    set(CPACK_GLYPHFALL_${folder} "/usr/${CMAKE_INSTALL_${folder}}")
  endif()
endforeach()
# The source package (package_source): the source tree without any build
# folder in it, named for the version alone. scripts/release makes the
# release's from the committed tree instead, the same bytes from any clone.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "glyphfall-${PROJECT_VERSION}")
foreach(folder IN ITEMS "${PROJECT_SOURCE_DIR}/build" "${PROJECT_BINARY_DIR}")
  string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" folder "${folder}")
  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${folder}/")
endforeach()
list(APPEND CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)")
# CPack writes the patterns into CPackSourceConfig.cmake as quoted strings,
# which read them back with one backslash fewer.
string(REPLACE "\\" "\\\\" CPACK_SOURCE_IGNORE_FILES "${CPACK_SOURCE_IGNORE_FILES}")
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
