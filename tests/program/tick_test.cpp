// What each tick draws and writes, and the signals that arrive in the middle
// of one: resizes, Ctrl-C and the ends from outside wait for its flush.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "cases.h"
#include "files.h"
#include "judges.h"
#include "program.h"
#include "sequences.h"
#include "terminal.h"
#include "waits.h"

namespace {

using std::chrono::milliseconds;

struct GlyphDraw : Named {
    int value;   // what every rand() returns; below 20 modulo 100, so streams start
    char glyph;  // the glyph at value % 94
};

class TickGlyphs : public ::testing::TestWithParam<GlyphDraw> {};

// With rand() fixed, every cell drawn shows glyphs[value % 94]: the first
// glyph, the last punctuation mark, and one chosen by a draw near RAND_MAX.
TEST_P(TickGlyphs, DrawFromTheWholeSet)
{
    const GlyphDraw &draw = GetParam();
    const int rows = 6;
    const int cols = 8;
    ProgramRun run(rows, cols, program_command(),
                   preloaded({"GLYPHFALL_SHIM_RAND=" + std::to_string(draw.value)}));
    ASSERT_TRUE(run.read_until_started());
    ASSERT_TRUE(run.read_until(
        [](const std::string &seen) { return screen_fault(seen, rows, cols).first >= cols; },
        "a glyph in every column"));
    const Ending ending = run.interrupt();
    const std::string &output = run.output;

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(output, rows, cols), "");
    Screen screen(rows, cols);
    screen.feed(before_reset(output));
    for (int row = 1; row <= rows; ++row) {
        for (int col = 1; col <= cols; ++col) {
            const char shown = screen.at(row, col).glyph;
            EXPECT_TRUE(shown == ' ' || shown == draw.glyph)
                << "'" << shown << "' at " << row << "," << col;
        }
    }
    const std::size_t reset = output.find(expected::exit_reset);
    ASSERT_NE(reset, std::string::npos);
    EXPECT_EQ(output.substr(reset + expected::exit_reset.size()),
              std::string(expected::farewells[draw.value % 9]) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Draws, TickGlyphs,
                         ::testing::Values(GlyphDraw{{"FirstGlyph"}, 1410, '0'},
                                           GlyphDraw{{"LastPunctuationMark"}, 1315, '\\'},
                                           GlyphDraw{{"NearRandMax"}, 2147483610, 'U'}),
                         case_name);

struct Size : Named {
    int rows, cols;
};

class TickWithNoRoom : public ::testing::TestWithParam<Size> {};

// With no room to draw the ticks have nothing to write, yet the first one
// still sends the screen setup while the program runs.
TEST_P(TickWithNoRoom, FirstFlushesTheSetup)
{
    const Size &size = GetParam();
    ProgramRun run(size.rows, size.cols, program_command());
    ASSERT_TRUE(run.read_until_started());
    EXPECT_TRUE(run.running()) << "the setup came only with the exit";
    const Ending ending = run.interrupt();

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(run.output, size.rows, size.cols), "");
    EXPECT_EQ(before_reset(run.output), expected::setup);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TickWithNoRoom,
                         ::testing::Values(Size{{"NoRows"}, 0, 40}, Size{{"NoColumns"}, 20, 0},
                                           Size{{"Neither"}, 0, 0}),
                         case_name);

// Why strace cannot be used to trace the program here, or "" when it can.
// Tracing may be forbidden even where strace is installed (a container
// without ptrace), so it is tried on a harmless command first.
std::string why_no_strace()
{
    if (strace_program.empty()) {
        return why_left_out("GLYPHFALL_TEST_STRACE");
    }
    if (std::system(
            (shell_quoted(strace_program) + " -o /dev/null true >/dev/null 2>&1").c_str()) != 0) {
        return "strace cannot trace here: 'strace -o /dev/null true' fails";
    }
    return "";
}

class TickWrites : public ::testing::TestWithParam<Size> {};

// Under strace, every tick of a large window leaves in at most one write,
// even ticks that repaint many thousands of cells: with rand() fixed at 18
// every column starts on the first tick, and each advance repaints the
// whole trail of every column.
TEST_P(TickWrites, EachLeavesInOneWrite)
{
    const std::string no_strace = why_no_strace();
    if (!no_strace.empty()) {
        GTEST_SKIP() << no_strace;
    }
    const Size &size = GetParam();
    const std::string trace = fresh_path(".trace");
    std::vector<std::string> command = {
        strace_program, "-o", trace, "-e", "trace=write", "-e", "signal=SIGALRM,SIGINT", "-s", "0"};
    // LeakSanitizer cannot work under a tracer, so a sanitizer build leaves
    // leaks to the other runs.
    for (std::string setting : preloaded({"GLYPHFALL_SHIM_RAND=18"})) {
        if (starts_with(setting, "ASAN_OPTIONS=")) {
            setting += ":detect_leaks=0";
        }
        command.insert(command.end(), {"-E", setting});
    }
    const std::vector<std::string> started = program_command();
    command.insert(command.end(), started.begin(), started.end());
    ProgramRun run(size.rows, size.cols, command);
    ASSERT_TRUE(run.read_until_started());
    ASSERT_TRUE(run.read_until([](const std::string &seen) { return seen.size() >= 4000000; },
                               "4 MB of rain", std::chrono::seconds(30)));
    const Ending ending = run.interrupt();
    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(run.output, size.rows, size.cols), "");

    // Writes of the program between two signal deliveries, and the largest
    // write of the run.
    std::size_t writes_since_signal = 0;
    std::size_t most_writes = 0;
    long long largest = 0;
    for (const std::string &line : read_lines(trace)) {
        if (starts_with(line, "--- SIG")) {
            writes_since_signal = 0;
        } else if (starts_with(line, "write(1,")) {
            ++writes_since_signal;
            most_writes = std::max(most_writes, writes_since_signal);
            largest = std::max(largest, std::stoll(line.substr(line.rfind('=') + 1)));
        }
    }
    std::remove(trace.c_str());
    EXPECT_EQ(most_writes, 1U) << "a tick left in several writes";
    EXPECT_GT(largest, 65536) << "no tick was large enough to tell";
}

INSTANTIATE_TEST_SUITE_P(Windows, TickWrites,
                         ::testing::Values(Size{{"Rows100Columns300"}, 100, 300},
                                           Size{{"Rows150Columns500"}, 150, 500}),
                         case_name);

// Each resize and the Ctrl-C arrive in the middle of a tick: the shim stops
// the program inside one of the tick's draws, the signal is made pending,
// and the program goes on. The setup and the farewell wait until the tick
// has flushed: no draw lies between the last flush and either of them but
// the farewell's own. Ticks slowed past 8 ms would not do: SIGALRM would
// then be pending whenever a tick ends, and it is delivered before SIGWINCH.
TEST(Tick, ResizesAndCtrlCDuringATickWaitForItsEnd)
{
    const ShimLog log;
    ProgramRun run(8, 12, program_command(),
                   preloaded({log.setting(), "GLYPHFALL_SHIM_STOP_AT=300,600,900,1200"}));
    ASSERT_TRUE(run.read_until_started());
    const Position sizes[] = {{9, 14}, {8, 12}, {10, 16}};
    for (const Position &size : sizes) {
        ASSERT_TRUE(wait_until_stopped(run.pid()));
        resize_terminal(run.master(), size.row, size.col);
        ASSERT_TRUE(wait_until_pending(run.pid(), SIGWINCH));
        kill(run.pid(), SIGCONT);
        run.read_for(milliseconds(20));
    }
    ASSERT_TRUE(wait_until_stopped(run.pid()));
    run.type("\003");
    ASSERT_TRUE(wait_until_pending(run.pid(), SIGINT));
    kill(run.pid(), SIGCONT);
    run.read_to_end();
    const int status = run.wait();

    EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status;
    EXPECT_EQ(ending_fault(run.output, 10, 16), "");
    // Each continue of those stops starts afresh too, before the resize.
    EXPECT_EQ(count_of(run.output, expected::setup), 7U);
    std::size_t draws_since_flush = 0;
    std::size_t setups = 0;
    bool farewell = false;
    for (const std::string &line : log.lines()) {
        if (starts_with(line, "rand")) {
            ++draws_since_flush;
        } else if (starts_with(line, "fflush")) {
            draws_since_flush = 0;
        } else if (starts_with(line, "ioctl TIOCGWINSZ")) {
            ++setups;
            EXPECT_EQ(draws_since_flush, 0U) << "setup " << setups << " began inside a tick";
        } else if (starts_with(line, "puts")) {
            farewell = true;
            EXPECT_EQ(draws_since_flush, 1U) << "the farewell began inside a tick";
        }
    }
    EXPECT_EQ(setups, 7U);
    EXPECT_TRUE(farewell);
}

class TickEndedFromOutside : public ::testing::TestWithParam<OutsideEnding> {};

// SIGTERM, SIGHUP and SIGQUIT that arrive in the middle of a tick end the
// program only once the tick has flushed: the shim stops it inside a draw
// and the signal is made pending, so the flush of the terminal given back
// must follow a tick's own flush with no draw between them. Whole ticks may
// come first: a timer signal raised during the stop is pending too, and the
// lower-numbered SIGALRM is delivered before SIGTERM. (A stop cannot be
// tested so: the continue that lets the program go on would discard a
// pending SIGTSTP.)
TEST_P(TickEndedFromOutside, WaitsForTheTicksFlush)
{
    const int signal = GetParam().signal;
    const ShimLog log;
    ProgramRun run(8, 12, program_command(),
                   preloaded({log.setting(), "GLYPHFALL_SHIM_STOP_AT=300"}), no_core_file);
    ASSERT_TRUE(run.read_until_started());
    ASSERT_TRUE(wait_until_stopped(run.pid()));
    kill(run.pid(), signal);
    ASSERT_TRUE(wait_until_pending(run.pid(), signal));
    kill(run.pid(), SIGCONT);
    run.read_to_end();
    const int status = run.wait();

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
    EXPECT_EQ(given_back_fault(run.output, 8, 12), "");
    std::vector<std::string> after_stop;
    long long draws = 0;
    for (const std::string &line : log.lines()) {
        draws += starts_with(line, "rand") ? 1 : 0;
        if (draws >= 300 && !starts_with(line, "sigaction")) {
            after_stop.push_back(line);
        }
    }
    ASSERT_GE(after_stop.size(), 2U) << "the tick never flushed";
    EXPECT_EQ(std::vector<std::string>(after_stop.end() - 2, after_stop.end()),
              std::vector<std::string>(2, "fflush stdout"))
        << "the terminal was given back inside a tick";
}

INSTANTIATE_TEST_SUITE_P(Signals, TickEndedFromOutside,
                         ::testing::Values(OutsideEnding{{"Sigterm"}, SIGTERM, false},
                                           OutsideEnding{{"Sighup"}, SIGHUP, false},
                                           OutsideEnding{{"Sigquit"}, SIGQUIT, false}),
                         case_name);

}  // namespace
