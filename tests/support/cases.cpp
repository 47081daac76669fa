// What the suites of the program test share; see cases.h.
#include "cases.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <sys/resource.h>
#include <sys/un.h>

// Answers the suites' questions about text, shim logs, screens and the machine they run on. Log
// counting goes from ticks_logged through lines_starting to starts_with, so a tick is a line
// matched by its prefix. The checks for a socket path and for a screen given back return "" when
// nothing is wrong, and otherwise a message a test can show.
std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    // Resuming past the whole match keeps matches apart: "aa" in "aaaa" is found at 0 and 2,
    // giving 2. part must not be empty, or at would never advance.
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    // compare stops at the end of a shorter text, so "ff" against "fflush" is unequal, not out of
    // range.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> lines_starting(const std::vector<std::string> &lines,
                                        const std::string &prefix)
{
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&prefix](const std::string &line) { return starts_with(line, prefix); });
    return found;
}

std::size_t ticks_logged(const ShimLog &log)
{
    // The stream's name is part of the prefix, so flushes logged as "fflush other" do not count.
    return lines_starting(log.lines(), "fflush stdout").size();
}

bool installed(const std::string &command)
{
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// The extern declarations in cases.h give these constants external linkage; a const at namespace
// scope is otherwise local to its file.
const std::string tmux_program = GLYPHFALL_TMUX;
const std::string screen_program = GLYPHFALL_SCREEN;
const std::string strace_program = GLYPHFALL_STRACE;

std::string why_left_out(const std::string &option)
{
    return "left out when configured: " + option + " is OFF, or AUTO and the program was not found";
}

std::string why_no_socket(const std::string &path)
{
    // Strictly less, to leave a byte for the terminating null: with Linux's 108-byte sun_path, 107
    // characters still fit.
    return path.size() < sizeof(sockaddr_un{}.sun_path)
               ? ""
               : "TMPDIR is too long for a socket's path: " + path;
}

std::string given_back_screen_fault(const Screen &screen, int rows, int cols)
{
    for (int row = 1; row <= rows; ++row) {
        for (int col = 1; col <= cols; ++col) {
            const Cell cell = screen.at(row, col);
            // A background shows even behind a space, so it is checked in each cell; foreground
            // and bold matter only where a glyph is drawn.
            if (cell.background != default_colour ||
                (cell.glyph != ' ' && (cell.foreground != default_colour || cell.bold))) {
                return "cell " + std::to_string(row) + "," + std::to_string(col) + " '" +
                       cell.glyph + "' keeps the rain's colours";
            }
        }
    }
    return "";
}

std::string screen_text(const Screen &screen, int rows, int cols)
{
    std::string text;
    for (int row = 1; row <= rows; ++row) {
        for (int col = 1; col <= cols; ++col) {
            text += screen.at(row, col).glyph;
        }
        text += '\n';
    }
    return text;
}

void no_core_file()
{
    // Children inherit the limit and keep it across exec, so this must run before the program is
    // started.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}
