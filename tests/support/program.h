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

// Path of the program under test.
extern const std::string program;

// Whether the program runs under an emulator, qemu-user, as it does when
// built for another processor.
extern const bool emulated;

// The command that starts the program with these arguments, under the tool
// named by GLYPHFALL_LAUNCHER (words split at spaces) when that is set.
std::vector<std::string> program_command(std::initializer_list<std::string> args = {});

// The same command as one line for a shell: its words joined by spaces.
std::string program_command_line();

// Environment that preloads the shim of support/preload.cpp into the
// program, with these GLYPHFALL_SHIM_* settings ("NAME=value"). A sanitizer
// build is told not to insist on coming first among the libraries.
std::vector<std::string> preloaded(const std::vector<std::string> &settings);

// A path in the test's temporary folder, named after the running test and
// suffix, with no file there yet.
std::string fresh_path(const std::string &suffix);

// The lines of a text file, without their newlines; none when it is absent.
std::vector<std::string> read_lines(const std::string &path);

// Whether a wait status says the process exited with this code.
bool exited_with(int status, int code);

// Reads from a terminal's master side into output until done(output) holds,
// for at most limit. When it gives up it fails the current test, naming
// what it waited for, and returns false.
bool read_until(int master, std::string &output,
                const std::function<bool(const std::string &)> &done, const std::string &what,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Reads until the program's first tick has flushed the screen setup, which
// shows that its handlers are bound; fails the test when it does not come.
std::string read_until_started(int master);

// Polls ready() every few milliseconds until it holds, for at most limit.
// When it gives up it fails the current test, naming what it waited for,
// and returns false.
bool eventually(const std::function<bool()> &ready, const std::string &what,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until the child pid has stopped, as eventually() does.
bool wait_until_stopped(pid_t pid);

// Waits until the signal is pending for the whole process pid, as
// /proc/<pid>/status shows it, as eventually() does.
bool wait_until_pending(pid_t pid, int signal);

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
// bytes that give the terminal back come last, with no farewell line. Under
// an emulator, the line qemu-user adds when a signal ends the program with
// a core dump (SIGQUIT) may follow them.
std::string given_back_fault(const std::string &output, int rows, int cols);

// The output before the terminal reset of the interrupt exit.
std::string before_reset(const std::string &output);

// What the terminal shows after output: every cell blank or a glyph of the
// set on black, green or white and bold, at most one white head a column.
// Blank cells need a black background too unless lit_only is set. Returns
// the number of lit cells, and a description of the first fault.
std::pair<int, std::string> screen_fault(const std::string &output, int rows, int cols,
                                         bool lit_only = false);

#endif
