// libvterm screen and pseudo-terminal helpers; see terminal.h.
#include "terminal.h"

#include "child_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

// openpty and forkpty: FreeBSD declares them in libutil.h, glibc in pty.h.
#ifdef __FreeBSD__
#include <libutil.h>
#else
#include <pty.h>
#endif

namespace {
int settermprop(VTermProp prop, VTermValue *value, void *user)
{
    if (prop == VTERM_PROP_CURSORVISIBLE) {
        *static_cast<bool *>(user) = value->boolean != 0;
    }
    return 1;
}

// Set by name, the rest left empty: libvterm's releases differ in how many
// callbacks the record has.
const VTermScreenCallbacks screen_callbacks = [] {
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = settermprop;
    return callbacks;
}();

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
    if (pid == 0) {
        // Every signal's action is the default, as in a login's session,
        // whatever the tests inherited: init(8) starts its scripts with
        // SIGTSTP and the terminal's other stops ignored, for one.
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP) {
                std::signal(signal, SIG_DFL);
            }
        }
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

    // The report is small enough to wait in its pipe until the child ends.
    PtyResult result{"", "", 0};
    result.output = read_for(master, std::chrono::seconds(10), true);
    close(master);
    result.report = read_for(report_pipe[0], std::chrono::seconds(10), true);
    close(report_pipe[0]);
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
    const auto end = std::chrono::steady_clock::now() + (stop_at_end ? scaled(duration) : duration);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        if (read_some(fd, data, left) == 0) {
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

int wait_for_exit(pid_t pid, std::chrono::milliseconds limit, double *cpu_time)
{
    int status = 0;
    rusage usage{};
    if (reap(pid, limit, status, usage)) {
        if (cpu_time != nullptr) {
            *cpu_time = cpu_seconds(usage);
        }
        return status;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}
