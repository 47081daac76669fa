// Adopting, listing and ending what the tests start; see reaper.h.
#include "reaper.h"

#include "child_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <istream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif

#include <gtest/gtest.h>

namespace {

// A process as ps lists it.
struct Process {
    pid_t pid;         // its id
    pid_t parent;      // its parent's id
    pid_t session;     // the id of its session's leader
    pid_t group;       // the id of its process group
    bool ended;        // whether it has ended and waits to be reaped
    std::string args;  // its command and arguments
};

// Every process of the machine, from `ps -A`, which Linux and the BSDs
// both have; none when ps cannot be run.
std::vector<Process> processes()
{
    std::vector<Process> found;
    int out[2];
    if (pipe(out) != 0) {
        return found;
    }
    const pid_t lister = fork();
    if (lister == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // One field an -o: after a '=' the rest of the argument is the
        // field's header, as the BSDs' ps reads it.
        execlp("ps", "ps", "-A", "-o", "pid=", "-o", "ppid=", "-o", "sid=", "-o", "pgid=", "-o",
               "stat=", "-o", "args=", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string listing;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0) {
            listing.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    if (lister < 0) {
        return found;
    }
    waitpid(lister, nullptr, 0);
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Process process{};
        std::string state;
        if (fields >> process.pid >> process.parent >> process.session >> process.group >> state &&
            process.pid != lister) {
            process.ended = state.front() == 'Z';
            std::getline(fields >> std::ws, process.args);
            found.push_back(process);
        }
    }
    // A listing without this process is no listing: ps is missing, or takes
    // other options.
    static bool told = false;
    if (!told && std::none_of(found.begin(), found.end(),
                              [](const Process &process) { return process.pid == getpid(); })) {
        told = true;
        std::fprintf(stderr, "ps -A lists nothing here: what a test leaves running is ended "
                             "only by its own helpers\n");
    }
    return found;
}

// The descendants of this process among all.
std::vector<Process> descendants(const std::vector<Process> &all)
{
    std::vector<pid_t> below = {getpid()};
    std::vector<Process> found;
    for (std::size_t next = 0; next < below.size(); ++next) {
        for (const Process &process : all) {
            if (process.parent == below[next]) {
                below.push_back(process.pid);
                found.push_back(process);
            }
        }
    }
    return found;
}

// The descendants still running, after waiting up to patience, scaled(),
// for those on their way out, and reaping the children among those that
// have ended.
std::vector<Process> running_descendants(std::chrono::milliseconds patience)
{
    const auto end = std::chrono::steady_clock::now() + scaled(patience);
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::vector<Process> running;
        for (const Process &process : descendants(processes())) {
            if (!process.ended) {
                running.push_back(process);
            }
        }
        if (running.empty() || std::chrono::steady_clock::now() >= end) {
            return running;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether a test has left a process running.
bool left_running = false;

// Ends with SIGKILL what a test leaves running once it is over, its scopes
// left, and says so: the process then fails.
class EndAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        std::vector<Process> left = running_descendants(std::chrono::seconds(2));
        if (left.empty()) {
            return;
        }
        left_running = true;
        std::fprintf(stderr, "%s.%s left running, now ended with SIGKILL:\n",
                     test.test_suite_name(), test.name());
        for (const Process &process : left) {
            std::fprintf(stderr, "  %d %s\n", static_cast<int>(process.pid), process.args.c_str());
        }
        // SIGKILL takes a process that waits on no device at once.
        for (int round = 0; round < 50 && !left.empty(); ++round) {
            for (const Process &process : left) {
                kill(process.pid, SIGKILL);
            }
            left = running_descendants(std::chrono::milliseconds(100));
        }
    }
};

}  // namespace

void end_what_each_test_leaves()
{
#ifdef __linux__
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#elif defined(__FreeBSD__)
    procctl(P_PID, getpid(), PROC_REAP_ACQUIRE, nullptr);
#endif
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndAtTestEnd);
}

bool a_test_left_processes_running()
{
    return left_running;
}

void kill_session(pid_t leader)
{
    for (const Process &process : descendants(processes())) {
        if (!process.ended && (process.session == leader || process.group == leader)) {
            kill(process.pid, SIGKILL);
        }
    }
}
