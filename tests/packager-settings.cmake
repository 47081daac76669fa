# Run by the tests packager_settings.CASE: configures glyphfall in a folder
# of its own with the settings a packager gives for CASE, and fails unless
# the build follows them (the standard, the build type, the flags, the tests
# and optional parts on and off, the install folders), or refuses them with
# the reason a packager needs.
#   cmake -D CASE=... -D SOURCE_DIR=... -D BUILD_DIR=... -D CXX=... -P packager-settings.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${BUILD_DIR}")

# expect(WANTED WHY DETAIL CONDITION...): fails with WHY and DETAIL unless
# the if() condition CONDITION holds when WANTED is 1, or fails to when
# WANTED is 0.
function(expect wanted why detail)
  if(${ARGN})
    set(held 1)
  else()
    set(held 0)
  endif()
  if(NOT held EQUAL wanted)
    message(FATAL_ERROR "${why}:\n${detail}")
  endif()
endfunction()

# configure(SUCCEEDS|FAILS WHY [ENVIRONMENT NAME=VALUE...] [ARGUMENTS ...]):
# configures the source in BUILD_DIR with cmake's ARGUMENTS and the
# environment changed by the NAME=VALUE words, and fails with WHY unless
# that SUCCEEDS or FAILS. What cmake said is left in `said`, its words
# joined as CMake wraps its messages.
function(configure outcome why)
  cmake_parse_arguments(PARSE_ARGV 2 configure "" "" "ENVIRONMENT;ARGUMENTS")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${configure_ENVIRONMENT}
      "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" "-DCMAKE_CXX_COMPILER=${CXX}" ${configure_ARGUMENTS}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(said "${output}" PARENT_SCOPE)
  string(COMPARE EQUAL "${outcome}" SUCCEEDS wanted)
  expect(${wanted} "${why}" "${output}" status EQUAL 0)
endfunction()

# expect_said(PATTERN WHY): fails with WHY unless the last configure said
# what the regular expression PATTERN matches.
function(expect_said pattern why)
  expect(1 "${why}" "${said}" said MATCHES "${pattern}")
endfunction()

# expect_compile_line(PRESENT|ABSENT PATTERN WHY): fails with WHY unless the
# build compiles src/rain.cpp with a command that PATTERN matches (PRESENT)
# or does not (ABSENT); the command has a space at each end.
function(expect_compile_line presence pattern why)
  file(READ "${BUILD_DIR}/compile_commands.json" commands)
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  set(line "")
  foreach(index RANGE ${last})
    string(JSON file GET "${commands}" ${index} file)
    if(file STREQUAL "${SOURCE_DIR}/src/rain.cpp")
      string(JSON line GET "${commands}" ${index} command)
    endif()
  endforeach()
  if(line STREQUAL "")
    message(FATAL_ERROR "the build does not list how it compiles src/rain.cpp")
  endif()
  string(COMPARE EQUAL "${presence}" PRESENT wanted)
  expect(${wanted} "${why}" "${line}" " ${line} " MATCHES "${pattern}")
endfunction()

# run(WHY COMMAND...): runs COMMAND, and fails with WHY and its output
# unless it succeeds; its output is left in `ran`.
function(run why)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${why}:\n${output}")
  endif()
  set(ran "${output}" PARENT_SCOPE)
endfunction()

# expect_install(PREFIX PROGRAM FILE...): builds the program, installs it
# stripped into a staging folder with the install prefix PREFIX, and fails
# unless the staging folder holds exactly the program at PROGRAM and the
# FILEs (paths below the staging folder), the program without its .comment.
function(expect_install prefix program)
  set(staging "${BUILD_DIR}/staging")
  run("the program cannot be built" "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target glyphfall)
  run("the install fails" "${CMAKE_COMMAND}" -E env "DESTDIR=${staging}"
    "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --strip)
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${staging}" "${staging}/*")
  set(expected ${program} ${ARGN})
  list(SORT installed)
  list(SORT expected)
  if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "the install holds ${installed}, not ${expected}")
  endif()
  find_program(readelf NAMES readelf REQUIRED)
  run("readelf cannot read the installed program" "${readelf}" --section-headers --wide "${staging}/${program}")
  if(ran MATCHES "\\.comment")
    message(FATAL_ERROR "the stripped install keeps the program's .comment")
  endif()
endfunction()

set(documents usr/share/man/man1/glyphfall.1 usr/share/doc/glyphfall/LICENSE usr/share/doc/glyphfall/CHANGELOG.md)
if(CASE STREQUAL "standard")
  configure(SUCCEEDS "a build cannot be configured for C++20" ARGUMENTS -DCMAKE_CXX_STANDARD=20 -DBUILD_TESTING=OFF)
  expect_compile_line(PRESENT " -std=c\\+\\+20 " "CMAKE_CXX_STANDARD=20 is not followed")
elseif(CASE STREQUAL "old-standard")
  configure(FAILS "a build for C++14 can be configured" ARGUMENTS -DCMAKE_CXX_STANDARD=14 -DBUILD_TESTING=OFF)
  expect_said("needs C\\+\\+17 or later" "C++14 is refused without the reason")
elseif(CASE STREQUAL "default-type")
  configure(SUCCEEDS "a build without a build type cannot be configured" ARGUMENTS -DBUILD_TESTING=OFF)
  file(STRINGS "${BUILD_DIR}/CMakeCache.txt" type REGEX "^CMAKE_BUILD_TYPE:")
  if(NOT type STREQUAL "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo")
    message(FATAL_ERROR "a build without a build type keeps ${type} in the cache, not RelWithDebInfo")
  endif()
elseif(CASE STREQUAL "no-type")
  configure(SUCCEEDS "a build of type None cannot be configured"
    ENVIRONMENT CXXFLAGS=-O1 ARGUMENTS -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF)
  expect_compile_line(PRESENT " -O1 " "a build of type None leaves out CXXFLAGS")
  expect_compile_line(ABSENT " (-O[023s]|-g|-DNDEBUG) " "a build of type None adds flags to CXXFLAGS")
elseif(CASE STREQUAL "fortify-added")
  configure(SUCCEEDS "a hardened build cannot be configured"
    ARGUMENTS -DGLYPHFALL_HARDEN=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
  expect_compile_line(PRESENT " -D_FORTIFY_SOURCE=2 " "a hardened build does not fortify the libc calls")
elseif(CASE STREQUAL "fortify-given")
  # As Fedora's flags give it, through the preprocessor's own option.
  configure(SUCCEEDS "a hardened build with the flags' own _FORTIFY_SOURCE cannot be configured"
    ENVIRONMENT "CXXFLAGS=-Wp,-D_FORTIFY_SOURCE=3"
    ARGUMENTS -DGLYPHFALL_HARDEN=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
  expect_compile_line(ABSENT " -D_FORTIFY_SOURCE=" "a hardened build defines _FORTIFY_SOURCE again over the flags' own")
elseif(CASE STREQUAL "install-folders")
  # As Debian's recipe installs a game: an absolute folder for the program,
  # which a prefix given at install time leaves as it is.
  configure(SUCCEEDS "a build with an absolute program folder cannot be configured"
    ARGUMENTS -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=/usr/games -DBUILD_TESTING=OFF
      -DGLYPHFALL_BENCHMARKS=OFF)
  expect_install(/usr usr/games/glyphfall ${documents})
elseif(CASE STREQUAL "install-prefix")
  configure(SUCCEEDS "a build without tests cannot be configured"
    ARGUMENTS -DBUILD_TESTING=OFF -DGLYPHFALL_BENCHMARKS=OFF)
  string(REPLACE "usr/" "opt/glyphfall/" documents "${documents}")
  expect_install(/opt/glyphfall opt/glyphfall/bin/glyphfall ${documents})
elseif(CASE STREQUAL "no-gtest")
  configure(FAILS "a test build can be configured without GoogleTest"
    ARGUMENTS -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  expect_said("libgtest-dev.*-DBUILD_TESTING=OFF"
    "a test build without GoogleTest does not name its package and -DBUILD_TESTING=OFF")
elseif(CASE STREQUAL "no-vterm")
  configure(FAILS "a test build can be configured without libvterm" ENVIRONMENT PKG_CONFIG_LIBDIR=/nonexistent)
  expect_said("libvterm-dev.*-DBUILD_TESTING=OFF"
    "a test build without libvterm does not name its package and -DBUILD_TESTING=OFF")
elseif(CASE STREQUAL "benchmark-on")
  configure(FAILS "GLYPHFALL_BENCHMARKS=ON can be configured without Google Benchmark"
    ARGUMENTS -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DGLYPHFALL_BENCHMARKS=ON -DBUILD_TESTING=OFF)
  expect_said("libbenchmark-dev" "GLYPHFALL_BENCHMARKS=ON without Google Benchmark does not name its package")
elseif(CASE STREQUAL "maintainer-form")
  # Each a maintainer the package's fields cannot hold: no address, no
  # name, no domain.
  foreach(maintainer IN ITEMS "The glyphfall developers" "<glyphfall@glyphfall.invalid>"
      "The glyphfall developers <glyphfall>")
    configure(FAILS "GLYPHFALL_MAINTAINER=${maintainer} can be configured"
      ARGUMENTS "-DGLYPHFALL_MAINTAINER=${maintainer}" -DBUILD_TESTING=OFF -DGLYPHFALL_BENCHMARKS=OFF)
    expect_said("GLYPHFALL_MAINTAINER is .*Name <address>"
      "GLYPHFALL_MAINTAINER=${maintainer} is refused without naming the setting and its form")
  endforeach()
  configure(SUCCEEDS "a maintainer of the form Name <address> is refused"
    ARGUMENTS "-DGLYPHFALL_MAINTAINER=A. Packager <packager@example.org>" -DBUILD_TESTING=OFF
      -DGLYPHFALL_BENCHMARKS=OFF)
elseif(CASE STREQUAL "parts-off")
  # The optional tests switched off are neither built nor listed; the soak
  # is off by default. Built without the optimiser, which only slows this
  # down.
  configure(SUCCEEDS "the optional parts cannot be switched off" ENVIRONMENT CXXFLAGS=-O0
    ARGUMENTS -DCMAKE_BUILD_TYPE=None -DGLYPHFALL_TEST_TMUX=OFF -DGLYPHFALL_TEST_SCREEN=OFF
      -DGLYPHFALL_TEST_STRACE=OFF -DGLYPHFALL_TEST_VALGRIND=OFF -DGLYPHFALL_BENCHMARKS=OFF)
  foreach(part IN ITEMS "tmux test" "GNU screen test" "strace test" "memcheck test" "measurements")
    expect_said("The ${part}: off \\(GLYPHFALL_" "configure does not say that the ${part} is off")
  endforeach()
  run("the tests cannot be built with the optional parts off"
    "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target program_test screen_test)
  run("ctest cannot list the tests" "${CTEST}" --test-dir "${BUILD_DIR}" --show-only)
  string(TOLOWER "${ran}" listed)
  if(listed MATCHES "tmux|gnuscreen|tickwrites|memcheck|soak")
    message(FATAL_ERROR "tests switched off are listed:\n${ran}")
  endif()
  if(NOT ran MATCHES "Exit\\.AnimatesUntilCtrlC")
    message(FATAL_ERROR "switching the optional tests off leaves out the others:\n${ran}")
  endif()
  if(EXISTS "${BUILD_DIR}/bench")
    message(FATAL_ERROR "GLYPHFALL_BENCHMARKS=OFF builds the measurements")
  endif()
else()
  message(FATAL_ERROR "no such case: ${CASE}")
endif()
