// What the system tells of another process: its state, its pending, blocked
// and caught signals and whether it waits inside a write, read from Linux's
// /proc or from FreeBSD's process table.
#ifndef GLYPHFALL_TESTS_PROCESS_H
#define GLYPHFALL_TESTS_PROCESS_H

#include <string>

#include <sys/types.h>

// One letter for the state of process pid: 'T' when stopped, 'Z' when it
// has ended and is not yet collected, 'R' or 'S' (or another of /proc's
// letters on Linux) otherwise, and '?' when there is no such process.
char process_state(pid_t pid);

// Whether the signal is pending for the whole process pid, not for one of
// its threads; false when there is no such process.
bool signal_pending(pid_t pid, int signal);

// Whether process pid is inside the write system call. Under an emulator
// Linux's /proc gives the number of the host's call, which the target does
// not know; there, and on FreeBSD, it is whether the process waits where a
// terminal's writer waits for room.
bool inside_write(pid_t pid);

// A line for a failure message on process pid as it is now: its state and
// the standard signals (1 to 31) pending for it, blocked, ignored and
// caught, such as "state T, pending 18, blocked 14 18 28, ignored none,
// caught 2 14 18 20"; "no process pid" when there is none.
std::string process_report(pid_t pid);

#endif
