// The processes a test process starts, the program and the shells and
// multiplexers around it: adopted when their parents go, so that they stay
// its descendants, and ended with SIGKILL when a test leaves them running.
#ifndef GLYPHFALL_TESTS_REAPER_H
#define GLYPHFALL_TESTS_REAPER_H

#include <sys/types.h>

// Makes this process the parent of every descendant whose own parent ends
// (a subreaper, where the system has them), so that a job orphaned in a
// session of its own, or a daemon that a multiplexer forks, is still found
// below it, and is ended with it when ctest ends it. Registers a GoogleTest
// listener that, once each test is over, gives what it started a moment to
// end, then ends every descendant still running with SIGKILL, naming it on
// standard error, and reaps it; says once on standard error when ps lists
// nothing. Call once, after GoogleTest is initialised.
void end_what_each_test_leaves();

// Whether a test has left a process running, for the test process to fail.
bool a_test_left_processes_running();

// Sends SIGKILL to every descendant of this process still running in the
// session that leader leads or led, or in its process group, as ps lists
// them; does nothing without ps.
void kill_session(pid_t leader);

#endif
