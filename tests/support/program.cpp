// Running the real program and judging its output; see program.h.
#include "program.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_io.h"
#include "process.h"
#include "reaper.h"
#include "sequences.h"
#include "terminal.h"

const std::string program = GLYPHFALL_PROGRAM;
const bool emulated = GLYPHFALL_EMULATED;

namespace {

using std::chrono::milliseconds;

// Reads digits at text[at], moving at past them; -1 when there are none.
int read_number(const std::string &text, std::size_t &at)
{
    if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0) {
        return -1;
    }
    int value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
        value = value * 10 + (text[at++] - '0');
    }
    return value;
}

// The paths handed out by fresh_path, removed when the test process ends,
// however its tests left them: files, sockets and folders alike.
struct Leftovers {
    std::vector<std::string> paths;
    Leftovers() = default;
    Leftovers(const Leftovers &) = delete;
    Leftovers &operator=(const Leftovers &) = delete;
    ~Leftovers()
    {
        for (const std::string &path : paths) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

Leftovers leftovers;

bool consume(const std::string &text, std::size_t &at, const std::string &wanted)
{
    if (text.compare(at, wanted.size(), wanted) != 0) {
        return false;
    }
    at += wanted.size();
    return true;
}

}  // namespace

std::vector<std::string> program_command(std::initializer_list<std::string> args)
{
    std::vector<std::string> command;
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
    std::vector<std::string> environment = {
        "LD_PRELOAD=" PRELOAD_NAME,
        std::string("LD_LIBRARY_PATH=") + PRELOAD_FOLDER +
            (library_path != nullptr && *library_path != 0 ? std::string(":") + library_path : ""),
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

std::string fresh_path(const std::string &suffix)
{
    const testing::TestInfo *const test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char &c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    std::string path =
        testing::TempDir() + "glyphfall-" + std::to_string(getpid()) + "-" + name + suffix;
    std::remove(path.c_str());
    leftovers.paths.push_back(path);
    return path;
}

std::string fresh_short_path(const std::string &suffix)
{
    std::string path = testing::TempDir() + "gf" + std::to_string(getpid()) + suffix;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    leftovers.paths.push_back(path);
    return path;
}

int run_tests_in_pseudo_terminals()
{
    end_what_each_test_leaves();
    const std::string why = why_no_pseudo_terminals();
    if (!why.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "Skipped: every test runs in a pseudo-terminal: %s\n", why.c_str());
        return all_skipped;
    }
    const int result = RUN_ALL_TESTS();
    return result == 0 && a_test_left_processes_running() ? 1 : result;
}

ShimLog::~ShimLog()
{
    std::remove(path_.c_str());
}

std::vector<std::string> ShimLog::lines() const
{
    return read_lines(path_);
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool exited_with(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool read_until(int master, std::string &output,
                const std::function<bool(const std::string &)> &done, const std::string &what,
                milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    while (!done(output)) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "gave up waiting for " << what << " after " << output.size()
                          << " bytes";
            return false;
        }
        if (read_some(master, output, left) == 0) {
            ADD_FAILURE() << "the output ended before " << what << " after " << output.size()
                          << " bytes";
            return false;
        }
    }
    return true;
}

bool eventually(const std::function<bool()> &ready, const std::string &what, milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end) {
            ADD_FAILURE() << "gave up waiting for " << what;
            return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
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
    reaped_ = true;
    cpu_seconds_ = cpu_seconds(usage);
    return status;
}

Ending ProgramRun::interrupt()
{
    const std::size_t before = output.size();
    type("\003");
    read_to_end();
    const int status = wait();
    return Ending{output.substr(before), status, cpu_seconds_};
}

void ProgramRun::hang_up()
{
    if (process_.master >= 0) {
        close(process_.master);
        process_.master = -1;
    }
}

bool wait_until_stopped(pid_t pid)
{
    return eventually(
        [pid] {
            int status = 0;
            return waitpid(pid, &status, WNOHANG | WUNTRACED) == pid && WIFSTOPPED(status);
        },
        "process " + std::to_string(pid) + " to stop");
}

bool wait_until_pending(pid_t pid, int signal)
{
    return eventually([pid, signal] { return signal_pending(pid, signal); },
                      "signal " + std::to_string(signal) + " to be pending");
}

std::string animation_fault(const std::string &text, int rows, int cols,
                            std::vector<Position> *positions)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        if (text[at] != '\033') {
            if (text[at] != ' ' && expected::glyphs.find(text[at]) == std::string::npos) {
                return "stray byte at " + std::to_string(at);
            }
            ++at;
            continue;
        }
        if (consume(text, at, expected::setup) || consume(text, at, expected::green_bold) ||
            consume(text, at, expected::green_normal) || consume(text, at, expected::white_bold)) {
            continue;
        }
        if (consume(text, at, "\033[")) {
            const int row = read_number(text, at);
            const bool separated = consume(text, at, ";");
            const int col = read_number(text, at);
            if (separated && consume(text, at, "H")) {
                if (row < 1 || row > rows + 1 || col < 1 || col > cols) {
                    return "position " + std::to_string(row) + ";" + std::to_string(col);
                }
                if (positions != nullptr) {
                    positions->push_back(Position{row, col});
                }
                continue;
            }
        }
        return "unknown sequence at " + std::to_string(start);
    }
    return "";
}

bool is_farewell_line(const std::string &line)
{
    if (line.size() < 10 || line.size() > 34) {
        return false;
    }
    return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

namespace {

// Checks that output is the screen setup, then whole ticks, then once the
// bytes of closing, which give the terminal back; sets after to what
// follows them. Returns a description of the first fault, or "".
std::string closing_fault(const std::string &output, int rows, int cols, const std::string &closing,
                          std::string &after)
{
    if (output.compare(0, expected::setup.size(), expected::setup) != 0) {
        return "no screen setup first";
    }
    const std::size_t closed = output.find(closing);
    if (closed == std::string::npos) {
        return "the terminal is not given back";
    }
    std::string fault = animation_fault(output.substr(0, closed), rows, cols);
    if (!fault.empty()) {
        return fault;
    }
    after = output.substr(closed + closing.size());
    return "";
}

}  // namespace

std::string ending_fault(const std::string &output, int rows, int cols)
{
    std::string farewell;
    std::string fault = closing_fault(output, rows, cols, expected::exit_reset, farewell);
    if (!fault.empty()) {
        return fault;
    }
    if (farewell.empty() || farewell.back() != '\n' ||
        !is_farewell_line(farewell.substr(0, farewell.size() - 1))) {
        return "no farewell line after the reset: " + farewell;
    }
    return "";
}

std::string given_back_fault(const std::string &output, int rows, int cols)
{
    std::string after;
    std::string fault = closing_fault(output, rows, cols, expected::give_back, after);
    if (!fault.empty()) {
        return fault;
    }
    after = without_emulator_notice(after);
    if (!after.empty()) {
        return "more after the terminal is given back: " + after;
    }
    return "";
}

std::string without_emulator_notice(const std::string &output)
{
    // A parent under the emulator too that ends by the same signal adds a
    // line of its own.
    const std::string core_notice = "qemu: uncaught target signal ";
    std::string left = output;
    for (std::size_t notice = left.rfind(core_notice);
         emulated && notice != std::string::npos && left.find('\n', notice) == left.size() - 1;
         notice = left.rfind(core_notice)) {
        left.erase(notice);
    }
    return left;
}

std::string session_fault(const std::string &output, int rows, int cols)
{
    if (output.compare(0, expected::setup.size(), expected::setup) != 0) {
        return "no screen setup first";
    }
    bool held = false;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t start = at;
        if (consume(output, at, expected::setup)) {
            held = true;
            continue;
        }
        if (consume(output, at, expected::give_back)) {
            if (!held) {
                return "given back again without a setup, at " + std::to_string(start);
            }
            held = false;
            continue;
        }
        if (!held) {
            return "drawn after the terminal was given back, at " + std::to_string(start);
        }
        const std::size_t next = std::min({output.find(expected::setup, at),
                                           output.find(expected::give_back, at), output.size()});
        const std::string fault = animation_fault(output.substr(at, next - at), rows, cols);
        if (!fault.empty()) {
            return fault + " after byte " + std::to_string(at);
        }
        at = next;
    }
    return "";
}

std::string before_reset(const std::string &output)
{
    return output.substr(0, output.find(expected::exit_reset));
}

std::pair<int, std::string> screen_fault(const std::string &output, int rows, int cols,
                                         bool lit_only)
{
    Screen screen(rows, cols);
    screen.feed(output);
    int lit = 0;
    for (int col = 1; col <= cols; ++col) {
        int heads = 0;
        for (int row = 1; row <= rows; ++row) {
            const Cell cell = screen.at(row, col);
            const std::string where = " at " + std::to_string(row) + "," + std::to_string(col);
            if (cell.glyph == ' ' && lit_only) {
                continue;
            }
            if (cell.background != black) {
                return {lit, "background not black" + where};
            }
            if (cell.glyph == ' ') {
                continue;
            }
            ++lit;
            if (expected::glyphs.find(cell.glyph) == std::string::npos) {
                return {lit, "not a glyph" + where};
            }
            if (cell.foreground == white && cell.bold) {
                ++heads;
            } else if (cell.foreground != green) {
                return {lit, "neither green nor a white head" + where};
            }
        }
        if (heads > 1) {
            return {lit, "two heads in column " + std::to_string(col)};
        }
    }
    return {lit, ""};
}
