// Measuring the terminal and starting afresh: each case runs in a child
// whose controlling terminal is a pseudo-terminal of a set size, and checks
// the geometry, the column table, the bytes written, the screen shown and
// the exit when the size cannot be read.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "glyphfall.h"
#include "hooks.h"
#include "sequences.h"
#include "terminal.h"

namespace {

using expected::setup;

// Writes the geometry and the state of the table to the report.
void report_table(FILE *report)
{
    int filled = 0;
    for (int32_t i = 0; i < term_cols; ++i) {
        filled += columns[i] != nullptr ? 1 : 0;
    }
    std::fprintf(report, "%d %d %s %d;", term_rows, term_cols,
                 columns == nullptr ? "none" : "table", filled);
}

// The number of descriptors the process has open among the first 1024: a
// descriptor opened and left open takes the lowest free number, so these
// show it, however large the limit of descriptors is.
int open_descriptors()
{
    const long limit = sysconf(_SC_OPEN_MAX);
    int count = 0;
    for (int fd = 0; fd < 1024 && (limit < 0 || fd < limit); ++fd) {
        count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return count;
}

void resize_own_terminal(int rows, int cols)
{
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    ioctl(STDIN_FILENO, TIOCSWINSZ, &size);
}

// Runs 200 ticks with the real generator and returns the serial numbers of
// the heap blocks then held: the column table, then every stream in it.
std::vector<std::size_t> fill_columns()
{
    srand(7);
    for (int t = 0; t < 200; ++t) {
        rain_tick(SIGALRM);
    }
    std::vector<std::size_t> held = {allocation_serial(columns)};
    for (int32_t i = 0; i < term_cols; ++i) {
        if (columns[i] != nullptr) {
            held.push_back(allocation_serial(columns[i]));
        }
    }
    return held;
}

int count_live(const std::vector<std::size_t> &blocks)
{
    int live = 0;
    for (const std::size_t block : blocks) {
        live += is_live_allocation(block) ? 1 : 0;
    }
    return live;
}

// Runs two ticks, with no draws to give, after sending what is buffered,
// and writes to the report the draws they asked for and what they wrote, by
// flush and left buffered.
void report_two_ticks(FILE *report)
{
    script_rand({});
    fflush(stdout);
    const Output ticked = capture_output([] {
        rain_tick(SIGALRM);
        rain_tick(SIGALRM);
    });
    std::fprintf(report, "%zu draws %zu writes %zu unflushed;", rand_overdraws(),
                 ticked.writes.size(), ticked.unflushed.size());
    use_real_rand();
}

struct SizeCase {
    int rows, cols;
    const char *report;  // geometry and table as report_table writes them
};

// Each size is read from the terminal into a table of empty slots; the setup
// waits in the buffer, no descriptor stays open, and the terminal then shows
// a blank black screen with the cursor hidden.
TEST(SetupScreen, MeasuresTheTerminalAndClearsIt)
{
    if (!why_no_pseudo_terminals().empty()) {
        GTEST_SKIP() << why_no_pseudo_terminals();
    }
    const SizeCase cases[] = {
        {24, 80, "24 80 table 0;"},
        {1, 1, "1 1 table 0;"},
        {0, 0, "0 0 table 0;"},
        {0, 7, "0 7 table 0;"},
        {7, 0, "7 0 table 0;"},
        {100, 300, "100 300 table 0;"},
        {65535, 65535, "65535 65535 table 0;"},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        const PtyResult run = run_in_pty(c.rows, c.cols, [](FILE *report) {
            const int descriptors = open_descriptors();
            const Output written = capture_output([] { setup_screen(SIGWINCH); });
            report_table(report);
            std::fprintf(report, "%zu flushed %zu pending %d left open", written.writes.size(),
                         written.unflushed.size(), open_descriptors() - descriptors);
            // On to the terminal, as the exit would have flushed it.
            std::fwrite(written.unflushed.data(), 1, written.unflushed.size(), stdout);
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.report, std::string(c.report) + "0 flushed " + std::to_string(setup.size()) +
                                  " pending 0 left open");
        EXPECT_EQ(run.output, setup);

        Screen screen(3, 4);
        screen.feed("xyz\r\nabc");
        screen.feed(run.output);
        EXPECT_FALSE(screen.cursor_visible());
        for (int row = 1; row <= 3; ++row) {
            for (int col = 1; col <= 4; ++col) {
                const Cell cell = screen.at(row, col);
                EXPECT_EQ(cell.glyph, ' ') << row << "," << col;
                EXPECT_EQ(cell.background, black) << row << "," << col;
            }
        }
    }
}

TEST(SetupScreen, SizeComesFromTheTerminalWhereverOutputGoes)
{
    if (!why_no_pseudo_terminals().empty()) {
        GTEST_SKIP() << why_no_pseudo_terminals();
    }
    const PtyResult run = run_in_pty(6, 9, [](FILE *report) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            std::abort();
        }
        setup_screen(SIGWINCH);
        report_table(report);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report, "6 9 table 0;");
    EXPECT_EQ(run.output, "");
}

struct ResizeCase {
    int rows, cols;      // the new size
    const char *report;  // geometry and table after the resize
};

// Every resize, the same size included, frees the old table and every stream
// in it, leaves an empty table and erases the screen after the old streams drew.
TEST(SetupScreen, ResizeDropsAndFreesEveryStream)
{
    if (!why_no_pseudo_terminals().empty()) {
        GTEST_SKIP() << why_no_pseudo_terminals();
    }
    const ResizeCase cases[] = {
        {10, 8, "10 8 table 0;"}, {4, 3, "4 3 table 0;"}, {20, 30, "20 30 table 0;"},
        {10, 0, "10 0 table 0;"}, {0, 8, "0 8 table 0;"},
    };
    for (const ResizeCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        const PtyResult run = run_in_pty(10, 8, [&c](FILE *report) {
            setup_screen(SIGWINCH);
            const std::vector<std::size_t> held = fill_columns();
            std::fprintf(report, "%s held;", held.size() > 1 ? "some" : "none");
            resize_own_terminal(c.rows, c.cols);
            setup_screen(SIGWINCH);
            std::fprintf(report, "%d live;", count_live(held));
            report_table(report);
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.report, std::string("some held;0 live;") + c.report);
        ASSERT_GT(run.output.size(), 2 * setup.size());
        EXPECT_EQ(run.output.substr(run.output.size() - setup.size()), setup);

        Screen screen(10, 8);
        screen.feed(run.output);
        for (int row = 1; row <= 10; ++row) {
            for (int col = 1; col <= 8; ++col) {
                EXPECT_EQ(screen.at(row, col).glyph, ' ') << row << "," << col;
            }
        }
    }
}

// Without a table there are no columns: the ticks only flush, with no draw,
// until a later resize gets a table again.
TEST(SetupScreen, TableThatCannotBeAllocatedLeavesNoColumns)
{
    if (!why_no_pseudo_terminals().empty()) {
        GTEST_SKIP() << why_no_pseudo_terminals();
    }
    const PtyResult run = run_in_pty(6, 4, [](FILE *report) {
        setup_screen(SIGWINCH);
        const std::vector<std::size_t> held = fill_columns();
        fail_allocations(true);
        setup_screen(SIGWINCH);
        fail_allocations(false);
        std::fprintf(report, "%d live;", count_live(held));
        report_table(report);
        report_two_ticks(report);
        setup_screen(SIGWINCH);
        report_table(report);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report, "0 live;6 0 none 0;0 draws 0 writes 0 unflushed;6 4 table 0;");
}

// Giving up the screen frees every stream and the table and leaves no
// columns, so that the ticks after it write nothing at all, not even a
// flush of bytes; the next setup starts again with an empty table.
TEST(ReleaseScreen, FreesEverythingAndLeavesTheTicksSilent)
{
    if (!why_no_pseudo_terminals().empty()) {
        GTEST_SKIP() << why_no_pseudo_terminals();
    }
    const PtyResult run = run_in_pty(6, 4, [](FILE *report) {
        setup_screen(SIGWINCH);
        const std::vector<std::size_t> held = fill_columns();
        fflush(stdout);
        release_screen();
        std::fprintf(report, "%d live;", count_live(held));
        report_table(report);
        report_two_ticks(report);
        setup_screen(SIGWINCH);
        report_table(report);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report, "0 live;6 0 none 0;0 draws 0 writes 0 unflushed;6 4 table 0;");
}

struct UnreadableCase {
    const char *name;
    bool after_start;  // fails on a resize, after a first setup that worked
    bool has_tty;      // "/dev/tty" opens, and only the size query fails
};

// A size that cannot be read, with no controlling terminal or with one whose
// size query fails, ends the process with status 1 and no message, at start
// and on a resize alike; a resize leaves the screen as it was set.
TEST(SetupScreen, UnreadableSizeExitsWithStatusOne)
{
    if (!why_no_pseudo_terminals().empty()) {
        GTEST_SKIP() << why_no_pseudo_terminals();
    }
    const UnreadableCase cases[] = {
        {"no terminal at start", false, false},
        {"no terminal on a resize", true, false},
        {"failed size query at start", false, true},
        {"failed size query on a resize", true, true},
    };
    for (const UnreadableCase &c : cases) {
        SCOPED_TRACE(c.name);
        const PtyResult run = run_in_pty(5, 5, [&c](FILE *report) {
            // The terminal's session leader cannot leave its terminal, and
            // TIOCNOTTY does not drop it everywhere: a child of the leader
            // drops it by starting a session of its own.
            const pid_t child = fork();
            if (child != 0) {
                int status = 0;
                waitpid(child, &status, 0);
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            }
            if (c.after_start) {
                setup_screen(SIGWINCH);
            }
            if (c.has_tty) {
                fail_size_queries(true);
            } else {
                setsid();
            }
            setup_screen(SIGWINCH);
            std::fprintf(report, "returned");
        });
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 1);
        EXPECT_EQ(run.report, "");
        EXPECT_EQ(run.output, c.after_start ? setup : "");
    }
}

}  // namespace
