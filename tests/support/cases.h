// What the suites of the program test share: cases that name themselves,
// counts in output and shim logs, the state of the program's processes, and
// the optional programs that some suites drive.
#ifndef GLYPHFALL_TESTS_CASES_H
#define GLYPHFALL_TESTS_CASES_H

#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/types.h>

#include "judges.h"
#include "process.h"
#include "program.h"
#include "terminal.h"

// How many times part occurs in text, without overlaps.
std::size_t count_of(const std::string &text, const std::string &part);

// Whether text begins with prefix.
bool starts_with(const std::string &text, const std::string &prefix);

// The lines of a shim log that start with prefix.
std::vector<std::string> lines_starting(const std::vector<std::string> &lines,
                                        const std::string &prefix);

// The ticks a shim log has seen so far: one flush of standard output each.
std::size_t ticks_logged(const ShimLog &log);

// Whether the shell finds the command.
bool installed(const std::string &command);

// The programs that the optional tests drive, as the build found them: ""
// for a test left out when the build was configured (GLYPHFALL_TEST_TMUX,
// GLYPHFALL_TEST_SCREEN, GLYPHFALL_TEST_STRACE), which ctest then does not
// list either.
extern const std::string tmux_program;
extern const std::string screen_program;
extern const std::string strace_program;

// Why a test that drives a program whose path is "" does not run.
std::string why_left_out(const std::string &option);

// Why a socket at path cannot be made, or "" when it can: its length is
// bounded, and TMPDIR may be long.
std::string why_no_socket(const std::string &path);

// A GoogleTest parameter that names its own case.
struct Named {
    const char *name;  // the case's name in the test's full name
};

// Shows a case as its name where GoogleTest prints a parameter.
inline std::ostream &operator<<(std::ostream &os, const Named &named)
{
    return os << named.name;
}

// Names each case of a parameterised test after its parameter's name.
inline const auto case_name = [](const auto &info) { return std::string(info.param.name); };

// An end from outside: a signal, or the terminal going away.
struct OutsideEnding : Named {
    int signal;    // the signal sent, and the one the program must end by
    bool hang_up;  // whether the terminal is closed instead of signalling
};

// A window size to change to, and a seeded generator to choose it with.
struct Sizes {
    explicit Sizes(unsigned seed) : draw(seed) {}
    // A size from those that have gone wrong before: no rows or columns, a
    // single row or column, and ordinary windows up to 30x100.
    Position next()
    {
        static const Position sizes[] = {{0, 0},  {0, 1},  {1, 0}, {0, 40},  {25, 0},  {1, 1},
                                         {1, 60}, {30, 1}, {7, 9}, {12, 40}, {24, 80}, {30, 100}};
        return sizes[draw() % (sizeof sizes / sizeof sizes[0])];
    }
    std::mt19937 draw;  // the generator
};

// What a screen shows wrongly for a terminal given back: a cell on a
// background other than the default, or lit in another colour or in bold.
// Returns a description of the first such cell, or "".
std::string given_back_screen_fault(const Screen &screen, int rows, int cols);

// The text shown on every row of a screen, one line each.
std::string screen_text(const Screen &screen, int rows, int cols);

// Keeps a core file from being written when the program ends by SIGQUIT.
void no_core_file();

#endif
