# Run by the test without_benchmark: a build of glyphfall with its tests but
# without Google Benchmark configures, and says that it leaves out the tick
# benchmark.
#   cmake -D SOURCE_DIR=... -D BUILD_DIR=... -D CXX=... -P without-benchmark.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" "-DCMAKE_CXX_COMPILER=${CXX}"
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a test build cannot be configured without Google Benchmark:\n${said}")
endif()
if(NOT said MATCHES "The tick benchmark: off, Google Benchmark")
  message(FATAL_ERROR "a build without Google Benchmark does not say that it skips the tick benchmark:\n${said}")
endif()
