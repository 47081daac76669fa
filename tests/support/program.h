// The real glyphfall as the program tests run it: its command, the preloaded
// shim that steers and records its C library calls, and the run of a
// command in a pseudo-terminal of its own for the length of a scope.
#ifndef GLYPHFALL_TESTS_PROGRAM_H
#define GLYPHFALL_TESTS_PROGRAM_H

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/types.h>

#include "files.h"
#include "terminal.h"

// Path of the program under test.
extern const std::string program;

// Whether the program runs under an emulator, qemu-user, as it does when
// built for another processor.
extern const bool emulated;

// The command that starts the program with these arguments, under the tool
// named by GLYPHFALL_LAUNCHER (words split at spaces) when that is set.
std::vector<std::string> program_command(std::initializer_list<std::string> args = {});

// A word quoted for a POSIX shell, whatever characters it holds.
std::string shell_quoted(const std::string &word);

// The same command as one line for a shell: its words, quoted, joined by
// spaces.
std::string program_command_line();

// Environment that preloads the shim of support/preload.cpp into the
// program, with these GLYPHFALL_SHIM_* settings ("NAME=value"). A sanitizer
// build is told not to insist on coming first among the libraries.
std::vector<std::string> preloaded(const std::vector<std::string> &settings);

// The exit status of a test program none of whose tests can run here, which
// ctest reports as a skip (the tests' SKIP_RETURN_CODE).
constexpr int all_skipped = 77;

// Runs the tests as RUN_ALL_TESTS does, for a program all of whose tests
// need a pseudo-terminal, ending with SIGKILL whatever a test leaves
// running once it is over and returning 1 when it had to (see
// reaper.h): where no pseudo-terminal can be opened, says why and
// returns all_skipped instead.
int run_tests_in_pseudo_terminals();

// The log the preloaded shim writes for one run: a fresh path, removed
// however the test leaves.
class ShimLog {
public:
    ShimLog() : path_(fresh_path(".log")) {}
    ~ShimLog();
    ShimLog(const ShimLog &) = delete;
    ShimLog &operator=(const ShimLog &) = delete;

    // The shim's setting that writes the log, for preloaded().
    std::string setting() const { return "GLYPHFALL_SHIM_LOG=" + path_; }
    // The lines logged so far.
    std::vector<std::string> lines() const;

private:
    std::string path_;  // where the log is written
};

// How a run ended.
struct Ending {
    std::string output;  // what it wrote after the end was asked for
    int status;          // wait status, -1 when it did not end in time
    double cpu_seconds;  // CPU time of the whole run
};

// A command, the program mostly, running in a pseudo-terminal of its own for
// the length of a scope. However the scope is left, a failed assertion
// included, the destructor kills what still runs in the terminal's session,
// reaps the command and closes the terminal.
class ProgramRun {
public:
    // Starts argv as spawn_in_pty does.
    ProgramRun(int rows, int cols, const std::vector<std::string> &argv,
               const std::vector<std::string> &extra_env = {},
               const std::function<void()> &before_exec = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    pid_t pid() const { return process_.pid; }
    int master() const { return process_.master; }

    // Everything read from the terminal so far.
    std::string output;

    // Types keys on the terminal; fails the test when they do not all go.
    void type(const std::string &keys) const;
    // Reads until done(output) holds, as read_until does.
    bool read_until(const std::function<bool(const std::string &)> &done, const std::string &what,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads until the first tick has flushed the screen setup, which shows
    // that the handlers are bound.
    bool read_until_started();
    // Reads whatever comes for the given time.
    void read_for(std::chrono::milliseconds duration);
    // Reads until no process holds the terminal any more, for at most limit.
    void read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Whether the command has not ended yet.
    bool running() const;
    // Waits for the command to end, for at most limit, and reaps it. Returns
    // its wait status, or -1 after killing it when it did not end in time.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Types Ctrl-C, reads the rest of the output and reaps the command.
    Ending interrupt();
    // Closes the terminal's master side, which hangs up its session.
    void hang_up();

private:
    PtyProcess process_;
    bool reaped_ = false;
    double cpu_seconds_ = 0;  // of the whole run, once reaped
};

#endif
