// Starting afresh at every new size: storms of window changes, and a window
// change that leaves the size as it was. memcheck runs this suite.
#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cases.h"
#include "judges.h"
#include "program.h"
#include "sequences.h"
#include "terminal.h"
#include "waits.h"

namespace {

using std::chrono::milliseconds;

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

}  // namespace
