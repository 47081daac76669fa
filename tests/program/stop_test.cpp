// Ctrl-Z, fg and bg in a shell with job control, stops and foreground
// changes from outside, the ends that come with a continue, a stop where
// none is possible, and bursts of Ctrl-Z while the program starts afresh.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cases.h"
#include "program.h"
#include "sequences.h"
#include "shells.h"
#include "terminal.h"

namespace {

using std::chrono::milliseconds;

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
    const int rows = 12;
    const int cols = 60;
    InteractiveShell shell(rows, cols);
    const std::string &output = shell.shell.output;
    ASSERT_TRUE(shell.start_rain());

    for (int stop = 1; stop <= 2; ++stop) {
        SCOPED_TRACE("Ctrl-Z " + std::to_string(stop));
        const std::size_t setup = output.rfind(expected::setup);
        ASSERT_TRUE(shell.type_until("\032", shell.suspended));
        const std::size_t given_back = output.find(expected::give_back, setup);
        ASSERT_NE(given_back, std::string::npos) << "the terminal was not given back";
        EXPECT_EQ(
            given_back_fault(output.substr(setup, given_back - setup + expected::give_back.size()),
                             rows, cols),
            "");
        const pid_t job = shell.job();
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

        const std::size_t before_fg = output.size();
        ASSERT_TRUE(shell.type_until("fg\r", expected::setup));
        ASSERT_TRUE(shell.wait_for_rain("rain after fg"));
        EXPECT_NE(process_state(job), 'T') << "the job did not go on";
        EXPECT_EQ(count_of(output.substr(before_fg), expected::setup), 1U)
            << "the continue started it afresh twice";
    }
    const std::size_t last_setup = output.rfind(expected::setup);
    ASSERT_TRUE(shell.type_until("\003", "$ "));
    ASSERT_TRUE(shell.type_until("echo status=$?\r", "status=0"));
    shell.leave();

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
    InteractiveShell shell(12, 60);
    const std::string &output = shell.shell.output;
    ASSERT_TRUE(shell.type_until("", "$ "));
    ASSERT_TRUE(shell.type_until(program_command_line() + " &\r", "$ "));
    const pid_t job = shell.job();
    ASSERT_GT(job, 0);
    expect_stopped(job, "started with &");
    ASSERT_TRUE(shell.lists_job_stopped());
    EXPECT_EQ(output.find(expected::setup), std::string::npos) << "drew in the background";

    ASSERT_TRUE(shell.type_until("fg\r", expected::setup));
    ASSERT_TRUE(shell.wait_for_rain("rain after the first fg"));
    // Nothing measured in the background waits to go out with the start.
    EXPECT_EQ(count_of(output, expected::setup), 1U) << "started afresh twice";
    ASSERT_TRUE(shell.type_until("\032", shell.suspended));
    const std::size_t given_back = output.rfind(expected::give_back);
    ASSERT_NE(given_back, std::string::npos);
    ASSERT_TRUE(shell.type_until("bg\r", "$ "));
    expect_stopped(job, "after bg");
    ASSERT_TRUE(shell.lists_job_stopped());
    EXPECT_EQ(output.find(expected::setup, given_back), std::string::npos)
        << "drew in the background after bg";
    EXPECT_EQ(count_of(output, expected::give_back), 1U);

    ASSERT_TRUE(shell.type_until("fg\r", expected::setup));
    ASSERT_TRUE(shell.wait_for_rain("rain after the second fg"));
    ASSERT_TRUE(shell.type_until("\003", "$ "));
    ASSERT_TRUE(shell.type_until("echo status=$?\r", "status=0"));
    shell.leave();
}

// `kill %1` on a stopped job, which sends SIGTERM and then SIGCONT, ends it
// without a byte (bash reports it at the next prompt): the command typed while it was stopped stays
// on the screen, as does everything else the shell showed.
TEST(Stop, KillOfTheStoppedJobLeavesTheShellsScreenAlone)
{
    const int rows = 24;
    const int cols = 60;
    InteractiveShell shell(rows, cols);
    const std::string &output = shell.shell.output;
    ASSERT_TRUE(shell.start_rain());
    ASSERT_TRUE(shell.type_until("\032", shell.suspended));
    const pid_t job = shell.job();
    ASSERT_GT(job, 0);
    const std::size_t before_kill = output.size();
    // FreeBSD's sh, unlike bash, does not continue the stopped job it
    // signals: there the test continues it, as bash would.
    ASSERT_TRUE(shell.type_until(shell.bash ? "kill %1\r" : "kill %1; kill -CONT %1\r", "$ "));
    // Ended, whether bash has reaped it yet or not.
    ASSERT_TRUE(eventually(
        [job] {
            const char state = process_state(job);
            return state == '?' || state == 'Z';
        },
        "the job to end"));
    // bash tells of the end before the prompt after `kill %1` when the job
    // has ended by then, and otherwise before the next one.
    ASSERT_TRUE(shell.type_until("echo after-$((2 * 3))\r", "after-6"));
    const bool told = shell.shell.read_until(
        [before_kill](const std::string &seen) {
            return seen.find("Terminated", before_kill) != std::string::npos;
        },
        "bash to tell that the job was terminated");
    shell.leave();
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

// Whether text holds any of the program's own bytes: a setup, rain or a
// give-back.
bool holds_program_bytes(const std::string &text)
{
    const std::string *const own[] = {&expected::setup, &expected::give_back,
                                      &expected::green_normal, &expected::green_bold,
                                      &expected::white_bold};
    return std::any_of(std::begin(own), std::end(own), [&text](const std::string *bytes) {
        return text.find(*bytes) != std::string::npos;
    });
}

// Whether text holds a setup or a give-back, which start afresh or clear
// the screen: neither may reach a terminal the job does not hold.
bool holds_setup_or_give_back(const std::string &text)
{
    return text.find(expected::setup) != std::string::npos ||
           text.find(expected::give_back) != std::string::npos;
}

// Starts command at the shell's prompt as a job in the background, brings
// it to the foreground once it has stopped there and reads until it rains.
// Returns the job's pid, or 0 when any of that fails.
pid_t start_job_then_fg(InteractiveShell &shell, const std::string &command)
{
    if (!shell.type_until("", "$ ") || !shell.type_until(command + " &\r", "$ ")) {
        return 0;
    }
    const pid_t job = shell.job();
    if (job <= 0 || !shell.lists_job_stopped() || !shell.type_until("fg\r", expected::setup) ||
        !shell.wait_for_rain("rain after fg")) {
        return 0;
    }
    return job;
}

// Stops the job with SIGSTOP from outside and reads until the shell has told
// of the stop and shown its prompt.
bool stop_from_outside(InteractiveShell &shell, pid_t job)
{
    const std::size_t before_stop = shell.shell.output.size();
    kill(job, SIGSTOP);
    return shell.shell.read_until(
        [before_stop](const std::string &seen) {
            const std::size_t told = seen.find("Stopped", before_stop);
            return told != std::string::npos && seen.find("$ ", told) != std::string::npos;
        },
        "the shell's prompt after the stop");
}

// How a job stopped by SIGSTOP from outside is continued.
struct OutsideContinue : Named {
    const char *typed;  // typed at the prompt: fg, bg or the shell's kill -CONT
    int continues;      // the SIGCONTs sent from outside before, back to back
};

class StopFromOutside : public ::testing::TestWithParam<OutsideContinue> {};

// SIGSTOP from outside (a debugger, a process manager), which no handler
// sees, twice in a row: the shell takes the terminal and shows its prompt.
// Continued in the background, by `bg` or by SIGCONT from outside, once or
// in a burst, the program draws nothing and stops again by SIGTTOU: bash,
// which takes either for a continue, comes to list it as stopped once more
// (the shell's own `kill -CONT` sends the last continue, so that bash has
// heard of it before it asks); `fg` then starts it afresh at the
// current size, as after Ctrl-Z, which also clears what the shell wrote.
// Ctrl-C then ends it with status 0.
TEST_P(StopFromOutside, ContinuedInTheBackgroundDrawsNothingAndFgStartsAfresh)
{
    if (!installed("bash")) {
        GTEST_SKIP() << "bash is not installed";
    }
    const OutsideContinue &how = GetParam();
    InteractiveShell shell(12, 60);
    const std::string &output = shell.shell.output;
    const pid_t job = start_job_then_fg(shell, program_command_line());
    ASSERT_GT(job, 0);
    for (int stop = 1; stop <= 2; ++stop) {
        SCOPED_TRACE("SIGSTOP " + std::to_string(stop));
        const std::size_t before_stop = output.size();
        ASSERT_TRUE(stop_from_outside(shell, job));
        const std::size_t prompted = output.size();
        if (std::string(how.typed) != "fg\r") {
            for (int sent = 0; sent < how.continues; ++sent) {
                kill(job, SIGCONT);
            }
            ASSERT_TRUE(shell.type_until(how.typed, "$ "));
            ASSERT_TRUE(shell.lists_job_stopped());
            // A tick that SIGSTOP cut short finishes on the continue; nothing
            // starts afresh or gives back, and nothing more comes.
            EXPECT_FALSE(holds_setup_or_give_back(output.substr(prompted)));
            const std::size_t restopped = output.size();
            shell.shell.read_for(milliseconds(100));
            EXPECT_FALSE(holds_program_bytes(output.substr(restopped))) << "drew in the background";
        }
        const std::size_t before_fg = output.size();
        ASSERT_TRUE(shell.type_until("fg\r", expected::setup)) << "did not start afresh";
        ASSERT_TRUE(shell.wait_for_rain("rain after fg"));
        EXPECT_EQ(output.find(expected::give_back, before_stop), std::string::npos)
            << "gave the terminal back after the shell had it";
        EXPECT_EQ(session_fault(
                      before_reset(output.substr(output.find(expected::setup, before_fg))), 12, 60),
                  "");
    }
    ASSERT_TRUE(shell.type_until("\003", "$ "));
    ASSERT_TRUE(shell.type_until("echo status=$?\r", "status=0"));
    shell.leave();
}

INSTANTIATE_TEST_SUITE_P(
    Continues, StopFromOutside,
    ::testing::Values(OutsideContinue{{"Fg"}, "fg\r", 0}, OutsideContinue{{"Bg"}, "bg\r", 0},
                      OutsideContinue{{"Sigcont"}, "kill -CONT %1\r", 0},
                      OutsideContinue{{"BurstOfSigcont"}, "kill -CONT %1\r", 19}),
    case_name);

// The terminal's foreground moved to another group while the program runs,
// with no signal to it, as when a shell takes the terminal back from the
// job of `(glyphfall &)`: the next tick finds it out, and the program draws
// nothing more, gives nothing back and stops by SIGTTOU; handed the
// foreground again and continued, it starts afresh. Twice in a row; Ctrl-C
// then ends it with status 0.
TEST(Stop, ForegroundTakenWithoutASignalStopsTheDrawing)
{
    const int rows = 10;
    const int cols = 30;
    ShellJob job(rows, cols);
    ASSERT_GT(job.job(), 0);
    ProgramRun &run = job.run();
    ASSERT_TRUE(run.read_until_started());
    for (int take = 1; take <= 2; ++take) {
        SCOPED_TRACE("taken " + std::to_string(take));
        ASSERT_TRUE(run.read_until(
            [](const std::string &seen) {
                return screen_fault(seen.substr(seen.rfind(expected::setup)), rows, cols).first >=
                       5;
            },
            "rain"));
        job.take_foreground();
        expect_stopped(job.job(), "once the foreground is taken");
        run.read_for(milliseconds(20));
        const std::size_t stopped_at = run.output.size();
        run.read_for(milliseconds(200));
        EXPECT_EQ(run.output.substr(stopped_at), "") << "drew in the background";
        EXPECT_EQ(run.output.find(expected::give_back), std::string::npos);
        job.give_foreground();
        ASSERT_TRUE(run.read_until(
            [take](const std::string &seen) {
                return count_of(seen, expected::setup) >= static_cast<std::size_t>(take) + 1;
            },
            "the start afresh"));
    }
    run.read_for(milliseconds(50));
    const Ending ending = run.interrupt();
    EXPECT_TRUE(exited_with(ending.status, 0)) << "wait status " << ending.status;
    EXPECT_EQ(session_fault(before_reset(run.output), rows, cols), "");
    EXPECT_EQ(count_of(run.output, expected::setup), 3U) << "started afresh twice on a continue";
}

// An end from outside and the continue that goes with it.
struct EndAndContinue : Named {
    int signal;           // the end: SIGTERM, SIGHUP or SIGQUIT
    bool continue_first;  // SIGCONT first, as mksh and pdksh send them; bash sends the end first
    bool by_sigstop;      // stopped by SIGSTOP from outside, holding the screen, not by Ctrl-Z
};

class StopEnded : public ::testing::TestWithParam<EndAndContinue> {};

// An end sent twice and a continue, in either order, to a job stopped by
// Ctrl-Z or by SIGSTOP whose shell has taken the terminal back, as `kill %1`
// sends them: the job ends, writing nothing, not even the give-back of the
// screen it held when SIGSTOP came. For the continue first the shim holds the
// program's look at the foreground after the continue until the end is
// pending, the moment that lost the race before: the end came after the
// program had looked for one, and it stopped again with the end held back.
TEST_P(StopEnded, InEitherOrderWithTheContinue)
{
    if (!installed("bash")) {
        GTEST_SKIP() << "bash is not installed";
    }
    const EndAndContinue &end = GetParam();
    const ShimLog log;
    const std::string gate = fresh_path(".gate");
    InteractiveShell shell(12, 60);
    const std::string &output = shell.shell.output;
    std::string line = "ulimit -c 0; env";
    for (const std::string &setting :
         preloaded({log.setting(), "GLYPHFALL_SHIM_FOREGROUND_GATE=" + gate})) {
        line += " " + shell_quoted(setting);
    }
    const pid_t job = start_job_then_fg(shell, line + " " + program_command_line());
    ASSERT_GT(job, 0);
    if (end.by_sigstop) {
        ASSERT_TRUE(stop_from_outside(shell, job));
    } else {
        ASSERT_TRUE(shell.type_until("\032", "Stopped"));
    }
    const std::size_t after_stop = output.size();
    if (end.continue_first) {
        std::ofstream(gate).put('\n');
        kill(job, SIGCONT);
        const bool held = eventually(
            [&log] {
                const std::vector<std::string> lines = log.lines();
                return std::find(lines.begin(), lines.end(), "tcgetpgrp held") != lines.end();
            },
            "the look at the foreground to be held");
        kill(job, end.signal);
        kill(job, end.signal);
        const bool pending = held && wait_until_pending(job, end.signal);
        std::remove(gate.c_str());
        ASSERT_TRUE(held && pending);
    } else {
        kill(job, end.signal);
        kill(job, end.signal);
        ASSERT_TRUE(wait_until_pending(job, end.signal));
        kill(job, SIGCONT);
    }
    EXPECT_TRUE(eventually(
        [job] {
            const char state = process_state(job);
            return state == '?' || state == 'Z';
        },
        "the job to end"));
    shell.shell.read_for(milliseconds(100));
    // After SIGSTOP, which may cut a tick short, the rest of that tick may
    // come with the continue; the screen is given back to nobody.
    if (end.by_sigstop) {
        EXPECT_FALSE(holds_setup_or_give_back(output.substr(after_stop)));
    } else {
        EXPECT_FALSE(holds_program_bytes(output.substr(after_stop))) << "wrote after the stop";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, StopEnded,
    ::testing::Values(EndAndContinue{{"SigtermThenSigcont"}, SIGTERM, false, false},
                      EndAndContinue{{"SigcontThenSigterm"}, SIGTERM, true, false},
                      EndAndContinue{{"SighupThenSigcont"}, SIGHUP, false, false},
                      EndAndContinue{{"SigcontThenSighup"}, SIGHUP, true, false},
                      EndAndContinue{{"SigquitThenSigcont"}, SIGQUIT, false, false},
                      EndAndContinue{{"SigcontThenSigquit"}, SIGQUIT, true, false},
                      EndAndContinue{{"SigstopSigtermThenSigcont"}, SIGTERM, false, true},
                      EndAndContinue{{"SigstopSigcontThenSigterm"}, SIGTERM, true, true}),
    case_name);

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

}  // namespace
