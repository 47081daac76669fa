// The program as a user runs it: started in a pseudo-terminal, animating,
// ended by Ctrl-C with a terminal reset and a farewell line; and started
// without a controlling terminal, when it can only give up.
#include <cctype>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "terminal.h"

namespace {

using std::chrono::milliseconds;

const std::string program = GLYPHFALL_PROGRAM;
const std::string setup_bytes = "\033[?25l\033[1;32;40m\033[2J";
const std::string glyph_set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                              "<>()[]{}.,:;!@#$%^&*-_=+|?/`~'\"\\";

// Reads digits at text[at], moving at past them; -1 when there are none.
int read_number(const std::string &text, std::size_t &at)
{
    if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0) {
        return -1;
    }
    int value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
        value = value * 10 + (text[at++] - '0');
    }
    return value;
}

bool consume(const std::string &text, std::size_t &at, const std::string &expected)
{
    if (text.compare(at, expected.size(), expected) != 0) {
        return false;
    }
    at += expected.size();
    return true;
}

// Checks that the animation's output is made of nothing but whole sequences
// the program writes and single glyphs or blanks, and that every cursor
// position lies on a screen of the given size or on the row just below it.
// Returns a description of the first fault, or "" when there is none.
std::string animation_fault(const std::string &text, int rows, int cols)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        if (text[at] != '\033') {
            if (text[at] != ' ' && glyph_set.find(text[at]) == std::string::npos) {
                return "stray byte at " + std::to_string(at);
            }
            ++at;
            continue;
        }
        if (consume(text, at, setup_bytes) || consume(text, at, "\033[1;32;40m") ||
            consume(text, at, "\033[22;32;40m") || consume(text, at, "\033[1;37;40m")) {
            continue;
        }
        if (consume(text, at, "\033[")) {
            const int row = read_number(text, at);
            const bool separated = consume(text, at, ";");
            const int col = read_number(text, at);
            if (separated && consume(text, at, "H")) {
                if (row < 1 || row > rows + 1 || col < 1 || col > cols) {
                    return "position " + std::to_string(row) + ";" + std::to_string(col);
                }
                continue;
            }
        }
        return "unknown sequence at " + std::to_string(start);
    }
    return "";
}

bool is_farewell_line(const std::string &line)
{
    if (line.size() < 10 || line.size() > 34) {
        return false;
    }
    for (const char c : line) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// Reads until the program's first tick has flushed the screen setup, which
// shows that its handlers are bound.
std::string read_until_started(int master)
{
    std::string seen;
    for (int waited = 0; waited < 300 && seen.size() < setup_bytes.size(); ++waited) {
        seen += read_for(master, milliseconds(10));
    }
    return seen;
}

TEST(Lifecycle, AnimatesUntilCtrlCThenResetsAndSaysFarewell)
{
    const int rows = 12;
    const int cols = 40;
    const PtyProcess run = spawn_in_pty(rows, cols, {program, "--help", "-n", "5"});
    std::string output = read_until_started(run.master);
    output += read_for(run.master, milliseconds(600));
    ASSERT_EQ(write(run.master, "\003", 1), 1);
    output += read_for(run.master, milliseconds(3000), true);
    const int status = wait_for_exit(run.pid, milliseconds(3000));
    close(run.master);

    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(output.compare(0, setup_bytes.size(), setup_bytes), 0);
    const std::size_t reset = output.find("\033c");
    ASSERT_NE(reset, std::string::npos);
    const std::string animation = output.substr(0, reset);
    const std::string farewell = output.substr(reset + 2);
    EXPECT_EQ(animation_fault(animation, rows, cols), "");
    ASSERT_FALSE(farewell.empty());
    EXPECT_EQ(farewell.back(), '\n');
    EXPECT_TRUE(is_farewell_line(farewell.substr(0, farewell.size() - 1))) << farewell;

    Screen screen(rows, cols);
    screen.feed(animation);
    EXPECT_FALSE(screen.cursor_visible());
    int lit = 0;
    for (int col = 1; col <= cols; ++col) {
        int heads = 0;
        for (int row = 1; row <= rows; ++row) {
            const Cell cell = screen.at(row, col);
            EXPECT_EQ(cell.background, black) << row << "," << col;
            if (cell.glyph == ' ') {
                continue;
            }
            ++lit;
            EXPECT_NE(glyph_set.find(cell.glyph), std::string::npos) << row << "," << col;
            if (cell.foreground == white) {
                EXPECT_TRUE(cell.bold) << row << "," << col;
                ++heads;
            } else {
                EXPECT_EQ(cell.foreground, green) << row << "," << col;
            }
        }
        EXPECT_LE(heads, 1) << "column " << col;
    }
    EXPECT_GT(lit, 0);

    screen.feed(output.substr(reset));
    EXPECT_TRUE(screen.cursor_visible());
    const Cell first = screen.at(1, 1);
    EXPECT_EQ(first.glyph, farewell[0]);
    EXPECT_EQ(first.foreground, default_colour);
    EXPECT_EQ(first.background, default_colour);
    EXPECT_FALSE(first.bold);
}

// With rand() fixed at 20..28 no stream ever starts (a start needs a draw of
// 19 or less), and the farewell drawn is that value modulo nine.
TEST(Lifecycle, EveryFarewellLineCanBeChosen)
{
    std::set<std::string> lines;
    for (int value = 20; value <= 28; ++value) {
        SCOPED_TRACE("rand() = " + std::to_string(value));
        const PtyProcess run = spawn_in_pty(
            4, 10, {program},
            {"LD_PRELOAD=" FIXED_RAND_LIBRARY, "GLYPHFALL_TEST_RAND=" + std::to_string(value)});
        std::string output = read_until_started(run.master);
        ASSERT_EQ(write(run.master, "\003", 1), 1);
        output += read_for(run.master, milliseconds(3000), true);
        const int status = wait_for_exit(run.pid, milliseconds(3000));
        close(run.master);

        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string prefix = setup_bytes + "\033c";
        ASSERT_EQ(output.compare(0, prefix.size(), prefix), 0) << output;
        ASSERT_EQ(output.back(), '\n');
        const std::string line = output.substr(prefix.size(), output.size() - prefix.size() - 1);
        EXPECT_TRUE(is_farewell_line(line)) << line;
        lines.insert(line);
    }
    EXPECT_EQ(lines.size(), 9U);
}

TEST(Lifecycle, WithoutControllingTerminalExitsOneAndWritesNothing)
{
    int output_pipe[2];
    ASSERT_EQ(pipe(output_pipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(output_pipe[1], STDOUT_FILENO);
        dup2(output_pipe[1], STDERR_FILENO);
        close(output_pipe[0]);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(output_pipe[1]);
    const std::string output = read_for(output_pipe[0], milliseconds(3000), true);
    close(output_pipe[0]);
    const int status = wait_for_exit(pid, milliseconds(3000));
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, "");
}

}  // namespace
