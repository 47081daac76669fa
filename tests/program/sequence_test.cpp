// Seeded random sequences of the signals a user and a shell send: resizes,
// stops and continues, ended by each of the ways out. memcheck runs them.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "cases.h"
#include "judges.h"
#include "program.h"
#include "sequences.h"
#include "shells.h"
#include "terminal.h"
#include "waits.h"

namespace {

using std::chrono::milliseconds;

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

}  // namespace
