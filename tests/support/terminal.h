// A terminal emulator (libvterm) to show what a real terminal displays
// after glyphfall's bytes, and helpers to run code in a pseudo-terminal.
#ifndef GLYPHFALL_TESTS_TERMINAL_H
#define GLYPHFALL_TESTS_TERMINAL_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

struct VTerm;
struct VTermScreen;

// Colour index of a cell as the terminal holds it; default_colour when the
// cell uses the terminal's default.
constexpr int default_colour = -1;
constexpr int black = 0;
constexpr int green = 2;
constexpr int white = 7;

struct Cell {
    char glyph;      // the character shown, ' ' for an empty cell
    bool bold;       // bold (increased intensity)
    int foreground;  // colour index or default_colour
    int background;  // colour index or default_colour
};

// A screen of a fixed size fed with output bytes.
class Screen {
public:
    Screen(int rows, int cols);
    ~Screen();
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    void feed(const std::string &bytes);
    // Row and column count from 1.
    Cell at(int row, int col) const;
    bool cursor_visible() const { return cursor_visible_; }
    // Where the cursor is; row and column count from 1.
    int cursor_row() const;
    int cursor_col() const;

private:
    VTerm *vt_;
    VTermScreen *screen_;
    bool cursor_visible_ = true;
};

// Why no pseudo-terminal can be opened here (a container without a usable
// /dev/pts, say), or "" when one can; tests that need one skip with it.
std::string why_no_pseudo_terminals();

// What a child run in a pseudo-terminal left behind.
struct PtyResult {
    std::string output;  // everything the child wrote to the terminal
    std::string report;  // what the child wrote to its report stream
    int status;          // wait status of the child
};

// Forks a child whose controlling terminal is a new pseudo-terminal of the
// given size (standard streams on it, no output processing, Ctrl-C raising
// SIGINT), runs body there with a stream for its report, flushes stdout and
// exits 0. Returns once the child has ended.
PtyResult run_in_pty(int rows, int cols, const std::function<void(FILE *report)> &body);

// A program started in a pseudo-terminal of its own.
struct PtyProcess {
    pid_t pid;   // the child, a session leader with the terminal as its own
    int master;  // the terminal's master side
};

// Starts argv[0], looked up in PATH, with argv in a new pseudo-terminal of the given size, with
// extra_env added to the environment and before_exec run in the child just
// before the program starts. Aborts the test binary on failure.
PtyProcess spawn_in_pty(int rows, int cols, const std::vector<std::string> &argv,
                        const std::vector<std::string> &extra_env = {},
                        const std::function<void()> &before_exec = {});

// Sets the window size of the terminal behind master; the kernel then sends
// SIGWINCH to its foreground processes when the size changes.
void resize_terminal(int master, int rows, int cols);

// Reads from fd for the given time; or, when stop_at_end, until the end of
// the output, for at most that time scaled() (see child_io.h).
std::string read_for(int fd, std::chrono::milliseconds duration, bool stop_at_end = false);

// Waits for pid to end, up to the given time, and returns its wait status,
// with its CPU time in cpu_seconds when given; kills it and returns -1 if it
// has not ended by then.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit, double *cpu_time = nullptr);

#endif
