// The program as a user runs it: started in a pseudo-terminal, animating,
// resized, stalled and redirected, ended by Ctrl-C with a terminal reset and
// a farewell line; and started without a controlling terminal.
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "glyphfall.h"
#include "terminal.h"

namespace {

using std::chrono::milliseconds;

const std::string program = GLYPHFALL_PROGRAM;

// The command that starts the program with these arguments, under the tool
// named by GLYPHFALL_LAUNCHER (words split at spaces) when that is set.
std::vector<std::string> program_command(std::initializer_list<std::string> args = {})
{
    std::vector<std::string> command;
    const char *const launcher = std::getenv("GLYPHFALL_LAUNCHER");
    std::istringstream words(launcher != nullptr ? launcher : "");
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
    command.push_back(program);
    command.insert(command.end(), args);
    return command;
}
const std::string setup_bytes = "\033[?25l\033[1;32;40m\033[2J";
// The interrupt exit's bytes before the farewell line: a full reset, then
// the cursor shown again.
const std::string exit_bytes = "\033c\033[?25h";
const std::string glyph_set = glyphs;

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

struct Position {
    int row, col;
};

// Checks that the animation's output is made of nothing but whole sequences
// the program writes and single glyphs or blanks, and that every cursor
// position lies on a screen of the given size or on the row just below it.
// Returns a description of the first fault, or "" when there is none; adds
// the cursor positions, in order, to positions when given.
std::string animation_fault(const std::string &text, int rows, int cols,
                            std::vector<Position> *positions = nullptr)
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
                if (positions != nullptr) {
                    positions->push_back(Position{row, col});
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

// Checks the whole output of a run ended by Ctrl-C: the screen setup first,
// then whole ticks only, then the terminal reset, one farewell line and its
// newline, and nothing else. Returns a description of the first fault.
std::string ending_fault(const std::string &output, int rows, int cols)
{
    if (output.compare(0, setup_bytes.size(), setup_bytes) != 0) {
        return "no screen setup first";
    }
    const std::size_t reset = output.find("\033c");
    if (reset == std::string::npos || output.find("\033c", reset + 1) != std::string::npos) {
        return "not exactly one terminal reset";
    }
    const std::string fault = animation_fault(output.substr(0, reset), rows, cols);
    if (!fault.empty()) {
        return fault;
    }
    if (output.compare(reset, exit_bytes.size(), exit_bytes) != 0) {
        return "the reset is not followed by the show-cursor sequence";
    }
    const std::string farewell = output.substr(reset + exit_bytes.size());
    if (farewell.empty() || farewell.back() != '\n' ||
        !is_farewell_line(farewell.substr(0, farewell.size() - 1))) {
        return "no farewell line after the reset: " + farewell;
    }
    return "";
}

std::string before_reset(const std::string &output)
{
    return output.substr(0, output.find("\033c"));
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

bool exited_with(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// What the terminal shows after output: every cell blank or a glyph of the
// set on black, green or white and bold, at most one white head a column.
// Blank cells need a black background too unless lit_only is set. Returns
// the number of lit cells, and a description of the first fault.
std::pair<int, std::string> screen_fault(const std::string &output, int rows, int cols,
                                         bool lit_only = false)
{
    Screen screen(rows, cols);
    screen.feed(output);
    int lit = 0;
    for (int col = 1; col <= cols; ++col) {
        int heads = 0;
        for (int row = 1; row <= rows; ++row) {
            const Cell cell = screen.at(row, col);
            const std::string where = " at " + std::to_string(row) + "," + std::to_string(col);
            if (cell.glyph == ' ' && lit_only) {
                continue;
            }
            if (cell.background != black) {
                return {lit, "background not black" + where};
            }
            if (cell.glyph == ' ') {
                continue;
            }
            ++lit;
            if (glyph_set.find(cell.glyph) == std::string::npos) {
                return {lit, "not a glyph" + where};
            }
            if (cell.foreground == white && cell.bold) {
                ++heads;
            } else if (cell.foreground != green) {
                return {lit, "neither green nor a white head" + where};
            }
        }
        if (heads > 1) {
            return {lit, "two heads in column " + std::to_string(col)};
        }
    }
    return {lit, ""};
}

TEST(Lifecycle, AnimatesUntilCtrlCThenResetsAndSaysFarewell)
{
    const int rows = 12;
    const int cols = 40;
    const PtyProcess run = spawn_in_pty(rows, cols, program_command({"--help", "-n", "5"}));
    std::string output = read_until_started(run.master);
    output += read_for(run.master, milliseconds(600));
    const Ending ending = interrupt(run);
    output += ending.output;

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(output, rows, cols), "");
    const auto [lit, fault] = screen_fault(before_reset(output), rows, cols);
    EXPECT_EQ(fault, "");
    EXPECT_GT(lit, 0);

    Screen screen(rows, cols);
    screen.feed(before_reset(output));
    EXPECT_FALSE(screen.cursor_visible());
    screen.feed(output.substr(output.find("\033c")));
    EXPECT_TRUE(screen.cursor_visible());
    const Cell first = screen.at(1, 1);
    EXPECT_EQ(first.glyph, output[output.find("\033c") + exit_bytes.size()]);
    EXPECT_EQ(first.foreground, default_colour);
    EXPECT_EQ(first.background, default_colour);
    EXPECT_FALSE(first.bold);
}

// Environment that preloads the fixed rand() into the program. A sanitizer
// build is told not to insist on coming first among the libraries.
std::vector<std::string> fixed_rand_env(int value)
{
    const char *const asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" FIXED_RAND_LIBRARY, "GLYPHFALL_TEST_RAND=" + std::to_string(value),
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                ":verify_asan_link_order=0"};
}

// With rand() fixed at 20..28 no stream ever starts (a start needs a draw of
// 19 or less), and the farewell drawn is that value modulo nine.
TEST(Lifecycle, EveryFarewellLineCanBeChosen)
{
    std::set<std::string> lines;
    for (int value = 20; value <= 28; ++value) {
        SCOPED_TRACE("rand() = " + std::to_string(value));
        const PtyProcess run = spawn_in_pty(4, 10, {program}, fixed_rand_env(value));
        std::string output = read_until_started(run.master);
        const Ending ending = interrupt(run);
        output += ending.output;

        EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
        const std::string prefix = setup_bytes + exit_bytes;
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
    EXPECT_TRUE(exited_with(status, 1)) << "wait status " << status;
    EXPECT_EQ(output, "");
}

// 200 window changes in two seconds, through every degenerate size and a
// very large one, then back to 24x80: the program keeps up, draws only
// inside the last window once it has started afresh, and ends cleanly.
TEST(Lifecycle, ResizeStormEndsCleanlyInTheLastWindow)
{
    const Position sizes[] = {{30, 100}, {0, 0}, {0, 60},     {25, 0},  {1, 1}, {1, 120},
                              {40, 1},   {7, 9}, {500, 1000}, {24, 80}, {0, 1}, {1, 0}};
    const PtyProcess run = spawn_in_pty(24, 80, program_command());
    std::string output = read_until_started(run.master);
    for (int change = 0; change < 200; ++change) {
        const Position &size = sizes[change % (sizeof sizes / sizeof sizes[0])];
        resize_terminal(run.master, size.row, size.col);
        output += read_for(run.master, milliseconds(10));
    }
    resize_terminal(run.master, 24, 80);
    output += read_for(run.master, milliseconds(500));
    const Ending ending = interrupt(run);
    output += ending.output;

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(output, 500, 1000), "");
    const std::size_t last_setup = output.rfind(setup_bytes);
    ASSERT_GT(last_setup, 0U);
    const std::string last_window = before_reset(output.substr(last_setup));
    EXPECT_EQ(animation_fault(last_window, 24, 80), "");
    const auto [lit, fault] = screen_fault(last_window, 24, 80);
    EXPECT_EQ(fault, "");
    EXPECT_GT(lit, 0);
}

// A SIGWINCH with the size unchanged still clears the screen and drops
// every stream: after it, each column is first written by a new head on
// row 1.
TEST(Lifecycle, WindowChangeWithoutNewSizeStartsAfresh)
{
    const PtyProcess run = spawn_in_pty(10, 30, program_command());
    std::string output = read_until_started(run.master);
    output += read_for(run.master, milliseconds(800));
    kill(run.pid, SIGWINCH);
    output += read_for(run.master, milliseconds(400));
    const Ending ending = interrupt(run);
    output += ending.output;

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(output, 10, 30), "");
    const std::size_t again = output.find(setup_bytes, setup_bytes.size());
    ASSERT_NE(again, std::string::npos);
    EXPECT_EQ(output.find(setup_bytes, again + 1), std::string::npos);
    EXPECT_GT(screen_fault(output.substr(0, again), 10, 30).first, 0);
    const std::string fresh = output.substr(again);
    EXPECT_EQ(screen_fault(fresh.substr(0, setup_bytes.size()), 10, 30).first, 0);

    std::vector<Position> positions;
    EXPECT_EQ(animation_fault(before_reset(fresh), 10, 30, &positions), "");
    std::set<int> seen;
    for (const Position &at : positions) {
        if (seen.insert(at.col).second) {
            EXPECT_EQ(at.row, 1) << "column " << at.col;
        }
    }
    EXPECT_FALSE(seen.empty());
}

// A reader that stops for two seconds blocks the program in its write; it
// goes on when reading resumes, and a Ctrl-C typed during a stall ends it
// once the output drains, never in the middle of a tick.
TEST(Lifecycle, StalledReaderBlocksTheProgramWhichThenGoesOn)
{
    const PtyProcess run = spawn_in_pty(100, 300, program_command());
    std::string output = read_until_started(run.master);
    output += read_for(run.master, milliseconds(300));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    output += read_for(run.master, milliseconds(300));
    const std::size_t after_first_stall = output.size();
    output += read_for(run.master, milliseconds(300));
    EXPECT_GT(output.size(), after_first_stall) << "no output after the stall";
    EXPECT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << "ended during the stall";

    ASSERT_EQ(write(run.master, "\003", 1), 1);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Ending ending = interrupt(run);
    output += ending.output;

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(output, 100, 300), "");
}

struct Destination {
    const char *name;
    std::function<void(int pipe_in)> redirect;  // puts standard output there
};

// Standard output away from the terminal: the size still comes from the
// terminal, nothing reaches the terminal, the program idles between ticks
// instead of spinning, and Ctrl-C still ends it with status 0.
TEST(Lifecycle, OutputElsewhereKeepsRunningAtTheTerminalSize)
{
    const auto to_file = [](const char *path) {
        return [path](int) {
            const int fd = open(path, O_WRONLY);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        };
    };
    const Destination destinations[] = {
        {"pipe", [](int pipe_in) { dup2(pipe_in, STDOUT_FILENO); }},
        {"/dev/null", to_file("/dev/null")},
        {"closed", [](int) { close(STDOUT_FILENO); }},
        {"/dev/full", to_file("/dev/full")},
    };
    for (const Destination &destination : destinations) {
        SCOPED_TRACE(destination.name);
        int output_pipe[2];
        ASSERT_EQ(pipe(output_pipe), 0);
        const auto started = std::chrono::steady_clock::now();
        const PtyProcess run = spawn_in_pty(7, 33, program_command(), {}, [&] {
            destination.redirect(output_pipe[1]);
            close(output_pipe[0]);
            close(output_pipe[1]);
        });
        close(output_pipe[1]);
        const std::string on_terminal = read_for(run.master, milliseconds(1000));
        EXPECT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << "ended early";
        const Ending ending = interrupt(run);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string piped = read_for(output_pipe[0], milliseconds(1000), true);
        close(output_pipe[0]);

        EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
        EXPECT_EQ(on_terminal + ending.output, "");
        EXPECT_LT(ending.cpu_seconds, elapsed / 2) << "busy for most of the run";
        if (std::string(destination.name) == "pipe") {
            EXPECT_EQ(ending_fault(piped, 7, 33), "");
            EXPECT_GT(screen_fault(before_reset(piped), 7, 33).first, 0);
        }
    }
}

// Runs a tmux command on the tests' own server and returns what it printed.
std::string tmux(const std::string &socket, const std::string &command)
{
    std::string output;
    FILE *const pipe = popen(("tmux -L " + socket + " -f /dev/null " + command).c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

// A pane capture with attributes, laid out as a terminal would show it.
std::string as_terminal_output(const std::string &capture)
{
    std::string bytes;
    for (const char c : capture) {
        bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return bytes;
}

// In a real multiplexer: the pane shows green glyphs with white heads, a
// resize of the window starts the rain afresh inside the new size, and
// Ctrl-C ends the program with status 0 and its farewell on the pane. A
// capture leaves out the colours of blank cells at the ends of lines, so
// only the lit cells are looked at.
TEST(Multiplexer, RainsInATmuxPaneFollowsItsSizeAndEndsOnCtrlC)
{
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    }
    const std::string socket = "glyphfall-test-" + std::to_string(getpid());
    const std::string raw_log = testing::TempDir() + socket + ".log";
    std::remove(raw_log.c_str());
    tmux(socket, "new-session -d -s rain -x 50 -y 14 \"sh -c 'trap : INT; " + program +
                     "; echo status=$?; sleep 60'\"");
    tmux(socket, "pipe-pane -t rain -o 'cat >> " + raw_log + "'");
    std::this_thread::sleep_for(milliseconds(800));

    const auto expect_rain_in_pane = [&socket](int rows, int cols) {
        const std::string capture = tmux(socket, "capture-pane -e -N -p -t rain");
        const auto [lit, fault] = screen_fault(as_terminal_output(capture), rows, cols, true);
        EXPECT_EQ(fault, "") << rows << "x" << cols;
        EXPECT_GT(lit, 0) << rows << "x" << cols;
    };
    expect_rain_in_pane(14, 50);

    tmux(socket, "resize-window -t rain -x 40 -y 10");
    std::this_thread::sleep_for(milliseconds(800));
    expect_rain_in_pane(10, 40);

    tmux(socket, "send-keys -t rain C-c");
    std::this_thread::sleep_for(milliseconds(500));
    const std::string pane = tmux(socket, "capture-pane -J -p -t rain");
    tmux(socket, "kill-server");

    std::ifstream log(raw_log, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    std::remove(raw_log.c_str());
    const std::size_t last_setup = raw.rfind(setup_bytes);
    ASSERT_NE(last_setup, std::string::npos) << "the resize did not start afresh";
    EXPECT_EQ(animation_fault(before_reset(raw.substr(last_setup)), 10, 40), "");

    const std::size_t status_at = pane.find("status=0");
    ASSERT_NE(status_at, std::string::npos) << pane;
    const std::size_t line_start = pane.rfind('\n', status_at - 2);
    const std::string farewell = pane.substr(line_start + 1, status_at - line_start - 2);
    EXPECT_TRUE(is_farewell_line(farewell)) << farewell;
}

}  // namespace
