// Running the real program; see program.h.
#include "program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_io.h"
#include "reaper.h"
#include "sequences.h"
#include "terminal.h"
#include "waits.h"

// The extern declarations in program.h give these two constants external linkage; const alone
// would keep them local to this file.
const std::string program = GLYPHFALL_PROGRAM;
const bool emulated = GLYPHFALL_EMULATED;

using std::chrono::milliseconds;

std::vector<std::string> program_command(std::initializer_list<std::string> args)
{
    std::vector<std::string> command;
    // The launcher's words must come before the program's path, which it takes as an argument:
    // "tool -q" with the argument "-x" gives tool, -q, the program, -x. Unset or blank, it adds no
    // words.
    const char *const launcher = std::getenv("GLYPHFALL_LAUNCHER");
    std::istringstream words(launcher != nullptr ? launcher : "");
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
    command.push_back(program);
    command.insert(command.end(), args);
    return command;
}

std::string shell_quoted(const std::string &word)
{
    std::string quoted = "'";
    for (const char c : word) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes '',
        // which the shell still counts as a word.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string program_command_line()
{
    std::string line;
    for (const std::string &word : program_command()) {
        line += (line.empty() ? "" : " ") + shell_quoted(word);
    }
    return line;
}

std::vector<std::string> preloaded(const std::vector<std::string> &settings)
{
    // The loader splits LD_PRELOAD at spaces, and a build folder may have
    // one: the shim is named alone and found through LD_LIBRARY_PATH, which
    // is split at colons only.
    const char *const asan = std::getenv("ASAN_OPTIONS");
    const char *const library_path = std::getenv("LD_LIBRARY_PATH");
    // The shim's folder goes first, so that it is searched before the inherited ones. The colon is
    // added only with something after it, because the loader takes an empty entry for the current
    // directory.
    std::vector<std::string> environment = {
        "LD_PRELOAD=" PRELOAD_NAME,
        std::string("LD_LIBRARY_PATH=") + PRELOAD_FOLDER +
            (library_path != nullptr && *library_path != 0 ? std::string(":") + library_path : ""),
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

int run_tests_in_pseudo_terminals()
{
    end_what_each_test_leaves();
    const std::string why = why_no_pseudo_terminals();
    // Listing the tests needs no terminal, so it goes on even where running them would be skipped.
    if (!why.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "Skipped: every test runs in a pseudo-terminal: %s\n", why.c_str());
        return all_skipped;
    }
    const int result = RUN_ALL_TESTS();
    // A failing result is kept as it is; leftover processes turn only a passing run into a
    // failure.
    return result == 0 && a_test_left_processes_running() ? 1 : result;
}

ShimLog::~ShimLog()
{
    // The result is ignored because the log need not exist: the shim creates it at its first
    // intercepted call.
    std::remove(path_.c_str());
}

std::vector<std::string> ShimLog::lines() const
{
    return read_lines(path_);
}

ProgramRun::ProgramRun(int rows, int cols, const std::vector<std::string> &argv,
                       const std::vector<std::string> &extra_env,
                       const std::function<void()> &before_exec)
    : process_(spawn_in_pty(rows, cols, argv, extra_env, before_exec))
{
}

ProgramRun::~ProgramRun()
{
    // The command leads the terminal's session and its process group, where
    // jobs in groups of their own, and orphans, may outlive it.
    kill_session(process_.pid);
    // Once wait() has reaped the command, its number may belong to another process, so these
    // signals are sent only before that. SIGKILL ends even a stopped process, which is why waitpid
    // needs no limit.
    if (!reaped_) {
        kill(-process_.pid, SIGKILL);
        kill(process_.pid, SIGKILL);
        waitpid(process_.pid, nullptr, 0);
    }
    hang_up();
}

void ProgramRun::type(const std::string &keys) const
{
    EXPECT_EQ(write(process_.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()))
        << "could not type \"" << keys << "\"";
}

bool ProgramRun::read_until(const std::function<bool(const std::string &)> &done,
                            const std::string &what, milliseconds limit)
{
    return ::read_until(process_.master, output, done, what, limit);
}

bool ProgramRun::read_until_started()
{
    // Only the length is compared, so any output as long as the setup sequence counts as the
    // setup.
    return read_until([](const std::string &seen) { return seen.size() >= expected::setup.size(); },
                      "the screen setup");
}

void ProgramRun::read_for(milliseconds duration)
{
    output += ::read_for(process_.master, duration);
}

void ProgramRun::read_to_end(milliseconds limit)
{
    output += ::read_for(process_.master, limit, true);
}

bool ProgramRun::running() const
{
    // Looks without reaping, so that wait() still finds the status.
    siginfo_t info{};
    // waitid returns 0 both when the command has ended and when it has not; si_pid, zeroed
    // beforehand, stays 0 only in the second case. With WEXITED alone, a stopped command still
    // counts as running.
    return !reaped_ &&
           waitid(P_PID, static_cast<id_t>(process_.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == 0;
}

int ProgramRun::wait(milliseconds limit)
{
    if (reaped_) {
        ADD_FAILURE() << "waited twice for process " << process_.pid;
        return -1;
    }
    int status = -1;
    rusage usage{};
    if (!reap(process_.pid, limit, status, usage)) {
        ADD_FAILURE() << "gave up waiting for process " << process_.pid << " to end";
        kill(process_.pid, SIGKILL);
        waitpid(process_.pid, nullptr, 0);
        status = -1;
    }
    // Set after a timeout too, since the command has been collected either way; the destructor
    // then neither signals nor waits for it again.
    reaped_ = true;
    cpu_seconds_ = cpu_seconds(usage);
    return status;
}

Ending ProgramRun::interrupt()
{
    // Marks where the new output starts: with 1200 bytes already read, the ending's output begins
    // at byte 1200. Bytes written before Ctrl-C but not yet read fall into it as well.
    const std::size_t before = output.size();
    type("\003");
    // Reading comes before waiting, because a command blocked on a full terminal could not end
    // while nobody reads.
    read_to_end();
    const int status = wait();
    // cpu_seconds_ is filled in by wait(), which therefore has to run before the Ending is built.
    return Ending{output.substr(before), status, cpu_seconds_};
}

void ProgramRun::hang_up()
{
    if (process_.master >= 0) {
        close(process_.master);
        // The -1 makes a second call harmless, such as the destructor's after a test has hung up;
        // closing the old number again could hit a descriptor opened since.
        process_.master = -1;
    }
}
