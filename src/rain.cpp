// glyphfall rain unit: starting, advancing and retiring the falling streams.
// One tick walks every column once and sends everything it wrote to the
// terminal with a single flush.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "glyphfall.h"

// Every chance is a number of cases in 100: an event happens when a roll,
// rand() % percent, falls below its chance.
constexpr int percent = 100;
// An empty column starts a stream on a tick.
constexpr int start_chance = 20;
// A trail cell is repainted on an advance.
constexpr int repaint_chance = 25;
// A repainted trail cell has normal intensity; bold otherwise.
constexpr int normal_chance = 75;
// Ticks per advance range over shortest_period .. shortest_period + 5.
constexpr int shortest_period = 3;
constexpr int period_choices = 6;

// One glyph of the set, chosen with one rand().
static char random_glyph()
{
    return glyphs[rand() % glyph_count];
}

// Possibly starts a stream in the empty slot of column index i. A stream
// that cannot be allocated leaves the slot empty for a later tick.
static void maybe_start_stream(int32_t i)
{
    if (rand() % percent >= start_chance) {
        return;
    }
    auto *s = static_cast<stream *>(malloc(sizeof(stream)));
    if (s == nullptr) {
        return;
    }
    s->tail = 0;
    s->head = 0;
    s->period = rand() % period_choices + shortest_period;
    s->phase = 0;
    s->delay = rand() % term_rows + 1;
    s->glyph = 0;
    columns[i] = s;
}

// Runs one tick of the stream in the slot of column index i: when it is due,
// repaints some of its trail, erases its top, paints its next head, and
// retires it once nothing of it is left. Its rolls come in this order: per
// trail row the repaint roll, then for a repainted row the intensity roll
// and the glyph; after the trail, the head's glyph. The last erase of a
// draining stream addresses the row below the screen, where a terminal
// keeps the cursor on its last row; that cell is blank already.
static void advance_stream(int32_t i)
{
    stream *s = columns[i];
    s->phase = (s->phase + 1) % s->period;
    if (s->phase != 0) {
        return;
    }
    const int screen_col = i + 1;

    // The row just behind the head still shows the last white head, so it is
    // always turned green; every row rolls for a repaint all the same.
    const int32_t trail_end = s->head < term_rows ? s->head : term_rows;
    const int32_t behind_head = s->head - 1;
    for (int32_t j = s->tail; j < trail_end; ++j) {
        if (rand() % percent >= repaint_chance && j != behind_head) {
            continue;
        }
        if (rand() % percent < normal_chance) {
            printf(SEQ_GREEN_NORMAL SEQ_CURSOR_AT, j + 1, screen_col);
        } else {
            printf(SEQ_GREEN_BOLD SEQ_CURSOR_AT, j + 1, screen_col);
        }
        putchar(random_glyph());
    }

    if (s->head == term_rows) {
        s->head = term_rows + 1;
    }
    if (s->delay == 0) {
        printf(SEQ_CURSOR_AT, s->tail + 1, screen_col);
        putchar(' ');
        ++s->tail;
    }
    if (s->head < term_rows) {
        s->glyph = random_glyph();
        printf(SEQ_WHITE_BOLD SEQ_CURSOR_AT, s->head + 1, screen_col);
        putchar(s->glyph);
        ++s->head;
    }
    if (s->delay > 0) {
        --s->delay;
    }

    if (s->tail == s->head) {
        free(s);
        columns[i] = nullptr;
    }
}

// Whether a failed write of standard output leaves nothing ever to be
// written: a closed or revoked descriptor, a terminal that has hung up or
// gone away, a pipe with no reader once SIGPIPE is ignored. Anything else
// (EAGAIN on a non-blocking terminal, EINTR, a full disk) goes on: the C
// library drops what the flush could not write, keeps its error flag set,
// and the next tick writes its own output as usual.
static bool lost_for_good(int error)
{
    return error == EBADF || error == EIO || error == ENXIO || error == EPIPE;
}

void rain_tick(int /*sig*/)
{
    if (!hold_foreground()) {
        return;
    }
    // With no rows there is no range to choose a trail length from, so a
    // screen without rows is left as still as one without columns.
    if (term_rows > 0) {
        for (int32_t i = 0; i < term_cols; ++i) {
            if (columns[i] == nullptr) {
                maybe_start_stream(i);
            } else {
                advance_stream(i);
            }
        }
    }
    if (fflush(stdout) == EOF && lost_for_good(errno) && !end_pending()) {
        _exit(1);
    }
    answer_pending_signals();
}
