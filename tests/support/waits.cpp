// Waiting for what a child does; see waits.h.
#include "waits.h"

#include <thread>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "child_io.h"
#include "judges.h"
#include "process.h"

using std::chrono::milliseconds;

bool exited_with(int status, int code)
{
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal matches no code, not even 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool read_until(int master, std::string &output,
                const std::function<bool(const std::string &)> &done, const std::string &what,
                milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    // The condition is tested before any read, so text already in output can satisfy it at once,
    // even with no time left.
    while (!done(output)) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
        // The cast drops fractions: with 0.4 ms to go, left is 0 and the wait ends here.
        if (left.count() <= 0) {
            ADD_FAILURE() << "gave up waiting for " << what << ": the output so far ends at "
                          << excerpt(output, output.size());
            return false;
        }
        if (read_some(master, output, left) == 0) {
            ADD_FAILURE() << "the output ended before " << what << ", at "
                          << excerpt(output, output.size());
            return false;
        }
    }
    return true;
}

bool eventually(const std::function<bool()> &ready, const std::string &what, milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    // ready() runs at least once, even with a zero limit, and its success counts even when the
    // deadline has passed.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end) {
            ADD_FAILURE() << "gave up waiting for " << what;
            return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

bool wait_until_stopped(pid_t pid)
{
    return eventually(
        [pid] {
            int status = 0;
            // WNOHANG keeps each poll from blocking, and WUNTRACED makes waitpid report stops as
            // well as exits. Success consumes the stop report; an exit is reaped here but leaves
            // the condition false.
            return waitpid(pid, &status, WNOHANG | WUNTRACED) == pid && WIFSTOPPED(status);
        },
        "process " + std::to_string(pid) + " to stop");
}

bool wait_until_pending(pid_t pid, int signal)
{
    return eventually([pid, signal] { return signal_pending(pid, signal); },
                      "signal " + std::to_string(signal) + " to be pending");
}
