// The signals that wait behind a handler's mask: each case runs in a child
// that blocks every signal, as a handler runs, makes some pending and lets
// them act, and reports which handlers ran and what still waits.
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cases.h"
#include "glyphfall.h"

namespace {

// Above every signal number a case uses.
constexpr int signal_slots = 64;

// Slot k is set once the handler has run for signal k.
volatile sig_atomic_t handled[signal_slots];

void note_signal(int sig)
{
    if (sig >= 0 && sig < signal_slots) {
        handled[sig] = 1;
    }
}

struct PendingCase : Named {
    std::vector<int> handled;  // signals bound to a handler and made pending
    std::vector<int> ending;   // signals left at their default end, made pending
    std::string report;        // what the child reports: "ran S...;waits S..."
};

class AnswerPendingSignals : public ::testing::TestWithParam<PendingCase> {};

// Every pending signal but SIGALRM acts inside the call, its handler run or
// its default action taken, and the caller's full mask is back after it:
// SIGALRM alone still waits, so that a tick that outlasted the timer's
// interval leaves no other signal behind the next tick.
TEST_P(AnswerPendingSignals, AllButTheTimerActInside)
{
    const PendingCase &c = GetParam();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        for (const int sig : c.handled) {
            struct sigaction action = {};
            action.sa_handler = note_signal;
            sigfillset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
            raise(sig);
        }
        for (const int sig : c.ending) {
            signal(sig, SIG_DFL);
            raise(sig);
        }
        answer_pending_signals();
        sigset_t mask;
        sigset_t pending;
        sigprocmask(SIG_BLOCK, nullptr, &mask);
        sigpending(&pending);
        std::string text = "ran";
        for (const int sig : c.handled) {
            if (handled[sig] != 0) {
                text += " " + std::to_string(sig);
            }
        }
        text += ";waits";
        for (const int sig : c.handled) {
            if (sigismember(&pending, sig) == 1) {
                text += " " + std::to_string(sig);
            }
        }
        text += sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGALRM) == 1
                    ? ";mask kept"
                    : ";mask changed";
        [[maybe_unused]] const ssize_t written = write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!c.ending.empty()) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
        EXPECT_EQ(WTERMSIG(status), c.ending.front());
        EXPECT_EQ(got, "");
        return;
    }
    EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(got, c.report);
}

const std::string term = std::to_string(SIGTERM);
const std::string cont = std::to_string(SIGCONT);
const std::string tstp = std::to_string(SIGTSTP);
const std::string winch = std::to_string(SIGWINCH);
const std::string alrm = std::to_string(SIGALRM);

INSTANTIATE_TEST_SUITE_P(
    Pending, AnswerPendingSignals,
    ::testing::Values(
        PendingCase{{"NoneWaits"}, {}, {}, "ran;waits;mask kept"},
        PendingCase{{"TheTimerAlone"}, {SIGALRM}, {}, "ran;waits " + alrm + ";mask kept"},
        PendingCase{{"ThoseAboveTheTimer"},
                    {SIGALRM, SIGTERM, SIGCONT, SIGWINCH},
                    {},
                    "ran " + term + " " + cont + " " + winch + ";waits " + alrm + ";mask kept"},
        // A stop and a continue are never pending together: each discards
        // the other.
        PendingCase{
            {"AStop"}, {SIGALRM, SIGTSTP}, {}, "ran " + tstp + ";waits " + alrm + ";mask kept"},
        PendingCase{{"AnEndByDefault"}, {SIGALRM}, {SIGUSR2}, ""}),
    case_name);

}  // namespace
