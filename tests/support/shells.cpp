// What the program tests run the program inside; see shells.h.
#include "shells.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cases.h"
#include "process.h"
#include "sequences.h"

using std::chrono::milliseconds;

namespace {

// The parent's job, for its handlers.
pid_t parent_job = 0;

// In the parent, on SIGUSR1: takes the terminal's foreground for its own
// group, with no signal to the job, as a shell does once a job has stopped.
void take_foreground(int /*sig*/)
{
    tcsetpgrp(STDIN_FILENO, getpgrp());
}

// In the parent, on SIGUSR2: hands the terminal to the job and continues it,
// as `fg` does.
void give_foreground(int /*sig*/)
{
    tcsetpgrp(STDIN_FILENO, parent_job);
    // The negative pid sends SIGCONT to the job's whole process group. It comes after the
    // hand-over, so that the job wakes already in the foreground and is not stopped again at its
    // first read.
    kill(-parent_job, SIGCONT);
}

// Binds the parent's handlers; SIGTTOU stays blocked while they run, so that
// the parent may set the foreground from the background, and a wait they
// interrupt goes on.
void bind_foreground_handlers()
{
    void (*const handlers[])(int) = {take_foreground, give_foreground};
    const int signals[] = {SIGUSR1, SIGUSR2};
    for (int k = 0; k < 2; ++k) {
        struct sigaction action = {};
        action.sa_handler = handlers[k];
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGTTOU);
        sigaction(signals[k], &action, nullptr);
    }
}

// A pipe's two ends, failing the test when none can be made.
std::array<int, 2> made_pipe()
{
    std::array<int, 2> ends{-1, -1};
    // EXPECT_EQ does not return on failure, so the caller goes on with both ends still -1.
    EXPECT_EQ(pipe(ends.data()), 0);
    return ends;
}

}  // namespace

// Members are initialised in the order the header declares them, so bash must stay ahead of
// suspended and shell, which both read it.
InteractiveShell::InteractiveShell(int rows, int cols)
    : rows(rows), cols(cols), bash(installed("bash")),
      suspended(bash ? "Stopped" : strsignal(SIGTSTP)),
      shell(rows, cols,
            bash ? std::vector<std::string>{"bash", "--norc", "--noprofile", "-i"}
                 : std::vector<std::string>{"/bin/sh", "-i"},
            {"PS1=$ ", "HISTFILE=/dev/null", "TERM=xterm", "LC_ALL=C", "ENV=/dev/null"})
{
}

InteractiveShell::~InteractiveShell()
{
    for (const pid_t job : jobs) {
        kill(job, SIGKILL);
    }
}

bool InteractiveShell::type_until(const std::string &keys, const std::string &text)
{
    // Only output from this offset on can match. The echo of the typed keys counts too, so text
    // must not occur in keys, or the wait may end before the command has run.
    const std::size_t from = shell.output.size();
    std::string typed = keys;
    if (!bash) {
        std::replace(typed.begin(), typed.end(), '\r', '\n');
    }
    shell.type(typed);
    return shell.read_until(
        [from, &text](const std::string &seen) {
            return seen.find(text, from) != std::string::npos;
        },
        "\"" + text + "\" after typing \"" + keys + "\"");
}

bool InteractiveShell::start_rain(const std::string &command)
{
    return type_until("", "$ ") && type_until(command + "\r", expected::setup) &&
           wait_for_rain("rain after the start");
}

bool InteractiveShell::wait_for_rain(const std::string &what)
{
    return shell.read_until(
        [this](const std::string &seen) {
            // Rain is judged from the last setup only, so what fell before a later setup, such as
            // after a resume, does not count.
            const std::size_t setup = seen.rfind(expected::setup);
            return setup != std::string::npos &&
                   screen_fault(seen.substr(setup), rows, cols).first >= 10;
        },
        what);
}

pid_t InteractiveShell::job()
{
    // The arithmetic keeps the echo of the typed line from matching.
    if (!type_until("echo job-$((6 * 7)); jobs -p; echo listed-$((1 + 1))\r", "listed-2")) {
        return 0;
    }
    // The pid is the line of digits alone between the two markers: a
    // notice of the job's stop may come there too (bash 5.3 writes it
    // after the first echo).
    const std::string marker = "job-42";
    const std::size_t from = shell.output.rfind(marker) + marker.size();
    std::istringstream listed(shell.output.substr(from, shell.output.rfind("listed-2") - from));
    pid_t job = 0;
    for (std::string line; job == 0 && std::getline(listed, line);) {
        line.erase(line.find_last_not_of("\r ") + 1);
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            job = static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10));
        }
    }
    if (job > 0) {
        jobs.push_back(job);
    }
    return job;
}

bool InteractiveShell::lists_job_stopped()
{
    // bash 5.2 loses the SIGCHLD of a stop that comes while it writes a
    // notice, and lists the job as running until another child's end has it
    // collect what its children reported: the command it waits for first
    // does that.
    for (int ask = 0; ask < 50; ++ask) {
        const std::size_t from = shell.output.size();
        if (!type_until("env true; jobs; echo listed-$((1 + 1))\r", "listed-2")) {
            return false;
        }
        if (shell.output.find("Stopped", from) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    ADD_FAILURE() << "jobs never listed the job as stopped; the job: "
                  << (jobs.empty() ? std::string("not named") : process_report(jobs.back()))
                  << "; the shell: " << process_report(shell.pid());
    return false;
}

void InteractiveShell::leave()
{
    shell.type(bash ? "exit\r" : "exit\n");
    shell.read_to_end(milliseconds(2000));
    shell.wait(milliseconds(2000));
}

ShellJob::ShellJob(int rows, int cols, JobPlace place, const std::function<void()> &before_exec,
                   const std::vector<std::string> &extra_env)
    : place_(place), before_exec_(before_exec), job_pipe_(made_pipe()),
      run_(rows, cols, program_command(), extra_env, [this] { become_parent(); })
{
    close(job_pipe_[1]);
    if (::read(job_pipe_[0], &job_, sizeof job_) != static_cast<ssize_t>(sizeof job_)) {
        ADD_FAILURE() << "the parent did not start the job";
        job_ = -1;
    }
    close(job_pipe_[0]);
}

ShellJob::~ShellJob()
{
    // The -1 of a job that never started must not reach kill, where it means every process this
    // one may signal.
    if (job_ > 0) {
        kill(job_, SIGKILL);
    }
}

void ShellJob::become_parent()
{
    int go[2];
    if (pipe(go) != 0) {
        _exit(126);
    }
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        close(go[1]);
        if (place_ == JobPlace::orphaned && become_orphan() != 0) {
            _exit(0);
        }
        char ready = 0;
        if (::read(go[0], &ready, 1) != 1) {
            _exit(126);
        }
        close(go[0]);
        close(job_pipe_[1]);
        if (before_exec_) {
            before_exec_();
        }
        return;
    }
    setpgid(job, job);
    std::signal(SIGHUP, SIG_IGN);
    parent_job = job;
    bind_foreground_handlers();
    if (place_ == JobPlace::foreground) {
        tcsetpgrp(STDIN_FILENO, job);
    }
    if (write(go[1], "g", 1) != 1 ||
        (place_ != JobPlace::orphaned &&
         write(job_pipe_[1], &job, sizeof job) != static_cast<ssize_t>(sizeof job))) {
        _exit(126);
    }
    no_core_file();
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) < 0) {
            // An orphaned job's parent has gone; the session stays led.
            pause();
        }
        if (place_ != JobPlace::orphaned && WIFEXITED(status)) {
            _exit(WEXITSTATUS(status));
        }
        if (WIFSIGNALED(status)) {
            std::signal(WTERMSIG(status), SIG_DFL);
            kill(getpid(), WTERMSIG(status));
            _exit(125);
        }
    }
}

pid_t ShellJob::become_orphan()
{
    const pid_t parent = getpid();
    const pid_t orphan = fork();
    if (orphan != 0) {
        if (write(job_pipe_[1], &orphan, sizeof orphan) != static_cast<ssize_t>(sizeof orphan)) {
            _exit(126);
        }
        return orphan;
    }
    // Compared with the old parent, not with 1, because a subreaper may adopt the orphan.
    while (getppid() == parent) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    return 0;
}

std::string tmux(const std::string &socket, const std::string &command)
{
    std::string output;
    // The command reaches the shell unquoted, so callers quote its arguments themselves; standard
    // error is not captured.
    FILE *const pipe = popen(
        (shell_quoted(tmux_program) + " -S " + shell_quoted(socket) + " -f /dev/null " + command)
            .c_str(),
        "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

TmuxServer::~TmuxServer()
{
    tmux(socket, "kill-server");
}

ScreenSession::~ScreenSession()
{
    // Best effort: a session that has gone already leaves nothing to end.
    [[maybe_unused]] const int quit =
        std::system(("SCREENDIR=" + shell_quoted(directory) + " " + shell_quoted(screen_program) +
                     " -S " + shell_quoted(name) + " -X quit >/dev/null 2>&1")
                        .c_str());
    // The error_code overload reports failure without throwing, which in a destructor would end
    // the test process.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}
