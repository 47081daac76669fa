// A long run: the program rains for minutes in a large window that changes
// size every few seconds, and its resident memory stops growing once the
// first minute is over. Run on request (CTest label "soak").
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "program.h"
#include "terminal.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Resident memory of pid in KiB, from /proc; -1 when it cannot be read.
long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;) {
        if (key == "VmRSS:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

TEST(Soak, ResidentMemoryStaysFlatOverMinutesOfResizes)
{
    const char *const asked = std::getenv("GLYPHFALL_SOAK_SECONDS");
    const seconds length(asked != nullptr ? std::stoi(asked) : 180);
    const seconds settle(length.count() / 3);
    ProgramRun run(60, 250, {program});

    const auto start = std::chrono::steady_clock::now();
    long settled_kib = -1;
    bool wide = true;
    auto next_resize = start + seconds(3);
    std::size_t output_bytes = 0;
    while (std::chrono::steady_clock::now() - start < length) {
        output_bytes += read_for(run.master(), milliseconds(100)).size();
        if (std::chrono::steady_clock::now() >= next_resize) {
            wide = !wide;
            resize_terminal(run.master(), wide ? 60 : 55, wide ? 250 : 230);
            next_resize += seconds(3);
        }
        if (settled_kib < 0 && std::chrono::steady_clock::now() - start >= settle) {
            settled_kib = resident_kib(run.pid());
        }
    }
    const long final_kib = resident_kib(run.pid());

    const int status = run.interrupt().status;

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_GT(output_bytes, 0U);
    ASSERT_GT(settled_kib, 0);
    // A few pages of slack for a tick larger than any before it; a table or
    // streams leaked on every resize would exceed it many times over.
    EXPECT_LE(final_kib, settled_kib + 32) << "from " << settled_kib << " KiB to " << final_kib;
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return run_tests_in_pseudo_terminals();
}
