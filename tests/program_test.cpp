// The program as a user runs it, in pseudo-terminals, an interactive shell,
// tmux and GNU screen, with a preloaded shim to steer and record the C
// library calls that fix its pace and draws. One suite for each part of a
// run: StartUp, Tick, Resize, Output, Stop, Exit, and Multiplexer.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program.h"
#include "sequences.h"
#include "terminal.h"

namespace {

using std::chrono::milliseconds;

std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The lines of a shim log that start with prefix.
std::vector<std::string> lines_starting(const std::vector<std::string> &lines,
                                        const std::string &prefix)
{
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&prefix](const std::string &line) { return starts_with(line, prefix); });
    return found;
}

// The ticks a shim log has seen so far: one flush of standard output each.
std::size_t ticks_logged(const ShimLog &log)
{
    return lines_starting(log.lines(), "fflush stdout").size();
}

// Whether the shell finds the command.
bool installed(const std::string &command)
{
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// The programs that the optional tests drive, as the build found them: ""
// for a test left out when the build was configured (GLYPHFALL_TEST_TMUX,
// GLYPHFALL_TEST_SCREEN, GLYPHFALL_TEST_STRACE), which ctest then does not
// list either.
const std::string tmux_program = GLYPHFALL_TMUX;
const std::string screen_program = GLYPHFALL_SCREEN;
const std::string strace_program = GLYPHFALL_STRACE;

// Why a test that drives a program whose path is "" does not run.
std::string why_left_out(const std::string &option)
{
    return "left out when configured: " + option + " is OFF, or AUTO and the program was not found";
}

// Why a socket at path cannot be made, or "" when it can: its length is
// bounded, and TMPDIR may be long.
std::string why_no_socket(const std::string &path)
{
    return path.size() < sizeof(sockaddr_un{}.sun_path)
               ? ""
               : "TMPDIR is too long for a socket's path: " + path;
}

// A GoogleTest parameter that names its own case.
struct Named {
    const char *name;  // the case's name in the test's full name
};

// Shows a case as its name where GoogleTest prints a parameter.
std::ostream &operator<<(std::ostream &os, const Named &named)
{
    return os << named.name;
}

// Names each case of a parameterised test after its parameter's name.
const auto case_name = [](const auto &info) { return std::string(info.param.name); };

// What a screen shows wrongly for a terminal given back: a cell on a
// background other than the default, or lit in another colour or in bold.
// Returns a description of the first such cell, or "".
std::string given_back_screen_fault(const Screen &screen, int rows, int cols)
{
    for (int row = 1; row <= rows; ++row) {
        for (int col = 1; col <= cols; ++col) {
            const Cell cell = screen.at(row, col);
            if (cell.background != default_colour ||
                (cell.glyph != ' ' && (cell.foreground != default_colour || cell.bold))) {
                return "cell " + std::to_string(row) + "," + std::to_string(col) + " '" +
                       cell.glyph + "' keeps the rain's colours";
            }
        }
    }
    return "";
}

// The text shown on every row of a screen, one line each.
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

// One letter for the state of process pid as /proc shows it ('T' when
// stopped), or '?' when there is no such process.
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= line.size() ? '?' : line[name_end + 2];
}

// Whether process pid is inside the write system call, as /proc shows it.
// Under an emulator /proc gives the number of the host's call, which this
// target does not know; there it is whether the process waits where a
// terminal's writer waits for room.
bool inside_write(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    if (emulated) {
        std::ifstream wchan(proc + "/wchan");
        std::string waiting;
        return std::getline(wchan, waiting) && waiting == "wait_woken";
    }
    std::ifstream call(proc + "/syscall");
    long number = -1;
    return static_cast<bool>(call >> number) && number == SYS_write;
}

// Keeps a core file from being written when the program ends by SIGQUIT.
void no_core_file()
{
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

// ---- StartUp: the order of the start, the seed, the masks, the pace. ----

struct StartTime : Named {
    long long seconds;  // what time() reports
    unsigned seed;      // what srand must get: the seconds modulo 2^31 - 1
};

class StartUp : public ::testing::TestWithParam<StartTime> {};

// The size is queried first, then the generator is seeded from the time,
// then the handlers are bound with every signal blocked and no flags (the
// animation's three, then those for a stop and the ends from outside),
// and the timer is started for a first tick after 8 ms and one every 8 ms.
// The seed follows the time past 2038 (2^31 seconds and on) on every target,
// 32-bit ones included.
TEST_P(StartUp, InOrderWithTheSeedTheMasksAndThePace)
{
    const StartTime &time = GetParam();
    const ShimLog log;
    ProgramRun run(
        6, 20, program_command(),
        preloaded({log.setting(), "GLYPHFALL_SHIM_TIME=" + std::to_string(time.seconds)}));
    ASSERT_TRUE(run.read_until_started());
    const Ending ending = run.interrupt();
    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;

    // The start-up ends where the first tick draws or flushes.
    std::vector<std::string> start;
    for (const std::string &line : log.lines()) {
        if (starts_with(line, "rand") || starts_with(line, "fflush")) {
            break;
        }
        start.push_back(line);
    }
    const std::vector<std::string> wanted = {
        "open /dev/tty " + std::to_string(O_RDONLY) + " ok",
        "open /dev/tty " + std::to_string(O_RDWR) + " ok",
        "ioctl TIOCGWINSZ 6x20",
        "time null",
        "srand " + std::to_string(time.seed),
        "sigaction " + std::to_string(SIGWINCH) + " full 0 null",
        "sigaction " + std::to_string(SIGALRM) + " full 0 null",
        "sigaction " + std::to_string(SIGINT) + " full 0 null",
        "sigaction " + std::to_string(SIGTSTP) + " full 0 null",
        "sigaction " + std::to_string(SIGTERM) + " full 0 null",
        "sigaction " + std::to_string(SIGHUP) + " full 0 null",
        "sigaction " + std::to_string(SIGQUIT) + " full 0 null",
        "setitimer " + std::to_string(ITIMER_REAL) + " 0.008000 0.008000 null",
    };
    EXPECT_EQ(start, wanted);
}

INSTANTIATE_TEST_SUITE_P(Times, StartUp,
                         ::testing::Values(StartTime{{"PastThirtyTwoBits"}, 4294979639LL, 12345U},
                                           StartTime{{"AtTheModulus"}, 2147483647LL, 0U},
                                           StartTime{{"PastTheModulus"}, 2147483648LL, 1U},
                                           StartTime{{"In2023"}, 1700000000LL, 1700000000U}),
                         case_name);

struct SignalCase : Named {
    int signal;  // the signal of the case
};

class StartUpIgnoring : public ::testing::TestWithParam<SignalCase> {};

// A signal that stops or ends the program from outside and was ignored at
// start, as nohup leaves SIGHUP and a shell without job control leaves
// SIGQUIT for a background job, stays ignored: it is not bound, and sent
// twice it changes nothing. The ticks go on, and Ctrl-C then ends the
// program with status 0 after nothing but its setup and whole ticks.
TEST_P(StartUpIgnoring, SignalStaysIgnored)
{
    const int signal = GetParam().signal;
    const ShimLog log;
    ProgramRun run(8, 20, program_command(), preloaded({log.setting()}), [signal] {
        no_core_file();
        std::signal(signal, SIG_IGN);
    });
    ASSERT_TRUE(run.read_until_started());
    kill(run.pid(), signal);
    kill(run.pid(), signal);
    const std::size_t ticks = ticks_logged(log);
    ASSERT_TRUE(eventually([&] { return ticks_logged(log) >= ticks + 25; }, "25 more ticks"));
    EXPECT_TRUE(run.running());
    const Ending ending = run.interrupt();
    const std::vector<std::string> lines = log.lines();

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(run.output, 8, 20), "");
    EXPECT_EQ(count_of(run.output, expected::setup), 1U);
    EXPECT_EQ(lines_starting(lines, "sigaction " + std::to_string(signal) + " "),
              std::vector<std::string>{});
    EXPECT_EQ(lines_starting(lines, "sigaction " + std::to_string(SIGINT) + " ").size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Signals, StartUpIgnoring,
                         ::testing::Values(SignalCase{{"Sigtstp"}, SIGTSTP},
                                           SignalCase{{"Sigterm"}, SIGTERM},
                                           SignalCase{{"Sighup"}, SIGHUP},
                                           SignalCase{{"Sigquit"}, SIGQUIT}),
                         case_name);

// ---- Tick: what each tick draws and writes, and signals that meet it. ----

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
    EXPECT_EQ(count_of(run.output, expected::setup), 4U);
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
    EXPECT_EQ(setups, 4U);
    EXPECT_TRUE(farewell);
}

// An end from outside: a signal, or the terminal going away.
struct OutsideEnding : Named {
    int signal;    // the signal sent, and the one the program must end by
    bool hang_up;  // whether the terminal is closed instead of signalling
};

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

// ---- Resize: starting afresh at every new size. memcheck runs this suite. ----

// 200 window changes in two seconds, through every degenerate size and a
// very large one, then back to 24x80: the program keeps up, draws only
// inside the last window once it has started afresh, and ends cleanly.
TEST(Resize, StormEndsCleanlyInTheLastWindow)
{
    const Position sizes[] = {{30, 100}, {0, 0}, {0, 60},     {25, 0},  {1, 1}, {1, 120},
                              {40, 1},   {7, 9}, {500, 1000}, {24, 80}, {0, 1}, {1, 0}};
    ProgramRun run(24, 80, program_command());
    ASSERT_TRUE(run.read_until_started());
    for (int change = 0; change < 200; ++change) {
        const Position &size = sizes[change % (sizeof sizes / sizeof sizes[0])];
        resize_terminal(run.master(), size.row, size.col);
        run.read_for(milliseconds(10));
    }
    resize_terminal(run.master(), 24, 80);
    // The last changes were to narrow or low windows, so rain below row 2
    // and right of column 9 comes from the final 24x80 one.
    ASSERT_TRUE(run.read_until(
        [](const std::string &seen) {
            std::vector<Position> positions;
            animation_fault(seen.substr(seen.rfind(expected::setup)), 500, 1000, &positions);
            return std::any_of(positions.begin(), positions.end(),
                               [](const Position &at) { return at.row > 2 && at.col > 9; });
        },
        "rain in the last window"));
    const Ending ending = run.interrupt();
    const std::string &output = run.output;

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(output, 500, 1000), "");
    const std::size_t last_setup = output.rfind(expected::setup);
    ASSERT_GT(last_setup, 0U);
    const std::string last_window = before_reset(output.substr(last_setup));
    EXPECT_EQ(animation_fault(last_window, 24, 80), "");
    const auto [lit, fault] = screen_fault(last_window, 24, 80);
    EXPECT_EQ(fault, "");
    EXPECT_GT(lit, 0);
}

// A SIGWINCH with the size unchanged still clears the screen and drops
// every stream: right after it the screen is blank and black, and each
// column is first written by a new head on row 1.
TEST(Resize, WindowChangeWithoutNewSizeStartsAfresh)
{
    ProgramRun run(10, 30, program_command());
    ASSERT_TRUE(run.read_until_started());
    ASSERT_TRUE(run.read_until(
        [](const std::string &seen) { return screen_fault(seen, 10, 30).first >= 10; },
        "ten lit cells"));
    const std::size_t before_change = run.output.size();
    kill(run.pid(), SIGWINCH);
    ASSERT_TRUE(run.read_until(
        [before_change](const std::string &seen) {
            const std::size_t again = seen.find(expected::setup, before_change);
            std::vector<Position> positions;
            if (again == std::string::npos) {
                return false;
            }
            animation_fault(seen.substr(again), 10, 30, &positions);
            std::set<int> columns;
            for (const Position &at : positions) {
                columns.insert(at.col);
            }
            return columns.size() >= 5;
        },
        "fresh rain in five columns"));
    const Ending ending = run.interrupt();
    const std::string &output = run.output;

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(output, 10, 30), "");
    const std::size_t again = output.find(expected::setup, expected::setup.size());
    ASSERT_NE(again, std::string::npos);
    EXPECT_EQ(output.find(expected::setup, again + 1), std::string::npos);
    EXPECT_GT(screen_fault(output.substr(0, again), 10, 30).first, 0);
    const auto [lit_after_setup, blank_fault] =
        screen_fault(output.substr(0, again + expected::setup.size()), 10, 30);
    EXPECT_EQ(lit_after_setup, 0) << "the rain so far is not erased";
    EXPECT_EQ(blank_fault, "");

    std::vector<Position> positions;
    EXPECT_EQ(animation_fault(before_reset(output.substr(again)), 10, 30, &positions), "");
    std::set<int> seen;
    for (const Position &at : positions) {
        if (seen.insert(at.col).second) {
            EXPECT_EQ(at.row, 1) << "column " << at.col;
        }
    }
    EXPECT_FALSE(seen.empty());
}

// ---- Output: a reader that stalls, and output away from the terminal. ----

// A reader that stops blocks the program in its write: all through a stall
// it sits in write(2) with the timer's signal waiting, and once reading
// resumes the ticks go on. A single Ctrl-C typed during a stall ends it
// with status 0 once the output drains, after a whole tick.
TEST(Output, StalledReaderBlocksTheProgramWhichThenGoesOn)
{
    const int rows = 100;
    const int cols = 300;
    ProgramRun run(rows, cols, program_command());
    ASSERT_TRUE(run.read_until_started());
    run.read_for(milliseconds(300));
    // Stalls: the terminal's buffer fills and the program's write waits.
    const auto stall = [&run](const std::string &when) {
        ASSERT_TRUE(eventually([&run] { return inside_write(run.pid()); },
                               "the program blocked in write " + when));
        // qemu-user takes the host's signals itself and holds them for the
        // program, so there a waiting tick shows in no pending set.
        if (!emulated) {
            ASSERT_TRUE(wait_until_pending(run.pid(), SIGALRM));
        }
        std::this_thread::sleep_for(milliseconds(1000));
        EXPECT_TRUE(inside_write(run.pid())) << "the write did not stay blocked " << when;
        EXPECT_TRUE(run.running()) << "ended during the stall " << when;
    };
    stall("in the first stall");
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t after_first_stall = run.output.size();
    // Several ticks' worth of rain comes after the stall.
    ASSERT_TRUE(run.read_until(
        [after_first_stall](const std::string &seen) {
            return seen.size() > after_first_stall + 200000;
        },
        "rain after the stall"));
    EXPECT_TRUE(run.running()) << "ended after the stall";

    stall("before Ctrl-C");
    ASSERT_FALSE(HasFatalFailure());
    run.type("\003");
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_TRUE(run.running()) << "ended inside a blocked write";
    run.read_to_end(std::chrono::seconds(10));
    const int status = run.wait();

    EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status;
    EXPECT_EQ(ending_fault(run.output, rows, cols), "");
}

struct Destination : Named {
    std::function<void(int pipe_in)> redirect;  // puts standard output there
};

class OutputElsewhere : public ::testing::TestWithParam<Destination> {};

// Standard output away from the terminal: the size still comes from the
// terminal, nothing reaches the terminal, the ticks keep coming (the count
// of flushes rises second after second, even where every write fails), the
// program idles between ticks instead of spinning, and Ctrl-C still ends it
// with status 0.
TEST_P(OutputElsewhere, KeepsTickingAtTheTerminalSize)
{
    const Destination &destination = GetParam();
    const ShimLog log;
    int output_pipe[2];
    ASSERT_EQ(pipe(output_pipe), 0);
    const auto started = std::chrono::steady_clock::now();
    ProgramRun run(7, 33, program_command(), preloaded({log.setting()}), [&] {
        destination.redirect(output_pipe[1]);
        close(output_pipe[0]);
        close(output_pipe[1]);
    });
    close(output_pipe[1]);
    std::size_t ticks = 0;
    for (int second = 1; second <= 2; ++second) {
        const std::size_t before = ticks;
        ASSERT_TRUE(eventually(
            [&] {
                ticks = ticks_logged(log);
                return ticks >= before + 50;
            },
            "50 more ticks in second " + std::to_string(second)));
    }
    run.read_for(milliseconds(200));
    EXPECT_TRUE(run.running()) << "ended early";
    const Ending ending = run.interrupt();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string piped = read_for(output_pipe[0], milliseconds(1000), true);
    close(output_pipe[0]);
    const std::vector<std::string> lines = log.lines();

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(run.output, "");
    ASSERT_FALSE(lines_starting(lines, "ioctl TIOCGWINSZ").empty());
    EXPECT_EQ(lines_starting(lines, "ioctl TIOCGWINSZ").front(), "ioctl TIOCGWINSZ 7x33");
    EXPECT_LT(ending.cpu_seconds, elapsed / 2) << "busy for most of the run";
    if (std::string(destination.name) == "Pipe") {
        EXPECT_EQ(ending_fault(piped, 7, 33), "");
        EXPECT_GT(screen_fault(before_reset(piped), 7, 33).first, 0);
    }
}

// Opens path for writing as standard output.
void output_to(const char *path)
{
    const int fd = open(path, O_WRONLY);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, OutputElsewhere,
    ::testing::Values(Destination{{"Pipe"}, [](int pipe_in) { dup2(pipe_in, STDOUT_FILENO); }},
                      Destination{{"DevNull"}, [](int) { output_to("/dev/null"); }},
                      Destination{{"Closed"}, [](int) { close(STDOUT_FILENO); }},
                      Destination{{"DevFull"}, [](int) { output_to("/dev/full"); }}),
    case_name);

// ---- Stop: Ctrl-Z and fg in a shell with job control. ----

// An interactive bash in a pseudo-terminal of its own, with a plain prompt,
// which runs the program as a job of its own, as a user's shell does.
struct InteractiveShell {
    InteractiveShell(int rows, int cols)
        : rows(rows), cols(cols), shell(rows, cols, {"bash", "--norc", "--noprofile", "-i"},
                                        {"PS1=$ ", "HISTFILE=/dev/null", "TERM=xterm", "LC_ALL=C"})
    {
    }

    // Types keys and reads until text appears after where the output stood.
    bool type_until(const std::string &keys, const std::string &text)
    {
        const std::size_t from = shell.output.size();
        shell.type(keys);
        return shell.read_until(
            [from, &text](const std::string &seen) {
                return seen.find(text, from) != std::string::npos;
            },
            "\"" + text + "\" after typing \"" + keys + "\"");
    }

    // Starts the program at the prompt, in the foreground, and reads until
    // it rains.
    bool start_rain()
    {
        return type_until("", "$ ") && type_until(program_command_line() + "\r", expected::setup) &&
               wait_for_rain("rain after the start");
    }

    // Reads until rain has fallen since the last screen setup.
    bool wait_for_rain(const std::string &what)
    {
        return shell.read_until(
            [this](const std::string &seen) {
                const std::size_t setup = seen.rfind(expected::setup);
                return setup != std::string::npos &&
                       screen_fault(seen.substr(setup), rows, cols).first >= 10;
            },
            what);
    }

    // Kills the jobs it has named, which run in process groups of their own
    // that the end of the shell's run does not reach.
    ~InteractiveShell()
    {
        for (const pid_t job : jobs) {
            kill(job, SIGKILL);
        }
    }
    InteractiveShell(const InteractiveShell &) = delete;
    InteractiveShell &operator=(const InteractiveShell &) = delete;

    // The pid of the shell's only job, as `jobs -p` prints it; 0 when none.
    pid_t job()
    {
        // The arithmetic keeps the echo of the typed line from matching.
        if (!type_until("echo job-$((6 * 7)); jobs -p; echo listed-$((1 + 1))\r", "listed-2")) {
            return 0;
        }
        const std::string marker = "job-42";
        const std::size_t listed = shell.output.rfind(marker) + marker.size();
        const auto job =
            static_cast<pid_t>(std::strtol(shell.output.c_str() + listed, nullptr, 10));
        if (job > 0) {
            jobs.push_back(job);
        }
        return job;
    }

    // Whether `jobs` comes to list the job as stopped; bash may list it as
    // running until it has heard of the stop, so it asks a few times.
    bool lists_job_stopped()
    {
        for (int ask = 0; ask < 50; ++ask) {
            const std::size_t from = shell.output.size();
            if (!type_until("jobs; echo listed-$((1 + 1))\r", "listed-2")) {
                return false;
            }
            if (shell.output.find("Stopped", from) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        ADD_FAILURE() << "jobs never listed the job as stopped";
        return false;
    }

    // Ends the shell, once its job has ended.
    void leave()
    {
        shell.type("exit\r");
        shell.read_to_end(milliseconds(2000));
        shell.wait(milliseconds(2000));
    }

    int rows, cols;           // the terminal's size
    ProgramRun shell;         // bash, in the terminal
    std::vector<pid_t> jobs;  // the jobs named so far
};

// Fails the test unless the job stops, as /proc shows it.
void expect_stopped(pid_t job, const std::string &when)
{
    EXPECT_TRUE(eventually([job] { return process_state(job) == 'T'; }, "the job to stop " + when))
        << "state " << process_state(job);
}

// Ctrl-Z in an interactive shell: the terminal is given back (cursor shown,
// default colours) before the job stops, so the prompt and what is typed at
// it look as usual; `fg` continues the job, which starts afresh at the
// current size and rains exactly as at start. A second Ctrl-Z after `fg`
// does the same, and Ctrl-C then ends it with status 0 as always.
TEST(Stop, CtrlZGivesTheTerminalBackAndFgStartsAfresh)
{
    if (!installed("bash")) {
        GTEST_SKIP() << "bash is not installed";
    }
    const int rows = 12;
    const int cols = 60;
    InteractiveShell bash(rows, cols);
    const std::string &output = bash.shell.output;
    ASSERT_TRUE(bash.start_rain());

    for (int stop = 1; stop <= 2; ++stop) {
        SCOPED_TRACE("Ctrl-Z " + std::to_string(stop));
        const std::size_t setup = output.rfind(expected::setup);
        ASSERT_TRUE(bash.type_until("\032", "Stopped"));
        const std::size_t given_back = output.find(expected::give_back, setup);
        ASSERT_NE(given_back, std::string::npos) << "the terminal was not given back";
        EXPECT_EQ(
            given_back_fault(output.substr(setup, given_back - setup + expected::give_back.size()),
                             rows, cols),
            "");
        const pid_t job = bash.job();
        ASSERT_GT(job, 0);
        EXPECT_EQ(process_state(job), 'T') << "the job is not stopped";
        for (const char *const line : expected::farewells) {
            EXPECT_EQ(output.find(line), std::string::npos) << "a farewell on Ctrl-Z";
        }
        {
            Screen stopped(rows, cols);
            stopped.feed(output);
            EXPECT_TRUE(stopped.cursor_visible()) << "the cursor stays hidden while stopped";
            EXPECT_EQ(given_back_screen_fault(stopped, rows, cols), "");
            EXPECT_NE(screen_text(stopped, rows, cols).find("job-42"), std::string::npos)
                << screen_text(stopped, rows, cols);
        }

        ASSERT_TRUE(bash.type_until("fg\r", expected::setup));
        ASSERT_TRUE(bash.wait_for_rain("rain after fg"));
        EXPECT_NE(process_state(job), 'T') << "the job did not go on";
    }
    const std::size_t last_setup = output.rfind(expected::setup);
    ASSERT_TRUE(bash.type_until("\003", "$ "));
    ASSERT_TRUE(bash.type_until("echo status=$?\r", "status=0"));
    bash.leave();

    const std::size_t farewell_end =
        output.find('\n', output.find(expected::exit_reset, last_setup));
    ASSERT_NE(farewell_end, std::string::npos);
    EXPECT_EQ(ending_fault(output.substr(last_setup, farewell_end + 1 - last_setup), rows, cols),
              "");
}

// A job that is not in the foreground draws nothing: started with `&`, and
// continued with `bg` after a Ctrl-Z, it stops by SIGTTOU as a background
// job that writes to its terminal would (bash 5.2 reports it as Stopped); `fg` brings the rain back
// each time, and Ctrl-C then ends it with status 0.
TEST(Stop, InTheBackgroundItDrawsNothingUntilFg)
{
    if (!installed("bash")) {
        GTEST_SKIP() << "bash is not installed";
    }
    InteractiveShell bash(12, 60);
    const std::string &output = bash.shell.output;
    ASSERT_TRUE(bash.type_until("", "$ "));
    ASSERT_TRUE(bash.type_until(program_command_line() + " &\r", "$ "));
    const pid_t job = bash.job();
    ASSERT_GT(job, 0);
    expect_stopped(job, "started with &");
    ASSERT_TRUE(bash.lists_job_stopped());
    EXPECT_EQ(output.find(expected::setup), std::string::npos) << "drew in the background";

    ASSERT_TRUE(bash.type_until("fg\r", expected::setup));
    ASSERT_TRUE(bash.wait_for_rain("rain after the first fg"));
    ASSERT_TRUE(bash.type_until("\032", "Stopped"));
    const std::size_t given_back = output.rfind(expected::give_back);
    ASSERT_NE(given_back, std::string::npos);
    ASSERT_TRUE(bash.type_until("bg\r", "$ "));
    expect_stopped(job, "after bg");
    ASSERT_TRUE(bash.lists_job_stopped());
    EXPECT_EQ(output.find(expected::setup, given_back), std::string::npos)
        << "drew in the background after bg";
    EXPECT_EQ(count_of(output, expected::give_back), 1U);

    ASSERT_TRUE(bash.type_until("fg\r", expected::setup));
    ASSERT_TRUE(bash.wait_for_rain("rain after the second fg"));
    ASSERT_TRUE(bash.type_until("\003", "$ "));
    ASSERT_TRUE(bash.type_until("echo status=$?\r", "status=0"));
    bash.leave();
}

// `kill %1` on a stopped job, which sends SIGTERM and then SIGCONT, ends it
// without a byte (bash reports it at the next prompt): the command typed while it was stopped stays
// on the screen, as does everything else the shell showed.
TEST(Stop, KillOfTheStoppedJobLeavesTheShellsScreenAlone)
{
    if (!installed("bash")) {
        GTEST_SKIP() << "bash is not installed";
    }
    const int rows = 24;
    const int cols = 60;
    InteractiveShell bash(rows, cols);
    const std::string &output = bash.shell.output;
    ASSERT_TRUE(bash.start_rain());
    ASSERT_TRUE(bash.type_until("\032", "Stopped"));
    const pid_t job = bash.job();
    ASSERT_GT(job, 0);
    const std::size_t before_kill = output.size();
    ASSERT_TRUE(bash.type_until("kill %1\r", "$ "));
    // Ended, whether bash has reaped it yet or not.
    ASSERT_TRUE(eventually(
        [job] {
            const char state = process_state(job);
            return state == '?' || state == 'Z';
        },
        "the job to end"));
    // bash tells of the end before the prompt after `kill %1` when the job
    // has ended by then, and otherwise before the next one.
    ASSERT_TRUE(bash.type_until("echo after-$((2 * 3))\r", "after-6"));
    const bool told = bash.shell.read_until(
        [before_kill](const std::string &seen) {
            return seen.find("Terminated", before_kill) != std::string::npos;
        },
        "bash to tell that the job was terminated");
    bash.leave();
    Screen shown(rows, cols);
    shown.feed(output);
    const std::string text = screen_text(shown, rows, cols);
    ASSERT_TRUE(told) << text;

    const std::string after_kill = output.substr(before_kill);
    EXPECT_EQ(after_kill.find(expected::give_back), std::string::npos) << "gave back again";
    EXPECT_EQ(after_kill.find(expected::setup), std::string::npos) << "drew again";
    EXPECT_NE(text.find("job-42"), std::string::npos) << text;
    EXPECT_NE(text.find("after-6"), std::string::npos) << text;
}

// Where a job runs in its terminal's session.
enum class JobPlace {
    foreground,  // handed the terminal, as a shell runs a command
    background,  // left without it, as `command &` runs
    orphaned,    // in the background, and its parent gone: no shell could continue it
};

// The program as a job of a silent parent that leads its terminal's session,
// as a shell with job control runs a command: in the foreground its stops
// are real, since a parent in the session could continue it, and the parent
// never takes the terminal back; the test continues it with SIGCONT, as
// `fg` would. The parent ends as the job does, by its status or its signal,
// except for an orphaned job, which it does not wait for.
class ShellJob {
public:
    ShellJob(int rows, int cols, JobPlace place = JobPlace::foreground,
             const std::function<void()> &before_exec = {})
        : place_(place), before_exec_(before_exec), job_pipe_(made_pipe()),
          run_(rows, cols, program_command(), {}, [this] { become_parent(); })
    {
        close(job_pipe_[1]);
        if (::read(job_pipe_[0], &job_, sizeof job_) != static_cast<ssize_t>(sizeof job_)) {
            ADD_FAILURE() << "the parent did not start the job";
            job_ = -1;
        }
        close(job_pipe_[0]);
    }
    ~ShellJob()
    {
        if (job_ > 0) {
            kill(job_, SIGKILL);
        }
    }
    ShellJob(const ShellJob &) = delete;
    ShellJob &operator=(const ShellJob &) = delete;

    pid_t job() const { return job_; }
    ProgramRun &run() { return run_; }

private:
    // In the terminal's session leader: starts the job in a process group of
    // its own, hands it the terminal when it is to be in the foreground, and
    // waits for it to end; the job goes on to run the program once the
    // parent is ready.
    void become_parent()
    {
        int go[2];
        if (pipe(go) != 0) {
            _exit(126);
        }
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            close(go[1]);
            if (place_ == JobPlace::orphaned && become_orphan() != 0) {
                _exit(0);
            }
            char ready = 0;
            if (::read(go[0], &ready, 1) != 1) {
                _exit(126);
            }
            close(go[0]);
            close(job_pipe_[1]);
            if (before_exec_) {
                before_exec_();
            }
            return;
        }
        setpgid(job, job);
        if (place_ == JobPlace::foreground) {
            tcsetpgrp(STDIN_FILENO, job);
        }
        if (write(go[1], "g", 1) != 1 ||
            (place_ != JobPlace::orphaned &&
             write(job_pipe_[1], &job, sizeof job) != static_cast<ssize_t>(sizeof job))) {
            _exit(126);
        }
        no_core_file();
        for (;;) {
            int status = 0;
            if (waitpid(job, &status, WUNTRACED) < 0) {
                // An orphaned job's parent has gone; the session stays led.
                pause();
            }
            if (place_ != JobPlace::orphaned && WIFEXITED(status)) {
                _exit(WEXITSTATUS(status));
            }
            if (WIFSIGNALED(status)) {
                std::signal(WTERMSIG(status), SIG_DFL);
                kill(getpid(), WTERMSIG(status));
                _exit(125);
            }
        }
    }

    // In the job: forks the process that runs the program, names it to the
    // test and returns its pid, in the parent that is to go; returns 0 in
    // that process once its parent has gone.
    pid_t become_orphan()
    {
        const pid_t parent = getpid();
        const pid_t orphan = fork();
        if (orphan != 0) {
            if (write(job_pipe_[1], &orphan, sizeof orphan) !=
                static_cast<ssize_t>(sizeof orphan)) {
                _exit(126);
            }
            return orphan;
        }
        while (getppid() == parent) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        return 0;
    }

    static std::array<int, 2> made_pipe()
    {
        std::array<int, 2> ends{-1, -1};
        EXPECT_EQ(pipe(ends.data()), 0);
        return ends;
    }

    JobPlace place_;                     // where the job runs
    std::function<void()> before_exec_;  // run in the job just before the program starts
    std::array<int, 2> job_pipe_;        // carries the program's pid to the test
    pid_t job_ = -1;                     // the program's pid
    ProgramRun run_;                     // the parent, in the terminal
};

struct BackgroundCase : Named {
    JobPlace place;       // where the program runs
    bool ignore_sigttou;  // whether it starts with SIGTTOU ignored
};

class StopInTheBackground : public ::testing::TestWithParam<BackgroundCase> {};

// In the background where it cannot stop to wait for the terminal, since
// SIGTTOU is ignored or no shell could continue its orphaned process group,
// the program writes nothing and exits with status 1 rather than linger
// unseen.
TEST_P(StopInTheBackground, ImpossibleEndsItWithoutAByte)
{
    const BackgroundCase &where = GetParam();
    ShellJob job(8, 20, where.place, [&where] {
        if (where.ignore_sigttou) {
            std::signal(SIGTTOU, SIG_IGN);
        }
    });
    ASSERT_GT(job.job(), 0);
    ASSERT_TRUE(eventually(
        [&job] {
            const char state = process_state(job.job());
            return state == '?' || state == 'Z';
        },
        "the program to end"));
    job.run().read_for(milliseconds(100));
    EXPECT_EQ(job.run().output, "");
    if (where.place != JobPlace::orphaned) {
        const int status = job.run().wait();
        EXPECT_TRUE(exited_with(status, 1)) << "wait status " << status;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, StopInTheBackground,
    ::testing::Values(BackgroundCase{{"SigttouIgnored"}, JobPlace::background, true},
                      BackgroundCase{{"Orphaned"}, JobPlace::orphaned, false}),
    case_name);

// A Ctrl-Z that comes while the program starts afresh after the last one
// waits until that start is done. The shim holds the size query of the
// restart, where a second SIGTSTP must stay pending: nothing of the program
// runs until the query is let go. The program leads a session of its own,
// so its stops are discarded and each Ctrl-Z restarts it at once.
TEST(Stop, CtrlZDuringTheRestartWaitsForItsEnd)
{
    const ShimLog log;
    const std::string release = fresh_path(".release");
    ProgramRun run(8, 12, program_command(),
                   preloaded({log.setting(), "GLYPHFALL_SHIM_HOLD_SIZE_QUERY=2",
                              "GLYPHFALL_SHIM_RELEASE=" + release}));
    ASSERT_TRUE(run.read_until_started());
    kill(run.pid(), SIGTSTP);
    const auto logged = [&log](const std::string &line) {
        const std::vector<std::string> lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const bool held = eventually([&] { return logged("ioctl TIOCGWINSZ held"); },
                                 "the restart's size query to be held");
    kill(run.pid(), SIGTSTP);
    const bool pending = held && wait_until_pending(run.pid(), SIGTSTP);
    std::ofstream(release).put('\n');
    ASSERT_TRUE(held && pending);
    ASSERT_TRUE(
        run.read_until([](const std::string &seen) { return count_of(seen, expected::setup) >= 3; },
                       "the start after the second Ctrl-Z"));
    const Ending ending = run.interrupt();
    std::vector<std::string> lines = log.lines();
    std::remove(release.c_str());

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    const auto held_at = std::find(lines.begin(), lines.end(), "ioctl TIOCGWINSZ held");
    ASSERT_NE(held_at, lines.end());
    EXPECT_EQ(*(held_at + 1), "ioctl TIOCGWINSZ released") << "ran while the restart was held";
    const std::string &output = run.output;
    EXPECT_EQ(session_fault(before_reset(output), 8, 12), "");
    EXPECT_EQ(count_of(output, expected::give_back), 2U);
    EXPECT_EQ(count_of(output, expected::setup), 3U);
    EXPECT_EQ(ending_fault(output.substr(output.rfind(expected::setup)), 8, 12), "");
}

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

// Ctrl-Z sent as fast as it can be for three seconds, with a resize now and
// then to windows of every awkward size, in a session where every stop is
// discarded: each gives the terminal back and starts afresh at once, none
// inside another, and the program keeps running. Ctrl-C then ends it with
// status 0 and the exact exit bytes. memcheck runs it too.
TEST(Stop, BurstOfCtrlZWithResizesKeepsItRunning)
{
    ProgramRun run(24, 80, program_command());
    ASSERT_TRUE(run.read_until_started());
    Sizes sizes(2026);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end && run.running()) {
        for (int sent = 0; sent < 200; ++sent) {
            kill(run.pid(), SIGTSTP);
        }
        const Position size = sizes.next();
        resize_terminal(run.master(), size.row, size.col);
        run.read_for(milliseconds(2));
    }
    resize_terminal(run.master(), 12, 40);
    ASSERT_TRUE(run.running()) << "ended in the burst";
    run.read_for(milliseconds(200));
    const Ending ending = run.interrupt();
    const std::string &output = run.output;

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_GT(count_of(output, expected::give_back), 10U);
    EXPECT_EQ(session_fault(before_reset(output), 30, 100), "");
    EXPECT_EQ(ending_fault(output.substr(output.rfind(expected::setup)), 12, 40), "");
}

// ---- Sequence: random sequences of the signals a user and a shell send. ----

struct Parent : Named {
    bool job;  // whether the program runs as a job whose stops are real
};

class Sequence : public ::testing::TestWithParam<Parent> {};

// Runs of seeded random sequences of resizes (to every awkward size),
// Ctrl-Z and continues, one at a time and in bursts, each run ended by one
// of SIGINT, SIGTERM, SIGHUP and SIGQUIT, first continued if it stopped.
// After every setup the output holds only setups, whole ticks and
// give-backs, nothing drawn after a give-back until the next setup; Ctrl-C
// ends it with status 0 after its reset and a farewell; the others end it by
// their own signal with the terminal given back last. The program either
// leads a session of its own, where its stops are discarded, or runs as a
// foreground job that really stops. A failure names its seed; set
// GLYPHFALL_SEQUENCE_SEED to it to replay the runs. memcheck runs them too.
TEST_P(Sequence, OfSignalsKeepsTheOutputWholeAndEndsExactly)
{
    const char *const replay = std::getenv("GLYPHFALL_SEQUENCE_SEED");
    const unsigned seed = replay != nullptr
                              ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10))
                              : std::random_device{}();
    SCOPED_TRACE("GLYPHFALL_SEQUENCE_SEED=" + std::to_string(seed) + " replays these runs");
    std::mt19937 draw(seed);
    Sizes sizes(seed);
    const int ends[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int session = 0; session < 3; ++session) {
        std::unique_ptr<ShellJob> job;
        std::unique_ptr<ProgramRun> own;
        if (GetParam().job) {
            job = std::make_unique<ShellJob>(24, 80);
        } else {
            own = std::make_unique<ProgramRun>(24, 80, program_command(),
                                               std::vector<std::string>{}, no_core_file);
        }
        ProgramRun &run = job ? job->run() : *own;
        const pid_t program = job ? job->job() : run.pid();
        ASSERT_GT(program, 0);
        ASSERT_TRUE(run.read_until_started());
        for (int event = 0; event < 30; ++event) {
            const unsigned kind = draw() % 3;
            const unsigned times = draw() % 4 == 0 ? 1 + draw() % 20 : 1;
            for (unsigned time = 0; time < times; ++time) {
                if (kind == 0) {
                    const Position size = sizes.next();
                    resize_terminal(run.master(), size.row, size.col);
                } else {
                    kill(program, kind == 1 ? SIGTSTP : SIGCONT);
                }
            }
            run.read_for(milliseconds(1 + draw() % 15));
        }
        // A continue sent just before a stop finds nothing to continue, so
        // the continues go on until the end has acted.
        const int end = ends[draw() % 4];
        kill(program, SIGCONT);
        kill(program, end);
        for (int tries = 0; tries < 100 && run.running(); ++tries) {
            run.read_for(milliseconds(20));
            kill(program, SIGCONT);
        }
        run.read_to_end();
        const int status = run.wait();
        const std::string output = without_emulator_notice(run.output);
        SCOPED_TRACE("run " + std::to_string(session + 1) + ", ended by signal " +
                     std::to_string(end));

        if (end == SIGINT) {
            EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status;
            const std::size_t reset = output.rfind(expected::exit_reset);
            ASSERT_NE(reset, std::string::npos);
            const std::string farewell = output.substr(reset + expected::exit_reset.size());
            EXPECT_TRUE(!farewell.empty() && farewell.back() == '\n' &&
                        is_farewell_line(farewell.substr(0, farewell.size() - 1)))
                << farewell;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end) << "wait status " << status;
            const std::size_t last = output.rfind(expected::give_back);
            EXPECT_TRUE(last != std::string::npos &&
                        last + expected::give_back.size() == output.size())
                << "the terminal is not given back last";
        }
        EXPECT_EQ(session_fault(before_reset(output), 30, 100), "");
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parents, Sequence,
                         ::testing::Values(Parent{{"OwnSession"}, false},
                                           Parent{{"ForegroundJob"}, true}),
                         case_name);

// ---- Exit: Ctrl-C and its farewell, the ends from outside, status 1. ----

// The whole session as a user sees it: rain keeps arriving until Ctrl-C,
// arguments change nothing, and Ctrl-C gives the terminal back with the
// cursor shown and the farewell in the default colours. memcheck runs it.
TEST(Exit, AnimatesUntilCtrlCThenResetsAndSaysFarewell)
{
    const int rows = 12;
    const int cols = 40;
    ProgramRun run(rows, cols, program_command({"--help", "-n", "5"}));
    ASSERT_TRUE(run.read_until_started());
    // Every tick flushes: the rain keeps arriving while the program runs.
    for (int burst = 0; burst < 4; ++burst) {
        const std::size_t seen = run.output.size();
        ASSERT_TRUE(run.read_until([seen](const std::string &now) { return now.size() > seen; },
                                   "rain " + std::to_string(burst + 1) + " while running"));
        run.read_for(milliseconds(150));
    }
    EXPECT_TRUE(run.running()) << "ended before Ctrl-C";
    const Ending ending = run.interrupt();
    const std::string &output = run.output;

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(ending_fault(output, rows, cols), "");
    const auto [lit, fault] = screen_fault(before_reset(output), rows, cols);
    EXPECT_EQ(fault, "");
    EXPECT_GT(lit, 0);

    Screen screen(rows, cols);
    screen.feed(before_reset(output));
    EXPECT_FALSE(screen.cursor_visible());
    const std::size_t reset = output.find(expected::exit_reset);
    ASSERT_NE(reset, std::string::npos);
    screen.feed(output.substr(reset));
    EXPECT_TRUE(screen.cursor_visible());
    const Cell first = screen.at(1, 1);
    EXPECT_EQ(first.glyph, output[reset + expected::exit_reset.size()]);
    EXPECT_EQ(first.foreground, default_colour);
    EXPECT_EQ(first.background, default_colour);
    EXPECT_FALSE(first.bold);
}

// The farewell is the run's last draw, right after the last tick: with the
// n-th draw returning 100 n + 29, no stream starts (29 >= 20), each tick of
// a 10-column screen draws 10 values, and every value leaves 9 over when
// divided by 10, so a count of ten would reach the table's null entry.
TEST(Exit, FarewellIsTheLastDrawOfTheRun)
{
    const int cols = 10;
    const ShimLog log;
    ProgramRun run(
        4, cols, program_command(),
        preloaded({log.setting(), "GLYPHFALL_SHIM_RAND=29", "GLYPHFALL_SHIM_RAND_STEP=100"}));
    ASSERT_TRUE(run.read_until_started());
    ASSERT_TRUE(eventually([&log] { return ticks_logged(log) >= 20; }, "twenty ticks"));
    const Ending ending = run.interrupt();

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    const std::vector<std::string> lines = log.lines();
    const std::size_t ticks = lines_starting(lines, "fflush").size();
    const std::vector<std::string> draws = lines_starting(lines, "rand");
    ASSERT_GE(ticks, 20U);
    EXPECT_EQ(draws.size(), ticks * cols + 1) << ticks << " ticks";
    ASSERT_GE(lines.size(), 2U);
    EXPECT_TRUE(starts_with(lines[lines.size() - 2], "rand")) << "the last draw is not last";
    EXPECT_TRUE(starts_with(lines.back(), "puts")) << lines.back();

    const long long last = std::stoll(draws.back().substr(5));
    EXPECT_EQ(last, 100LL * static_cast<long long>(draws.size() - 1) + 29);
    const std::string farewell = expected::farewells[last % 9];
    EXPECT_EQ(run.output, expected::setup + expected::exit_reset + farewell + "\n");
}

struct FarewellDraw : Named {
    int value;  // what every rand() returns: 20..28, so no stream starts
};

class ExitFarewell : public ::testing::TestWithParam<FarewellDraw> {};

// With rand() fixed at 20..28 no stream ever starts (a start needs a draw of
// 19 or less), and the farewell drawn is that value modulo nine: each of
// the nine lines can be chosen.
TEST_P(ExitFarewell, LineIsTheDrawModuloNine)
{
    const int value = GetParam().value;
    ProgramRun run(4, 10, program_command(),
                   preloaded({"GLYPHFALL_SHIM_RAND=" + std::to_string(value)}));
    ASSERT_TRUE(run.read_until_started());
    const Ending ending = run.interrupt();

    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(run.output,
              expected::setup + expected::exit_reset + expected::farewells[value % 9] + "\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, ExitFarewell,
                         ::testing::Values(FarewellDraw{{"Line1"}, 27}, FarewellDraw{{"Line2"}, 28},
                                           FarewellDraw{{"Line3"}, 20}, FarewellDraw{{"Line4"}, 21},
                                           FarewellDraw{{"Line5"}, 22}, FarewellDraw{{"Line6"}, 23},
                                           FarewellDraw{{"Line7"}, 24}, FarewellDraw{{"Line8"}, 25},
                                           FarewellDraw{{"Line9"}, 26}),
                         case_name);

class ExitFromOutside : public ::testing::TestWithParam<OutsideEnding> {};

// SIGTERM, SIGHUP and SIGQUIT sent from elsewhere, and the terminal going
// away: the program gives the terminal back after its last whole tick, says
// no farewell, and ends by that very signal, so that its parent sees why.
TEST_P(ExitFromOutside, BySameSignalWithTheTerminalGivenBack)
{
    const OutsideEnding &end = GetParam();
    const int rows = 10;
    const int cols = 30;
    ProgramRun run(rows, cols, program_command(), {}, no_core_file);
    ASSERT_TRUE(run.read_until_started());
    ASSERT_TRUE(run.read_until(
        [](const std::string &seen) { return screen_fault(seen, rows, cols).first >= 5; },
        "five lit cells"));
    if (end.hang_up) {
        run.hang_up();
    } else {
        kill(run.pid(), end.signal);
        run.read_to_end();
    }
    const int status = run.wait();

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal) << "wait status " << status;
    if (!end.hang_up) {
        EXPECT_EQ(given_back_fault(run.output, rows, cols), "");
        Screen screen(rows, cols);
        screen.feed(without_emulator_notice(run.output));
        EXPECT_TRUE(screen.cursor_visible());
        EXPECT_EQ(screen.cursor_row(), 1);
        EXPECT_EQ(screen.cursor_col(), 1);
        EXPECT_EQ(given_back_screen_fault(screen, rows, cols), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitFromOutside,
                         ::testing::Values(OutsideEnding{{"Sigterm"}, SIGTERM, false},
                                           OutsideEnding{{"Sighup"}, SIGHUP, false},
                                           OutsideEnding{{"Sigquit"}, SIGQUIT, false},
                                           OutsideEnding{{"TerminalClosed"}, SIGHUP, true}),
                         case_name);

struct WayOut : Named {
    int signal;           // the signal sent
    const char *written;  // what the program writes after its setup once it has acted
    bool goes_on;         // whether the program runs on, to be ended by Ctrl-C
    int ending_signal;    // the signal it ends by, or 0 when it exits with status 0
};

// What Ctrl-C writes with rand() fixed at 29: the third farewell line.
const std::string interrupted =
    expected::exit_reset + expected::farewells[29 % 9] + std::string("\n");
const std::string restarted = expected::give_back + expected::setup;

class ExitBytes : public ::testing::TestWithParam<WayOut> {};

// The bytes of each way out, with rand() fixed at 29 so that no stream
// starts. Ctrl-C resets the terminal fully; a stop and the ends from
// outside undo only what the rain changed. The program leads a session of
// its own, where a stop is discarded, so Ctrl-Z gives the terminal back and
// starts afresh at once.
TEST_P(ExitBytes, AreExactlyThoseOfTheWayOut)
{
    const WayOut &way = GetParam();
    ProgramRun run(5, 9, program_command(), preloaded({"GLYPHFALL_SHIM_RAND=29"}), no_core_file);
    ASSERT_TRUE(run.read_until_started());
    kill(run.pid(), way.signal);
    std::string wanted = expected::setup + way.written;
    ASSERT_TRUE(
        run.read_until([&wanted](const std::string &seen) { return seen.size() >= wanted.size(); },
                       "the bytes of the way out"));
    int status = -1;
    if (way.goes_on) {
        run.read_for(milliseconds(50));
        EXPECT_TRUE(run.running());
        status = run.interrupt().status;
        wanted += interrupted;
    } else {
        run.read_to_end();
        status = run.wait();
    }

    EXPECT_EQ(without_emulator_notice(run.output), wanted);
    if (way.ending_signal == 0) {
        EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status;
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.ending_signal)
            << "wait status " << status;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ExitBytes,
    ::testing::Values(WayOut{{"CtrlC"}, SIGINT, interrupted.c_str(), false, 0},
                      WayOut{{"CtrlZ"}, SIGTSTP, restarted.c_str(), true, 0},
                      WayOut{{"Sigterm"}, SIGTERM, expected::give_back.c_str(), false, SIGTERM},
                      WayOut{{"Sighup"}, SIGHUP, expected::give_back.c_str(), false, SIGHUP},
                      WayOut{{"Sigquit"}, SIGQUIT, expected::give_back.c_str(), false, SIGQUIT}),
    case_name);

TEST(Exit, WithoutControllingTerminalExitsOneAndWritesNothing)
{
    const std::vector<std::string> command = program_command();
    std::vector<char *> args;
    args.reserve(command.size() + 1);
    for (const std::string &word : command) {
        args.push_back(const_cast<char *>(word.c_str()));
    }
    args.push_back(nullptr);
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
        execv(args[0], args.data());
        _exit(127);
    }
    close(output_pipe[1]);
    const std::string output = read_for(output_pipe[0], milliseconds(3000), true);
    close(output_pipe[0]);
    const int status = wait_for_exit(pid, milliseconds(3000));
    EXPECT_TRUE(exited_with(status, 1)) << "wait status " << status;
    EXPECT_EQ(output, "");
}

struct FailedQuery : Named {
    int failing_query;  // the first size query that fails, counted from 1
};

class ExitOnFailedQuery : public ::testing::TestWithParam<FailedQuery> {};

// The terminal opens but will not tell its size: at start the program exits
// with status 1 before writing anything; on a resize it exits the same way
// with nothing after the ticks already flushed, the cursor left hidden.
TEST_P(ExitOnFailedQuery, WithStatusOne)
{
    const int failing_query = GetParam().failing_query;
    const ShimLog log;
    ProgramRun run(6, 20, program_command(),
                   preloaded({log.setting(),
                              "GLYPHFALL_SHIM_FAIL_SIZE_QUERY=" + std::to_string(failing_query)}));
    if (failing_query > 1) {
        ASSERT_TRUE(run.read_until_started());
        resize_terminal(run.master(), 7, 21);
    }
    run.read_to_end();
    const int status = run.wait();
    const std::string &output = run.output;

    EXPECT_TRUE(exited_with(status, 1)) << "wait status " << status;
    EXPECT_EQ(count_of(output, expected::setup), static_cast<std::size_t>(failing_query - 1));
    EXPECT_EQ(output.find("\033c"), std::string::npos);
    EXPECT_EQ(animation_fault(output, 6, 20), "");
    Screen screen(6, 20);
    screen.feed(output);
    EXPECT_EQ(screen.cursor_visible(), failing_query == 1);
    const std::vector<std::string> lines = log.lines();
    const std::vector<std::string> opens =
        lines_starting(lines, "open /dev/tty " + std::to_string(O_RDWR));
    ASSERT_EQ(opens.size(), static_cast<std::size_t>(failing_query));
    EXPECT_EQ(opens.back(), "open /dev/tty " + std::to_string(O_RDWR) + " ok");
    const std::vector<std::string> queries = lines_starting(lines, "ioctl TIOCGWINSZ");
    ASSERT_EQ(queries.size(), static_cast<std::size_t>(failing_query));
    EXPECT_EQ(queries.back(), "ioctl TIOCGWINSZ failed");
}

INSTANTIATE_TEST_SUITE_P(Moments, ExitOnFailedQuery,
                         ::testing::Values(FailedQuery{{"AtStart"}, 1},
                                           FailedQuery{{"OnAResize"}, 2}),
                         case_name);

// ---- Multiplexer: tmux and GNU screen. ----

// Runs a tmux command on the tests' own server and returns what it printed.
std::string tmux(const std::string &socket, const std::string &command)
{
    std::string output;
    FILE *const pipe = popen(
        (shell_quoted(tmux_program) + " -S " + shell_quoted(socket) + " -f /dev/null " + command)
            .c_str(),
        "r");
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

// A tmux server of the test's own, ended however the test leaves.
struct TmuxServer {
    std::string socket;  // the path of its socket in TMPDIR, for tmux -S
    ~TmuxServer() { tmux(socket, "kill-server"); }
};

// A pane capture with attributes, laid out as a terminal would show it.
std::string as_terminal_output(const std::string &capture)
{
    std::string bytes;
    for (const char c : capture) {
        bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return bytes;
}

std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// In a real multiplexer: the pane shows green glyphs with white heads and
// no cursor, a resize of the window starts the rain afresh inside the new
// size, and Ctrl-C ends the program with status 0, its farewell on the pane
// and the cursor shown again. A capture leaves out the colours of blank
// cells at the ends of lines, so only the lit cells are looked at. The
// pane's shell waits on a tmux channel until the pane's output is piped to
// the log, so that the log holds the first setup too.
TEST(Multiplexer, RainsInATmuxPaneFollowsItsSizeAndEndsOnCtrlC)
{
    if (tmux_program.empty()) {
        GTEST_SKIP() << why_left_out("GLYPHFALL_TEST_TMUX");
    }
    const TmuxServer server{fresh_short_path(".tmux")};
    const std::string &socket = server.socket;
    if (!why_no_socket(socket).empty()) {
        GTEST_SKIP() << why_no_socket(socket);
    }
    const std::string raw_log = fresh_path(".log");
    // The pane runs sh itself, not the user's shell, which may be none.
    tmux(socket, "new-session -d -s rain -x 50 -y 14 sh -c " +
                     shell_quoted(shell_quoted(tmux_program) + " -S " + shell_quoted(socket) +
                                  " wait-for piped; trap : INT; " + program_command_line() +
                                  "; echo status=$?; sleep 60"));
    tmux(socket, "pipe-pane -t rain -o " + shell_quoted("cat >> " + shell_quoted(raw_log)));
    tmux(socket, "wait-for -S piped");

    // Polls the pane until it shows rain of the given size without a fault.
    const auto wait_for_rain_in_pane = [&socket](int rows, int cols) {
        std::pair<int, std::string> judged{0, "nothing captured"};
        eventually(
            [&] {
                const std::string capture = tmux(socket, "capture-pane -e -N -p -t rain");
                judged = screen_fault(as_terminal_output(capture), rows, cols, true);
                return judged.second.empty() && judged.first > 0;
            },
            "rain in a " + std::to_string(rows) + "x" + std::to_string(cols) + " pane");
        EXPECT_EQ(judged.second, "") << rows << "x" << cols;
    };
    const auto cursor_flag = [&socket] {
        return tmux(socket, "display-message -p -t rain '#{cursor_flag}'");
    };
    wait_for_rain_in_pane(14, 50);
    EXPECT_EQ(cursor_flag(), "0\n") << "the cursor shows during the rain";

    tmux(socket, "resize-window -t rain -x 40 -y 10");
    ASSERT_TRUE(
        eventually([&raw_log] { return count_of(read_file(raw_log), expected::setup) >= 2; },
                   "the setup after the resize"));
    wait_for_rain_in_pane(10, 40);

    tmux(socket, "send-keys -t rain C-c");
    std::string pane;
    ASSERT_TRUE(eventually(
        [&] {
            pane = tmux(socket, "capture-pane -J -p -t rain");
            return pane.find("status=") != std::string::npos;
        },
        "the exit status on the pane"));
    EXPECT_EQ(cursor_flag(), "1\n") << "the cursor stays hidden after Ctrl-C";

    const std::string raw = read_file(raw_log);
    std::remove(raw_log.c_str());
    EXPECT_EQ(raw.find(expected::setup), 0U) << "the log does not start with the first setup";
    const std::size_t last_setup = raw.rfind(expected::setup);
    ASSERT_NE(last_setup, std::string::npos) << "the resize did not start afresh";
    EXPECT_EQ(animation_fault(before_reset(raw.substr(last_setup)), 10, 40), "");

    const std::size_t status_at = pane.find("status=0");
    ASSERT_NE(status_at, std::string::npos) << pane;
    const std::size_t line_start = pane.rfind('\n', status_at - 2);
    const std::string farewell = pane.substr(line_start + 1, status_at - line_start - 2);
    EXPECT_TRUE(is_farewell_line(farewell)) << farewell;
}

// Ends a GNU screen session, whatever way the test leaves: the session's
// own process outlives the client the test started.
struct ScreenSession {
    std::string name;       // the session's name
    std::string directory;  // its SCREENDIR, and the folder of its settings
    ~ScreenSession()
    {
        // Best effort: a session that has gone already leaves nothing to end.
        [[maybe_unused]] const int quit = std::system(
            ("SCREENDIR=" + shell_quoted(directory) + " " + shell_quoted(screen_program) + " -S " +
             shell_quoted(name) + " -X quit >/dev/null 2>&1")
                .c_str());
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

struct ScreenSetting : Named {
    const char *settings;  // the lines of its screenrc
};

class MultiplexerGnuScreen : public ::testing::TestWithParam<ScreenSetting> {};

// In GNU screen, whose terminal is a pseudo-terminal the test reads and
// renders: after Ctrl-Z, and after Ctrl-C once `fg` has brought the rain
// back, every cell of what screen shows is back on the default background,
// the cursor is visible and a command typed at the prompt is shown in the
// default colours. With background-colour erase on, screen clears its window
// with the background still in effect, so this fails unless the attributes
// are reset before the erase.
TEST_P(MultiplexerGnuScreen, ShowsTheShellAsItWasAfterCtrlZAndCtrlC)
{
    if (screen_program.empty()) {
        GTEST_SKIP() << why_left_out("GLYPHFALL_TEST_SCREEN");
    }
    const int rows = 24;
    const int cols = 80;
    // GNU screen keeps its sockets in SCREENDIR, not in TMPDIR: a folder of
    // the test's own in TMPDIR, which only its user may enter, as screen
    // asks.
    const ScreenSession session{"gf", fresh_short_path(".screen")};
    ASSERT_EQ(mkdir(session.directory.c_str(), 0700), 0) << session.directory;
    // Named for screen's process number and the session.
    const std::string socket = session.directory + "/4194304.gf";
    if (!why_no_socket(socket).empty()) {
        GTEST_SKIP() << why_no_socket(socket);
    }
    const std::string screenrc = session.directory + "/screenrc";
    std::ofstream(screenrc) << "startup_message off\n" << GetParam().settings;
    ProgramRun client(
        rows, cols,
        {screen_program, "-c", screenrc, "-S", session.name, "bash", "--norc", "--noprofile", "-i"},
        {"SCREENDIR=" + session.directory, "TERM=xterm", "PS1=$ ", "HISTFILE=/dev/null",
         "LC_ALL=C"});
    Screen shown(rows, cols);
    std::size_t rendered = 0;
    // Reads and renders until the screen shows what ready() looks for.
    const auto read_until_shown = [&](const std::function<bool()> &ready, const std::string &what) {
        return client.read_until(
            [&](const std::string &seen) {
                shown.feed(seen.substr(rendered));
                rendered = seen.size();
                return ready();
            },
            what);
    };
    // Types keys, then reads and renders until the screen shows text.
    const auto type_until_shown = [&](const std::string &keys, const std::string &text) {
        client.type(keys);
        return read_until_shown(
            [&] { return screen_text(shown, rows, cols).find(text) != std::string::npos; },
            "\"" + text + "\" on the screen after typing \"" + keys + "\"");
    };
    // The rain shows through screen: many cells lit in green.
    const auto raining = [&] {
        int green_cells = 0;
        for (int row = 1; row <= rows; ++row) {
            for (int col = 1; col <= cols; ++col) {
                const Cell cell = shown.at(row, col);
                green_cells += cell.glyph != ' ' && cell.foreground == green ? 1 : 0;
            }
        }
        return green_cells >= 50;
    };
    ASSERT_TRUE(type_until_shown("", "$ "));
    client.type(program_command_line() + "\r");
    ASSERT_TRUE(read_until_shown(raining, "rain in screen"));
    ASSERT_TRUE(type_until_shown("\032", "Stopped"));
    ASSERT_TRUE(type_until_shown("echo stopped-$((6 * 7))\r", "stopped-42"));
    EXPECT_TRUE(shown.cursor_visible()) << "after Ctrl-Z";
    EXPECT_EQ(given_back_screen_fault(shown, rows, cols), "") << "after Ctrl-Z\n"
                                                              << screen_text(shown, rows, cols);

    client.type("fg\r");
    ASSERT_TRUE(read_until_shown(raining, "rain in screen after fg"));
    ASSERT_TRUE(type_until_shown("\003", "$ "));
    ASSERT_TRUE(type_until_shown("echo typed-$((6 * 7))\r", "typed-42"));
    EXPECT_TRUE(shown.cursor_visible()) << "after Ctrl-C";
    EXPECT_EQ(given_back_screen_fault(shown, rows, cols), "") << "after Ctrl-C\n"
                                                              << screen_text(shown, rows, cols);
}

INSTANTIATE_TEST_SUITE_P(Settings, MultiplexerGnuScreen,
                         ::testing::Values(ScreenSetting{{"Defaults"}, ""},
                                           ScreenSetting{{"BackgroundColourErase"}, "defbce on\n"}),
                         case_name);

}  // namespace

// Runs the tests as gtest_main does, but fails when the filter leaves no
// test to run, so that a run that picks its tests by name, such as
// memcheck's, cannot pass by running nothing after a rename.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = run_tests_in_pseudo_terminals();
    if (result == all_skipped) {
        return result;
    }
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter\n");
        return 1;
    }
    return result;
}
