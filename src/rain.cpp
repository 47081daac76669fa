// glyphfall rain unit: starting, advancing and retiring the falling streams.
// One tick walks every column once and sends everything it wrote to the
// terminal with a single flush.
#include <cstdio>
#include <cstdlib>

#include "glyphfall.h"

// Chances are drawn as rand() % draw_range, a value in 0..99.
constexpr int draw_range = 100;
// A start happens on a draw up to this value: 20 in 100.
constexpr int start_draw_limit = 19;
// A trail cell is redrawn on a draw below this value.
constexpr int redraw_draw_limit = 25;
// A redrawn cell gets normal intensity on a draw below this value.
constexpr int normal_draw_limit = 75;
// Ticks per advance range over shortest_period .. shortest_period + 5.
constexpr int shortest_period = 3;
constexpr int period_choices = 6;

// One glyph of the set, drawn at random with one rand().
static char random_glyph()
{
    return glyphs[rand() % glyph_count];
}

// Possibly starts a stream in the empty slot of column index i. A stream
// that cannot be allocated leaves the slot empty for a later tick.
static void maybe_start_stream(int32_t i)
{
    if (rand() % draw_range > start_draw_limit) {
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
// refreshes its trail, erases its top, draws its next head, and retires it
// once nothing of it is left.
static void advance_stream(int32_t i)
{
    stream *s = columns[i];
    s->phase = (s->phase + 1) % s->period;
    if (s->phase != 0) {
        return;
    }
    const int screen_col = i + 1;

    // The row just behind the head still shows the last white head, so it is
    // always turned green; every row makes its redraw draw all the same.
    const int32_t trail_end = s->head < term_rows ? s->head : term_rows;
    const int32_t behind_head = s->head - 1;
    for (int32_t j = s->tail; j < trail_end; ++j) {
        if (rand() % draw_range >= redraw_draw_limit && j != behind_head) {
            continue;
        }
        if (rand() % draw_range < normal_draw_limit) {
            printf(SEQ_TRAIL_NORMAL_AT, j + 1, screen_col);
        } else {
            printf(SEQ_TRAIL_BOLD_AT, j + 1, screen_col);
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
        printf(SEQ_HEAD_AT, s->head + 1, screen_col);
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

void rain_tick(int /*sig*/)
{
    // With no rows there is no range to draw a trail length from, so a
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
    fflush(stdout);
}
