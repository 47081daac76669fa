// Waiting for what a child does, with a time limit that fails the test when
// the wait gives up: its output on a terminal, a state polled, a stop, a
// pending signal; and what a wait status says.
#ifndef GLYPHFALL_TESTS_WAITS_H
#define GLYPHFALL_TESTS_WAITS_H

#include <chrono>
#include <functional>
#include <string>

#include <sys/types.h>

// Whether a wait status says the process exited with this code.
bool exited_with(int status, int code);

// Reads from a terminal's master side into output until done(output) holds,
// for at most limit, scaled() (see child_io.h). When it gives up it fails
// the current test, naming what it waited for and showing the output's last
// bytes, and returns false.
bool read_until(int master, std::string &output,
                const std::function<bool(const std::string &)> &done, const std::string &what,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Polls ready() every few milliseconds until it holds, for at most limit,
// scaled(). When it gives up it fails the current test, naming what it
// waited for, and returns false.
bool eventually(const std::function<bool()> &ready, const std::string &what,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until the child pid has stopped, as eventually() does.
bool wait_until_stopped(pid_t pid);

// Waits until the signal is pending for the whole process pid, as
// signal_pending() tells, as eventually() does.
bool wait_until_pending(pid_t pid, int signal);

#endif
