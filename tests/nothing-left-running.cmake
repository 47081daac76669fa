# Run by the test nothing_left_running, after every test that starts the
# program: fails, naming them, when processes of this build's glyphfall are
# still running, those of other builds left alone; and ends them with
# SIGKILL, so that a run that fails this way leaves nothing behind either.
# The program is known by its path in the processes' arguments, which also
# finds it under valgrind, strace, an emulator or `sh -c`.
#   cmake -D FOLDER=... -D NAME=... -P nothing-left-running.cmake
# FOLDER and NAME are the program's folder and file name, given apart so that
# this script's own arguments do not hold its path.
cmake_minimum_required(VERSION 3.25)
set(path "${FOLDER}/${NAME}")
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" pattern "${path}")
find_program(ps ps)
if(NOT ps)
  message("Skipped: ps is not found, so the processes cannot be listed")
  return()
endif()

# The processes of this build's glyphfall, "PID ARGUMENTS" a line each.
function(left_running out)
  # One field an -o: after a '=' the rest of the argument is the field's
  # header, as the BSDs' ps reads it.
  execute_process(COMMAND "${ps}" -A -o pid= -o args= OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ps -A -o pid= -o args= fails with ${status}")
  endif()
  # A semicolon would split the list of lines.
  string(REPLACE ";" "," listing "${listing}")
  string(REGEX MATCHALL "[^\n]*${pattern}([ ,'\"][^\n]*)?\n" found "${listing}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Processes that tests ended a moment ago may still be on their way out.
foreach(attempt RANGE 10)
  left_running(found)
  if(NOT found)
    return()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.2)
endforeach()

set(pids "")
foreach(line IN LISTS found)
  string(REGEX MATCH "^ *[0-9]+" pid "${line}")
  string(STRIP "${pid}" pid)
  list(APPEND pids "${pid}")
endforeach()
list(JOIN pids " " pids)
execute_process(COMMAND sh -c "kill -KILL ${pids} 2>/dev/null")
string(JOIN "" listed ${found})
message(FATAL_ERROR "the tests left ${path} running; ended now with SIGKILL:\n${listed}")
