// A reader that stalls, which blocks the program in its write, and output
// sent away from the terminal: to a pipe, /dev/null, /dev/full or nowhere.
#include <chrono>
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
