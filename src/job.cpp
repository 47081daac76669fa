// glyphfall job unit: the controlling terminal and the job's hold on its
// foreground, the stops glyphfall makes itself, and the signals that wait
// behind a handler's mask. glyphfall draws only while its job is the
// terminal's foreground one.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "glyphfall.h"

// The watched descriptor of the controlling terminal; -1 when there is none.
static int controlling_terminal = -1;

// The process's own group, which never changes.
static pid_t own_group = 0;

// The lowest descriptor the watched one may take: above the standard
// streams, so that with one of them closed it never becomes that stream.
constexpr int first_free_descriptor = STDERR_FILENO + 1;

// Who holds the terminal's foreground, as one look tells.
enum foreground_holder {
    held_by_job,    // the job's own group, or it cannot be told
    held_by_other,  // another process group, or none
    terminal_gone,  // the call failed: hung up, or no longer this session's
};

void watch_terminal()
{
    own_group = getpgrp();
    const int opened = open("/dev/tty", O_RDONLY);
    if (opened < 0) {
        return;
    }
    controlling_terminal = fcntl(opened, F_DUPFD_CLOEXEC, first_free_descriptor);
    close(opened);
}

// One tcgetpgrp on the watched descriptor. Without one (no controlling
// terminal at start, or a caller that never watched it) the foreground
// cannot be told and is taken to be the job's: the size query of the next
// setup then decides whether the program can go on. Any
// failure means the terminal is gone: EIO after a hangup, ENXIO or ENOTTY
// once it is no longer the session's, EBADF for a revoked one.
static foreground_holder look_at_foreground()
{
    if (controlling_terminal < 0) {
        return held_by_job;
    }
    const pid_t foreground = tcgetpgrp(controlling_terminal);
    if (foreground == -1) {
        return terminal_gone;
    }
    return foreground == own_group ? held_by_job : held_by_other;
}

bool is_ignored(int sig)
{
    struct sigaction action = {};
    sigaction(sig, nullptr, &action);
    return action.sa_handler == SIG_IGN;
}

bool end_pending()
{
    sigset_t pending;
    sigpending(&pending);
    // A signal ignored at start that came while blocked may wait there too
    // (Linux keeps it until it is unblocked, and then drops it): it ends
    // nothing.
    return std::any_of(std::begin(signal_table), std::end(signal_table),
                       [&pending](const signal_binding &binding) {
                           return ends_program(binding.role) &&
                                  sigismember(&pending, binding.signal) == 1 &&
                                  !is_ignored(binding.signal);
                       });
}

// Takes a SIGCONT that waits behind the mask, so that its handler never
// runs for it; does nothing when none waits. The pending signal is
// discarded by ignoring it for a moment, which POSIX makes drop it whether
// blocked or not, and its action is then put back. sigwait would not do:
// some kernels (FreeBSD's of 2019) drop a SIGCONT at its default action
// inside sigwait and leave the caller asleep there for good.
static void take_pending_continue()
{
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGCONT) != 1) {
        return;
    }
    struct sigaction kept = {};
    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigaction(SIGCONT, &ignored, &kept);
    sigaction(SIGCONT, &kept, nullptr);
}

bool act_by_default(int sig)
{
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    // A continue from before tells nothing about this stop.
    take_pending_continue();
    sigset_t while_raised = mask;
    sigaddset(&while_raised, SIGCONT);
    sigdelset(&while_raised, sig);
    // An end that comes while stopped would otherwise wait behind the mask,
    // and one that comes just after a continue could find the process
    // stopped again: at their default action they end it on the continue,
    // or at once when they come while it runs.
    struct sigaction kept[std::size(signal_table)] = {};
    for (std::size_t k = 0; k < std::size(signal_table); ++k) {
        const signal_binding &binding = signal_table[k];
        if (binding.role != signal_role::end || binding.signal == sig) {
            continue;
        }
        sigaction(binding.signal, nullptr, &kept[k]);
        if (kept[k].sa_handler != SIG_IGN) {
            struct sigaction by_default = {};
            by_default.sa_handler = SIG_DFL;
            sigaction(binding.signal, &by_default, nullptr);
            sigdelset(&while_raised, binding.signal);
        }
    }
    // The same signal sent again while its handler ran (Ctrl-Z pressed
    // twice on a terminal that takes the give-back slowly) waits behind the
    // mask: it acts as the mask opens, and raising it too would stop the
    // process a second time right after the continue.
    sigset_t pending;
    sigpending(&pending);
    const bool waiting = sigismember(&pending, sig) == 1;
    sigprocmask(SIG_SETMASK, &while_raised, nullptr);
    if (!waiting) {
        raise(sig);
    }
    sigpending(&pending);
    const bool stopped = sigismember(&pending, SIGCONT) == 1;
    take_pending_continue();
    // The mask first, so that no handler of an end runs in here.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    for (std::size_t k = 0; k < std::size(signal_table); ++k) {
        const signal_binding &binding = signal_table[k];
        if (binding.role == signal_role::end && binding.signal != sig &&
            kept[k].sa_handler != SIG_IGN) {
            sigaction(binding.signal, &kept[k], nullptr);
        }
    }
    return stopped;
}

bool wait_for_foreground()
{
    while (!end_pending()) {
        const foreground_holder holder = look_at_foreground();
        if (holder == held_by_job) {
            return true;
        }
        // Nothing more is written in the background or to a terminal that
        // has gone: not the give-back, and not what waits in the buffer,
        // which _exit drops (exit would flush it).
        release_screen();
        if (holder == terminal_gone || !act_by_default(SIGTTOU)) {
            _exit(1);
        }
    }
    return false;
}

void answer_pending_signals()
{
    sigset_t timer_only;
    sigemptyset(&timer_only);
    sigaddset(&timer_only, SIGALRM);
    sigset_t kept;
    // Unblocking delivers, before the call returns, every signal that is
    // pending then, each to its handler with every signal blocked.
    sigprocmask(SIG_SETMASK, &timer_only, &kept);
    sigprocmask(SIG_SETMASK, &kept, nullptr);
}

bool holds_foreground()
{
    return look_at_foreground() == held_by_job;
}

bool hold_foreground()
{
    if (holds_foreground()) {
        return true;
    }
    // Given up before anything else, so that an end that is pending finds
    // no screen to give back to a terminal that is not the job's.
    release_screen();
    if (!wait_for_foreground()) {
        return false;
    }
    setup_screen(SIGWINCH);
    return true;
}
