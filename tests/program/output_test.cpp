// A reader that stalls, which blocks the program in its write, and output
// sent away from the terminal: to a pipe, /dev/null, /dev/full or nowhere.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cases.h"
#include "judges.h"
#include "program.h"
#include "sequences.h"
#include "waits.h"

namespace {

using std::chrono::milliseconds;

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

// The outcome of each flush of standard output that the shim log has seen
// end, in order: "" for one that succeeded, else its "fflush error" line.
// The last flush logged may still be under way, so it is left out.
std::vector<std::string> flush_outcomes(const ShimLog &log)
{
    const std::vector<std::string> lines = log.lines();
    std::vector<std::string> outcomes;
    for (std::size_t at = 0; at + 1 < lines.size(); ++at) {
        if (lines[at] == "fflush stdout") {
            outcomes.push_back(starts_with(lines[at + 1], "fflush error") ? lines[at + 1] : "");
        }
    }
    return outcomes;
}

// Whether the last count flushes that the shim log has seen end all had this
// outcome, as flush_outcomes tells it.
bool last_flushes(const ShimLog &log, std::size_t count, const std::string &outcome)
{
    const std::vector<std::string> outcomes = flush_outcomes(log);
    return outcomes.size() >= count &&
           std::all_of(outcomes.end() - static_cast<std::ptrdiff_t>(count), outcomes.end(),
                       [&outcome](const std::string &each) { return each == outcome; });
}

// The flushes that succeeded after the first `from` ones the log has seen.
std::size_t flushes_done_since(const ShimLog &log, std::size_t from)
{
    const std::vector<std::string> outcomes = flush_outcomes(log);
    return from >= outcomes.size()
               ? 0
               : static_cast<std::size_t>(std::count(
                     outcomes.begin() + static_cast<std::ptrdiff_t>(from), outcomes.end(), ""));
}

// A terminal set non-blocking (O_NONBLOCK on the file description the
// program shares with whatever set it) whose reader takes nothing for a
// while: every flush fails with EAGAIN, and the program goes on ticking
// rather than ending or waiting in its write. Once reading resumes its
// ticks reach the terminal again, and Ctrl-C ends it with status 0. A
// reader slower than the rain, as on a loaded machine, fills the terminal
// again between its reads, so that some flushes fail even then: the count
// of those that succeed is what tells that the rain goes on, and the
// farewell, which a full terminal may refuse as it refuses a tick, is not
// looked for.
TEST(Output, NonBlockingTerminalThatTakesNothingGoesOn)
{
    const ShimLog log;
    const std::string would_block = "fflush error " + std::to_string(EAGAIN);
    ProgramRun run(24, 80, program_command(), preloaded({log.setting()}), [] {
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    });
    ASSERT_TRUE(run.read_until_started());
    ASSERT_TRUE(eventually([&] { return !run.running() || last_flushes(log, 25, would_block); },
                           "25 flushes in a row to fail with EAGAIN"));
    ASSERT_TRUE(run.running()) << "ended while the terminal took nothing";
    EXPECT_FALSE(inside_write(run.pid())) << "waits in its write";
    const std::size_t refused = flush_outcomes(log).size();
    ASSERT_TRUE(
        run.read_until([&](const std::string &) { return flushes_done_since(log, refused) >= 10; },
                       "10 flushes to succeed once reading resumes"));
    // Read on while Ctrl-C is typed, so that the terminal keeps taking the
    // rain until the program has ended.
    run.type("\003");
    run.read_to_end();
    const int status = run.wait();

    EXPECT_TRUE(exited_with(status, 0)) << "wait status " << status;
}

struct Destination : Named {
    std::function<void(int pipe_in)> redirect;  // puts standard output there
};

class OutputElsewhere : public ::testing::TestWithParam<Destination> {};

// Standard output away from the terminal: the size still comes from the
// terminal, nothing reaches the terminal, the ticks keep coming (the count
// of flushes rises second after second, even where every write fails for
// want of room, as on /dev/full), the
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
                      Destination{{"DevFull"}, [](int) { output_to("/dev/full"); }}),
    case_name);

}  // namespace
