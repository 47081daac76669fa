// The ways out: Ctrl-C and its farewell, the ends from outside, and status 1
// without a terminal, when the output or the terminal has gone for good, or
// when the size cannot be had.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cases.h"
#include "files.h"
#include "judges.h"
#include "program.h"
#include "sequences.h"
#include "shells.h"
#include "terminal.h"
#include "waits.h"

namespace {

using std::chrono::milliseconds;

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

// The farewell is the run's last draw, right after the last tick, and the
// program's last call before exit (the shim logs nothing after exit: the C++
// runtime's flushes at exit are not the program's): with the n-th draw
// returning 100 n + 29, no stream starts (29 >= 20), each tick of a
// 10-column screen draws 10 values, and every value leaves 9 over when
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
    ASSERT_GE(lines.size(), 3U);
    EXPECT_TRUE(starts_with(lines[lines.size() - 3], "rand")) << "the last draw is not last";
    EXPECT_TRUE(starts_with(lines[lines.size() - 2], "puts")) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "exit 0");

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

// Where standard output goes, and what of it goes away.
enum class Loss {
    output_closed,        // standard output closed from the start
    other_terminal_gone,  // output on a second terminal, which hangs up
    terminal_gone,        // output on the controlling terminal, which hangs up
    terminal_gone_file,   // output to a file, as nohup's, and the terminal hangs up
    pipe_reader_gone,     // output to a pipe, SIGPIPE ignored, and its reader leaves
};

struct LostTerminal : Named {
    Loss loss;           // what goes away
    bool ignore_hangup;  // whether SIGHUP is ignored from the start, as nohup leaves it
    bool led;            // whether it runs as the job of a session's leader that
                         // outlives the hangup, which then sends it no signal
};

class ExitOnLostOutput : public ::testing::TestWithParam<LostTerminal> {};

// Output that can never be written again ends the program with status 1:
// standard output closed, on a terminal that has hung up, or into a pipe
// whose reader has left while SIGPIPE is ignored (`trap '' PIPE;
// glyphfall | head -c 100`); and a hangup of the controlling terminal with
// SIGHUP ignored (nohup, `trap '' HUP`), whether the output goes to that
// terminal or to a file, and whether the program leads the terminal's
// session or is the job of a leader that lives on (`nohup sh -c 'glyphfall
// > f'` in a window that closes). Once the output or the terminal has gone
// nothing more is written: at most the tick under way flushes, and a file
// stops growing, with no give-back at its end.
TEST_P(ExitOnLostOutput, WithStatusOne)
{
    const LostTerminal &lost = GetParam();
    const ShimLog log;
    const std::string file = fresh_path(".out");
    int other_master = -1;
    int other_terminal = -1;
    if (lost.loss == Loss::other_terminal_gone) {
        // Both ends closed on exec: the program keeps only its standard
        // output on the terminal, so that closing the master here hangs the
        // terminal up.
        other_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other_master, 0);
        ASSERT_EQ(grantpt(other_master), 0);
        ASSERT_EQ(unlockpt(other_master), 0);
        other_terminal = open(ptsname(other_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other_terminal, 0);
    }
    int output_pipe[2] = {-1, -1};
    if (lost.loss == Loss::pipe_reader_gone) {
        ASSERT_EQ(pipe(output_pipe), 0);
    }
    const auto redirect = [&] {
        if (lost.ignore_hangup) {
            std::signal(SIGHUP, SIG_IGN);
        }
        if (lost.loss == Loss::output_closed) {
            close(STDOUT_FILENO);
        } else if (lost.loss == Loss::other_terminal_gone) {
            dup2(other_terminal, STDOUT_FILENO);
        } else if (lost.loss == Loss::terminal_gone_file) {
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        } else if (lost.loss == Loss::pipe_reader_gone) {
            std::signal(SIGPIPE, SIG_IGN);
            dup2(output_pipe[1], STDOUT_FILENO);
            close(output_pipe[0]);
            close(output_pipe[1]);
        }
    };
    std::unique_ptr<ShellJob> job;
    std::unique_ptr<ProgramRun> own;
    if (lost.led) {
        job = std::make_unique<ShellJob>(6, 20, JobPlace::foreground, redirect,
                                         preloaded({log.setting()}));
        ASSERT_GT(job->job(), 0);
    } else {
        own = std::make_unique<ProgramRun>(6, 20, program_command(), preloaded({log.setting()}),
                                           redirect);
    }
    ProgramRun &run = job ? job->run() : *own;
    if (other_terminal >= 0) {
        close(other_terminal);
    }
    if (output_pipe[1] >= 0) {
        close(output_pipe[1]);
    }
    std::size_t ticks = 0;
    if (lost.loss == Loss::pipe_reader_gone) {
        std::string piped;
        ASSERT_TRUE(::read_until(
            output_pipe[0], piped, [](const std::string &seen) { return seen.size() >= 100; },
            "100 bytes in the pipe"));
        close(output_pipe[0]);
        ticks = ticks_logged(log);
    } else if (lost.loss != Loss::output_closed) {
        const auto twenty_ticks = [&log](const std::string &) { return ticks_logged(log) >= 20; };
        if (lost.loss == Loss::other_terminal_gone) {
            // Read meanwhile: unread, the terminal's buffer (under 2 KB on
            // FreeBSD) can fill before the twentieth tick, and the program
            // then waits in its write.
            std::string shown;
            ASSERT_TRUE(::read_until(other_master, shown, twenty_ticks, "twenty ticks"));
        } else {
            ASSERT_TRUE(eventually([&] { return twenty_ticks(""); }, "twenty ticks"));
        }
        if (lost.loss == Loss::other_terminal_gone) {
            read_for(other_master, milliseconds(50));
            close(other_master);
        } else {
            run.read_for(milliseconds(50));
            run.hang_up();
        }
        ticks = ticks_logged(log);
    }
    const int status = run.wait();
    const std::size_t size = std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;

    EXPECT_TRUE(exited_with(status, 1)) << "wait status " << status;
    if (lost.loss == Loss::output_closed) {
        run.read_to_end();
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(ticks_logged(log), 1U);
    } else {
        // The tick under way may flush, and the log line of one more may
        // have been half written when the count was read.
        EXPECT_LE(ticks_logged(log), ticks + 2) << "went on ticking";
    }
    if (lost.loss == Loss::terminal_gone_file) {
        EXPECT_GT(size, 0U);
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(std::filesystem::file_size(file), size) << "the file still grows";
        std::ostringstream written;
        written << std::ifstream(file).rdbuf();
        EXPECT_EQ(written.str().find(expected::give_back), std::string::npos)
            << "gave the terminal back into the file";
        EXPECT_EQ(animation_fault(written.str(), 6, 20), "");
    }
    if (lost.loss == Loss::other_terminal_gone || lost.loss == Loss::pipe_reader_gone) {
        run.read_to_end();
        EXPECT_EQ(run.output, "") << "wrote to the controlling terminal";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Losses, ExitOnLostOutput,
    ::testing::Values(
        LostTerminal{{"OutputClosed"}, Loss::output_closed, false, false},
        LostTerminal{{"OutputTerminalHungUp"}, Loss::other_terminal_gone, false, false},
        LostTerminal{{"PipeReaderGoneWithSigpipeIgnored"}, Loss::pipe_reader_gone, false, false},
        LostTerminal{{"HangUpUnderNohup"}, Loss::terminal_gone, true, false},
        LostTerminal{{"HangUpUnderNohupToAFile"}, Loss::terminal_gone_file, true, false},
        LostTerminal{{"HangUpUnderNohupLeaderLivesOn"}, Loss::terminal_gone, true, true},
        LostTerminal{
            {"HangUpUnderNohupToAFileLeaderLivesOn"}, Loss::terminal_gone_file, true, true}),
    case_name);

// Where the program is when its terminal goes.
enum class Moment {
    blocked_flush,  // inside a tick's write, which a stalled reader blocks
    held_look,      // inside a tick's look at the foreground, which the shim holds
};

struct GoingTerminal : Named {
    Moment moment;       // where the program is when the terminal hangs up
    int sent;            // a signal sent just before the hangup, or 0
    bool ignore_hangup;  // whether SIGHUP is ignored from the start, as nohup leaves it
    int ending_signal;   // the signal it must end by, or 0 for status 1
};

class ExitAsTheTerminalGoes : public ::testing::TestWithParam<GoingTerminal> {};

// The window closes while the program is in the middle of a tick: blocked in
// its write on a stalled terminal, or looking at the terminal's foreground.
// The hung-up terminal ends it at once, whatever it was doing: by the SIGHUP
// that the hangup sends, or with status 1 under nohup. An end that is pending
// as the terminal goes wins: SIGTERM sent just before the hangup under nohup
// ends it by SIGTERM, not with status 1.
TEST_P(ExitAsTheTerminalGoes, ByThePendingEnd)
{
    const GoingTerminal &going = GetParam();
    const ShimLog log;
    const std::string gate = fresh_path(".gate");
    const bool stalled = going.moment == Moment::blocked_flush;
    // A large window fills the terminal's buffer within a few ticks.
    ProgramRun run(stalled ? 100 : 6, stalled ? 300 : 20, program_command(),
                   preloaded({log.setting(), "GLYPHFALL_SHIM_FOREGROUND_GATE=" + gate}), [&] {
                       if (going.ignore_hangup) {
                           std::signal(SIGHUP, SIG_IGN);
                       }
                   });
    ASSERT_TRUE(run.read_until_started());
    if (stalled) {
        ASSERT_TRUE(
            eventually([&run] { return inside_write(run.pid()); }, "the program blocked in write"));
        if (!emulated) {
            ASSERT_TRUE(wait_until_pending(run.pid(), SIGALRM));
        }
    } else {
        std::ofstream(gate).put('\n');
        const bool held = eventually(
            [&log] {
                const std::vector<std::string> lines = log.lines();
                return std::find(lines.begin(), lines.end(), "tcgetpgrp held") != lines.end();
            },
            "the look at the foreground to be held");
        if (!held) {
            std::remove(gate.c_str());
        }
        ASSERT_TRUE(held);
    }
    if (going.sent != 0) {
        kill(run.pid(), going.sent);
    }
    // qemu-user takes the host's signals itself, before the program runs on,
    // and holds them for it, so there a waiting signal shows in no pending set.
    const bool pending = going.sent == 0 || emulated || wait_until_pending(run.pid(), going.sent);
    run.hang_up();
    // The hangup's own SIGHUP, unless ignored, waits behind the held look.
    const bool hung_up =
        stalled || going.ignore_hangup || emulated || wait_until_pending(run.pid(), SIGHUP);
    std::remove(gate.c_str());
    ASSERT_TRUE(pending && hung_up);
    const int status = run.wait();

    if (going.ending_signal == 0) {
        EXPECT_TRUE(exited_with(status, 1)) << "wait status " << status;
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == going.ending_signal)
            << "wait status " << status;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ExitAsTheTerminalGoes,
    ::testing::Values(
        GoingTerminal{{"DuringABlockedFlush"}, Moment::blocked_flush, 0, false, SIGHUP},
        GoingTerminal{{"DuringABlockedFlushUnderNohup"}, Moment::blocked_flush, 0, true, 0},
        GoingTerminal{{"SigtermDuringABlockedFlushUnderNohup"},
                      Moment::blocked_flush,
                      SIGTERM,
                      true,
                      SIGTERM},
        GoingTerminal{{"DuringTheLook"}, Moment::held_look, 0, false, SIGHUP},
        GoingTerminal{
            {"SigtermDuringTheLookUnderNohup"}, Moment::held_look, SIGTERM, true, SIGTERM}),
    case_name);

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

}  // namespace
