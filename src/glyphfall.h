// glyphfall: state and formats shared by the lifecycle, screen and rain units.
// Every handler reads and writes this state; the full signal masks they are
// installed with keep them from ever running at the same time.
#ifndef GLYPHFALL_H
#define GLYPHFALL_H

#include <csignal>
#include <cstdint>

// Control sequences, each a printf format that starts with ESC. They are
// macros so that adjacent sequences can be joined into one format.
#define SEQ_HIDE_CURSOR "\033[?25l"
#define SEQ_DEFAULT_ATTRIBUTES "\033[0m"
#define SEQ_SHOW_CURSOR "\033[?25h"
#define SEQ_ERASE_DISPLAY "\033[2J"
#define SEQ_CURSOR_HOME "\033[H"
#define SEQ_CURSOR_AT "\033[%d;%dH"  // row, column, both from 1
#define SEQ_FULL_RESET "\033%c"      // with the letter 'c'

// Attribute values (ECMA-48) and the attribute sequence made of three of
// them: intensity, foreground colour, background colour.
#define ATTR_BOLD 1
#define ATTR_NORMAL 22
#define ATTR_GREEN 32
#define ATTR_WHITE 37
#define ATTR_BLACK_BACKGROUND 40
#define SEQ_SPELL(value) #value
#define SEQ_NUMBER(value) SEQ_SPELL(value)
#define SEQ_ATTRIBUTES(intensity, foreground, background)                                          \
    "\033[" SEQ_NUMBER(intensity) ";" SEQ_NUMBER(foreground) ";" SEQ_NUMBER(background) "m"

// The program's three attribute sets. Bold green is both the screen setup's
// colours and the bold trail cell's; every set has a black background, so a
// blank written under any of them is black.
#define SEQ_GREEN_NORMAL SEQ_ATTRIBUTES(ATTR_NORMAL, ATTR_GREEN, ATTR_BLACK_BACKGROUND)
#define SEQ_GREEN_BOLD SEQ_ATTRIBUTES(ATTR_BOLD, ATTR_GREEN, ATTR_BLACK_BACKGROUND)
#define SEQ_WHITE_BOLD SEQ_ATTRIBUTES(ATTR_BOLD, ATTR_WHITE, ATTR_BLACK_BACKGROUND)

// One falling stream in one column. Owned by its slot in `columns`.
struct stream {
    int32_t tail;    // rows erased so far; the next to erase is row tail + 1
    int32_t head;    // rows drawn so far; the next to draw is row head + 1
    int32_t delay;   // advances left before erasing starts; stays at 0
    int32_t period;  // ticks per advance, 3..8
    int32_t phase;   // tick counter, 0..period - 1; advances when it wraps
    char glyph;      // glyph last drawn at the head, 0 until then
};

// Terminal geometry in character cells, set only by setup_screen.
extern int32_t term_rows;
extern int32_t term_cols;

// The column table: term_cols slots, slot i for screen column i + 1, each
// null or owning one stream. Null before the first setup and after a table
// could not be allocated; with a width of 0 it may be a table of no slots.
extern stream **columns;

// The glyph set: the 94 printable ASCII characters other than the space.
inline constexpr char glyphs[] = "0123456789"
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                 "<>()[]{}.,:;!@#$%^&*-_=+|?/`~'\"\\";

// The length of `glyphs`, without its closing null.
inline constexpr int glyph_count = static_cast<int>(sizeof glyphs - 1);

// What a signal that glyphfall binds is to it.
enum class signal_role {
    resize,     // measure the terminal again and start afresh
    tick,       // the interval timer: advance the rain by one tick
    interrupt,  // Ctrl-C: give the terminal back, say farewell, status 0
    resume,     // a continue, after any stop
    suspend,    // Ctrl-Z: give the terminal back and stop
    end,        // an end from outside: give the terminal back, end by it
};

// One signal that glyphfall binds and its role.
struct signal_binding {
    int signal;        // the signal number
    signal_role role;  // what it is to glyphfall
};

// The signals glyphfall binds, in the order they are bound: the one table
// from which the handlers, the ends and what acts during a stop follow.
inline constexpr signal_binding signal_table[] = {
    {SIGWINCH, signal_role::resize},  {SIGALRM, signal_role::tick},
    {SIGINT, signal_role::interrupt}, {SIGCONT, signal_role::resume},
    {SIGTSTP, signal_role::suspend},  {SIGTERM, signal_role::end},
    {SIGHUP, signal_role::end},       {SIGQUIT, signal_role::end},
};

// Whether a signal of this role ends the program.
constexpr bool ends_program(signal_role role)
{
    return role == signal_role::interrupt || role == signal_role::end;
}

// Whether a signal of this role that was ignored at start stays ignored, as
// a shell leaves SIGHUP for nohup and SIGQUIT for a background job without
// job control: the stop and the ends from outside, which the user of a
// shell chose to be without.
constexpr bool kept_ignored(signal_role role)
{
    return role == signal_role::suspend || role == signal_role::end;
}

// The job unit: the controlling terminal's foreground, the stops, the
// signals that wait.

// Opens a descriptor of the controlling terminal ("/dev/tty"), kept open
// for the run above the standard descriptors and closed on exec, and notes
// the process group. Called once by main before anything else; without a
// controlling terminal it leaves none, and the foreground cannot be told.
void watch_terminal();

// Raises sig, whose action must be its default one, a stop or an end,
// unless it is pending already, and lets only it through the mask while it
// acts, once however often it was sent, so that it acts at once and
// no handler runs inside the caller. While stopped, the ends from outside
// (the end role of signal_table), unless ignored, act by their default
// action, so that an end sent before or after the continue, in either
// order, ends the process. Leaves the mask and those actions as they were.
// Returns whether the process was stopped and continued meanwhile, which
// the continue's SIGCONT, held back by the mask, tells; that SIGCONT is
// taken, so its handler does not run for it. The kernel discards a stop for
// a process group that no shell could continue; an end does not return.
bool act_by_default(int sig);

// Returns true once the process group is the controlling terminal's
// foreground one, or at once when that cannot be told. Until then the
// screen is given up without a byte and the process stops by SIGTTOU's
// default action, as a background job that writes to its terminal is
// stopped, again after each continue that leaves it in the background.
// Returns false at once when a signal that ends the program is pending, so
// that it ends without drawing. Ends the process with status 1, writing
// nothing (what waits in the output buffer is dropped), when it is in the
// background and cannot stop (its process group is orphaned, or SIGTTOU is
// ignored), and when the terminal has gone (hung up, whatever SIGHUP's
// action) with no end pending.
bool wait_for_foreground();

// Lets every signal that waits behind the caller's mask act now, in
// whatever order the kernel hands them over, while SIGALRM alone stays
// held: a tick that outlasts the timer's interval (a terminal that takes
// its output more slowly than the rain makes it) finds SIGALRM pending
// again at its end, and a signal numbered above it would otherwise wait
// behind every following tick. Each acts as it would after the caller
// returned: its handler runs with every signal blocked, or its default
// action is taken. Leaves the mask as it was; SIGALRM, when pending, acts
// once the caller has returned.
void answer_pending_signals();

// Whether the job holds the foreground of its controlling terminal, or that
// cannot be told: one look, as a tick makes.
bool holds_foreground();

// The look at the terminal that starts every tick: one call on the watched
// descriptor, no open, no allocation and no write. Returns true when the job
// holds the foreground, or that cannot be told. In the background it waits
// as wait_for_foreground does and, back in the foreground, starts afresh and
// returns true; it returns false when the tick must neither draw nor flush.
bool hold_foreground();

// Whether sig's action is to ignore it, as nohup leaves SIGHUP at start.
bool is_ignored(int sig);

// Whether a signal that ends the program (ends_program of its role) waits
// behind the mask and is not ignored.
bool end_pending();

// The screen unit: the geometry and the column table.

// SIGWINCH handler, also called once by main at start: measures the
// terminal on "/dev/tty" and starts afresh with an empty column table, a
// hidden cursor and an erased screen. Writes without flushing. Exits with
// status 1 when the size cannot be read. When the table cannot be allocated
// the width becomes 0 until a later call succeeds.
void setup_screen(int sig);

// Gives up the screen: releases every stream and the table, leaving no
// table and a width of 0, so that ticks draw nothing until the next setup,
// which calls it first too.
void release_screen();

// The rain unit.

// SIGALRM handler: first makes sure the job holds the terminal
// (hold_foreground), then advances every column by one tick and flushes
// standard output once at its end. Output that has failed for good (EBADF,
// EIO, ENXIO, EPIPE) ends the process with status 1, unless an end is
// pending, which then acts. After the flush, every other signal that came
// meanwhile acts (answer_pending_signals), however long the flush took.
// Its random numbers are taken in a fixed order (see the rain unit), which
// is part of what it does: the same generator state always gives the same
// bytes.
void rain_tick(int sig);

// The lifecycle unit.

// SIGINT handler: gives the terminal back (default attributes, full reset,
// cursor shown), prints one farewell line and exits with status 0. When the
// job does not hold its terminal (another group holds it, or it has gone)
// it writes nothing, dropping what waits in the output buffer, and exits
// with status 0 all the same. Never returns.
[[noreturn]] void quit_with_farewell(int sig);

// Binds every signal of signal_table to the handler of its role, in the
// table's order, but for those that stay ignored (kept_ignored), each with
// every signal blocked while it runs, then starts the 8 ms interval timer.
// Ends the process with status 1, writing nothing, when a signal cannot be
// bound or the timer cannot be started.
void install_handlers();

#endif
