// The start of the program, as the preloaded shim records it: the order of
// its steps, the seed, the signal masks and the pace; the signals that stay
// ignored when they were ignored at start; and the end when the handlers or
// the timer cannot be set.
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "cases.h"
#include "program.h"
#include "sequences.h"

namespace {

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
        "sigaction " + std::to_string(SIGCONT) + " full 0 null",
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

struct FailedWiring : Named {
    std::string setting;  // the shim's setting that makes one call fail
    std::string failure;  // the line the shim logs for that failure
};

class StartUpFailing : public ::testing::TestWithParam<FailedWiring> {};

// A handler that cannot be bound, the first or the last, or a timer that
// cannot be started, would leave the program waiting for ever for a tick
// that never comes: it exits with status 1 at once instead, as when the
// size cannot be read, and writes nothing, not even the screen setup that
// waits in its buffer.
TEST_P(StartUpFailing, ExitsWithStatusOneWritingNothing)
{
    const FailedWiring &failing = GetParam();
    const ShimLog log;
    ProgramRun run(6, 20, program_command(), preloaded({log.setting(), failing.setting}));
    run.read_to_end();
    const int status = run.wait();
    const std::vector<std::string> lines = log.lines();

    EXPECT_TRUE(exited_with(status, 1)) << "wait status " << status;
    EXPECT_EQ(run.output, "");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), failing.failure) << "went on after the failure";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StartUpFailing,
    ::testing::Values(FailedWiring{{"FirstHandler"},
                                   "GLYPHFALL_SHIM_FAIL_SIGACTION=" + std::to_string(SIGWINCH),
                                   "sigaction failed"},
                      FailedWiring{{"LastHandler"},
                                   "GLYPHFALL_SHIM_FAIL_SIGACTION=" + std::to_string(SIGQUIT),
                                   "sigaction failed"},
                      FailedWiring{
                          {"Timer"}, "GLYPHFALL_SHIM_FAIL_SETITIMER=1", "setitimer failed"}),
    case_name);

}  // namespace
