// libvterm screen and pseudo-terminal helpers; see terminal.h.
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

namespace {
int settermprop(VTermProp prop, VTermValue *value, void *user)
{
    if (prop == VTERM_PROP_CURSORVISIBLE) {
        *static_cast<bool *>(user) = value->boolean != 0;
    }
    return 1;
}

const VTermScreenCallbacks screen_callbacks = {
    nullptr, nullptr, nullptr, settermprop, nullptr, nullptr, nullptr, nullptr,
};

int colour_index(const VTermColor &colour, bool foreground)
{
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return default_colour;
    }
    return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : 1000;
}

// A terminal with no output processing, so bytes arrive as written, and
// with Ctrl-C raising SIGINT as on an ordinary terminal. Ctrl-C does not
// discard output still queued in the terminal (NOFLSH), so the reader sees
// every byte the program wrote.
termios plain_terminal()
{
    termios mode{};
    cfmakeraw(&mode);
    mode.c_lflag |= ISIG | NOFLSH;
    mode.c_cc[VINTR] = 3;
    mode.c_cc[VQUIT] = 28;
    mode.c_cc[VSUSP] = 26;
    mode.c_cc[VMIN] = 1;
    cfsetispeed(&mode, B38400);
    cfsetospeed(&mode, B38400);
    return mode;
}

[[noreturn]] void fail(const char *what)
{
    std::perror(what);
    std::abort();
}

// Forks with a new pseudo-terminal of the given size, in plain mode, as the
// child's controlling terminal and standard streams; stdio is flushed first
// so that nothing buffered is written twice. Returns the child's pid in the
// parent, with the master side in master, and 0 in the child.
pid_t fork_in_pty(int rows, int cols, int &master)
{
    std::fflush(nullptr);
    termios mode = plain_terminal();
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    const pid_t pid = forkpty(&master, nullptr, &mode, &size);
    if (pid < 0) {
        fail("forkpty");
    }
    return pid;
}
}  // namespace

std::string why_no_pseudo_terminals()
{
    static const std::string why = [] {
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            return std::string("no usable pseudo-terminal here: openpty: ") + std::strerror(errno);
        }
        close(master);
        close(slave);
        return std::string();
    }();
    return why;
}

Screen::Screen(int rows, int cols) : vt_(vterm_new(rows, cols)), screen_(vterm_obtain_screen(vt_))
{
    vterm_screen_set_callbacks(screen_, &screen_callbacks, &cursor_visible_);
    vterm_screen_reset(screen_, 1);
}

Screen::~Screen()
{
    vterm_free(vt_);
}

void Screen::feed(const std::string &bytes)
{
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

Cell Screen::at(int row, int col) const
{
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    const char glyph = cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
    return Cell{glyph, cell.attrs.bold != 0, colour_index(cell.fg, true),
                colour_index(cell.bg, false)};
}

int Screen::cursor_row() const
{
    VTermPos at{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
    return at.row + 1;
}

int Screen::cursor_col() const
{
    VTermPos at{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
    return at.col + 1;
}

PtyResult run_in_pty(int rows, int cols, const std::function<void(FILE *report)> &body)
{
    int report_pipe[2];
    if (pipe(report_pipe) != 0) {
        fail("pipe");
    }
    int master = -1;
    const pid_t pid = fork_in_pty(rows, cols, master);
    if (pid == 0) {
        close(report_pipe[0]);
        FILE *report = fdopen(report_pipe[1], "w");
        body(report);
        std::fflush(nullptr);
        _exit(0);
    }
    close(report_pipe[1]);

    PtyResult result{"", "", 0};
    pollfd fds[2] = {{master, POLLIN, 0}, {report_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.output, &result.report};
    int open_fds = 2;
    while (open_fds > 0 && poll(fds, 2, 10000) > 0) {
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            }
        }
    }
    for (const pollfd &entry : fds) {
        if (entry.fd >= 0) {
            close(entry.fd);
        }
    }
    result.status = wait_for_exit(pid, std::chrono::seconds(10));
    return result;
}

PtyProcess spawn_in_pty(int rows, int cols, const std::vector<std::string> &argv,
                        const std::vector<std::string> &extra_env,
                        const std::function<void()> &before_exec)
{
    int master = -1;
    const pid_t pid = fork_in_pty(rows, cols, master);
    if (pid == 0) {
        for (const std::string &entry : extra_env) {
            putenv(const_cast<char *>(entry.c_str()));
        }
        std::vector<char *> args;
        args.reserve(argv.size() + 1);
        for (const std::string &arg : argv) {
            args.push_back(const_cast<char *>(arg.c_str()));
        }
        args.push_back(nullptr);
        if (before_exec) {
            before_exec();
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    return PtyProcess{pid, master};
}

std::string read_for(int fd, std::chrono::milliseconds duration, bool stop_at_end)
{
    std::string data;
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            data.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            if (stop_at_end) {
                break;
            }
            std::this_thread::sleep_until(end);
        }
    }
    return data;
}

void resize_terminal(int master, int rows, int cols)
{
    const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    if (ioctl(master, TIOCSWINSZ, &size) != 0) {
        fail("TIOCSWINSZ");
    }
}

int wait_for_exit(pid_t pid, std::chrono::milliseconds limit, double *cpu_seconds)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        rusage usage{};
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            if (cpu_seconds != nullptr) {
                *cpu_seconds =
                    static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            }
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}
