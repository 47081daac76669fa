// The real glyphfall as the program tests run it: its command, the preloaded
// shim that steers and records its C library calls, waits that fail the test
// when they give up, and judges of what it wrote to its terminal.
#ifndef GLYPHFALL_TESTS_PROGRAM_H
#define GLYPHFALL_TESTS_PROGRAM_H

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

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

// A path in the test's temporary folder, named after the running test and
// suffix, with no file there yet. Whatever is left there is removed when the
// test process ends.
std::string fresh_path(const std::string &suffix);

// The same with a short name, for a socket's path, whose length is bounded:
// unique to the test process only, and removed as fresh_path's.
std::string fresh_short_path(const std::string &suffix);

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

// The lines of a text file, without their newlines; none when it is absent.
std::vector<std::string> read_lines(const std::string &path);

// Whether a wait status says the process exited with this code.
bool exited_with(int status, int code);

// Reads from a terminal's master side into output until done(output) holds,
// for at most limit, scaled() (see child_io.h). When it gives up it fails the current test, naming
// what it waited for, and returns false.
bool read_until(int master, std::string &output,
                const std::function<bool(const std::string &)> &done, const std::string &what,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Polls ready() every few milliseconds until it holds, for at most limit,
// scaled(). When it gives up it fails the current test, naming what it waited for,
// and returns false.
bool eventually(const std::function<bool()> &ready, const std::string &what,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until the child pid has stopped, as eventually() does.
bool wait_until_stopped(pid_t pid);

// Waits until the signal is pending for the whole process pid, as
// signal_pending() tells, as eventually() does.
bool wait_until_pending(pid_t pid, int signal);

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

// A cursor position, both counted from 1.
struct Position {
    int row;  // from the top
    int col;  // from the left
};

// Checks that the animation's output is made of nothing but whole sequences
// the program writes and single glyphs or blanks, and that every cursor
// position lies on a screen of the given size or on the row just below it.
// Returns a description of the first fault, or "" when there is none; adds
// the cursor positions, in order, to positions when given.
std::string animation_fault(const std::string &text, int rows, int cols,
                            std::vector<Position> *positions = nullptr);

// Whether line has the form of a farewell line: 10 to 34 printable bytes.
bool is_farewell_line(const std::string &line);

// Checks the whole output of a run ended by Ctrl-C: the screen setup first,
// then whole ticks only, then the bytes that give the terminal back (default
// attributes, full reset, show-cursor), one farewell line and its newline,
// and nothing else. Returns a description of the first fault, or "".
std::string ending_fault(const std::string &output, int rows, int cols);

// The same for output that a stop or an end from outside cut short: the
// bytes that give the terminal back (default attributes, erased display,
// cursor at home and shown) come last, with no full reset and no farewell. Under
// an emulator, the line qemu-user adds when a signal ends the program with
// a core dump (SIGQUIT) may follow them.
std::string given_back_fault(const std::string &output, int rows, int cols);

// Checks the output of a run that gave the terminal back and started afresh
// any number of times: the screen setup first, then only setups, whole
// ticks and the bytes that give the terminal back, every cursor position on
// a screen of at most the given size or on the row just below it. Nothing
// is drawn, nor given back again, between a give-back and the next setup.
// Returns a description of the first fault, or "".
std::string session_fault(const std::string &output, int rows, int cols);

// The output without the lines qemu-user adds at its end when a signal ends
// the program, or a parent run under it too, with a core dump (SIGQUIT),
// when the program runs under it.
std::string without_emulator_notice(const std::string &output);

// The output before the terminal reset of the interrupt exit.
std::string before_reset(const std::string &output);

// What the terminal shows after output: every cell blank or a glyph of the
// set on black, green or white and bold, at most one white head a column.
// Blank cells need a black background too unless lit_only is set. Returns
// the number of lit cells, and a description of the first fault.
std::pair<int, std::string> screen_fault(const std::string &output, int rows, int cols,
                                         bool lit_only = false);

#endif
