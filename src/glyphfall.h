// glyphfall: state and formats shared by the lifecycle, screen and rain units.
// Every handler reads and writes this state; the full signal masks they are
// installed with keep them from ever running at the same time.
#ifndef GLYPHFALL_H
#define GLYPHFALL_H

#include <cstdint>

// Control sequences, each a printf format that starts with ESC. They are
// macros so that two adjacent sequences can be joined into one format.
#define SEQ_HIDE_CURSOR "\033[?25l"
#define SEQ_ATTRIBUTES "\033[%d;%d;%dm"  // intensity, foreground, background
#define SEQ_ERASE_DISPLAY "\033[2J"
#define SEQ_CURSOR_AT "\033[%d;%dH"  // row, column, both from 1
#define SEQ_FULL_RESET "\033%c"      // with the letter 'c'

// The attribute sequence, with the arguments of the rain's three kinds of
// cell written in, followed by the cursor position sequence. The bytes are
// those of SEQ_ATTRIBUTES with these arguments; a cell then formats only its
// position, not three numbers that never change.
#define SEQ_TRAIL_NORMAL_AT "\033[22;32;40m" SEQ_CURSOR_AT  // green, normal intensity
#define SEQ_TRAIL_BOLD_AT "\033[1;32;40m" SEQ_CURSOR_AT     // green, bold
#define SEQ_HEAD_AT "\033[1;37;40m" SEQ_CURSOR_AT           // white, bold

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
// null or owning one stream. Null while the width is 0.
extern stream **columns;

// The glyph set: the 94 printable ASCII characters other than the space.
inline const char *const glyphs = "0123456789"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "<>()[]{}.,:;!@#$%^&*-_=+|?/`~'\"\\";

// Length of `glyphs`, measured by main before the first tick.
inline int glyph_count = 0;

// SIGWINCH handler, also called once by main at start: measures the
// terminal on "/dev/tty" and starts afresh with an empty column table, a
// hidden cursor and an erased screen. Writes without flushing. Exits with
// status 1 when the size cannot be read. When the table cannot be allocated
// the width becomes 0 until a later call succeeds.
void setup_screen(int sig);

// SIGALRM handler: advances every column by one tick and flushes standard
// output once at its end. Needs glyph_count set.
void rain_tick(int sig);

// SIGINT handler: resets the terminal, prints one farewell line and exits
// with status 0. Never returns.
[[noreturn]] void quit_with_farewell(int sig);

// Binds SIGWINCH, SIGALRM and SIGINT to their handlers, each with every
// signal blocked while it runs, then starts the 8 ms interval timer.
void install_handlers();

#endif
