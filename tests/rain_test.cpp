// The tick: the course of a stream advance by advance, the thresholds of its
// random draws and their order, the whole glyph set, the single flush at the
// end of every tick, the edge sizes, and long runs in small and very large
// windows compared byte for byte and cell by cell with a model of the tick.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "glyphfall.h"
#include "hooks.h"
#include "sequences.h"
#include "terminal.h"

namespace {

using expected::erase_cell;
using expected::head_cell;
using expected::trail_cell;

// A stream record built field by field, so that each case names what it
// sets and a reordering of the record's fields cannot change the cases.
// Every field starts at 0.
class StreamBuilder {
public:
    StreamBuilder &tail(int32_t value) { return set(made_.tail, value); }
    StreamBuilder &head(int32_t value) { return set(made_.head, value); }
    StreamBuilder &delay(int32_t value) { return set(made_.delay, value); }
    StreamBuilder &period(int32_t value) { return set(made_.period, value); }
    StreamBuilder &phase(int32_t value) { return set(made_.phase, value); }
    StreamBuilder &glyph(char value) { return set(made_.glyph, value); }
    stream made() const { return made_; }

private:
    template <typename Field> StreamBuilder &set(Field &field, Field value)
    {
        field = value;
        return *this;
    }
    stream made_{};
};

// A new builder: a_stream().head(4).delay(5).
StreamBuilder a_stream()
{
    return {};
}

class RainTest : public ::testing::Test {
protected:
    void SetUp() override { use_real_rand(); }

    void TearDown() override
    {
        fail_allocations(false);
        use_real_rand();
        drop_table();
    }

    static void drop_table()
    {
        for (int32_t i = 0; i < term_cols; ++i) {
            std::free(columns[i]);
        }
        std::free(columns);
        columns = nullptr;
        term_cols = 0;
        term_rows = 0;
    }

    // An empty table for a screen of the given size.
    static void make_table(int32_t rows, int32_t cols)
    {
        drop_table();
        term_rows = rows;
        term_cols = cols;
        // The slots are pointers, so the element size is that of a pointer.
        columns = static_cast<stream **>(std::calloc(
            static_cast<size_t>(cols), sizeof(stream *)));  // NOLINT(bugprone-sizeof-expression)
    }

    static stream *place(int32_t i, const StreamBuilder &fields)
    {
        auto *s = static_cast<stream *>(std::malloc(sizeof(stream)));
        *s = fields.made();
        columns[i] = s;
        return s;
    }

    // One tick; fails the test unless all it wrote left in at most one flush
    // and nothing was left in the buffer. Returns what the tick wrote.
    static std::string flushed_tick()
    {
        const Output out = capture_output([] { rain_tick(SIGALRM); });
        EXPECT_LE(out.writes.size(), 1U) << "the tick's output left in pieces";
        EXPECT_EQ(out.unflushed, "") << "the tick left output in the buffer";
        std::string written;
        for (const std::string &burst : out.writes) {
            written += burst;
        }
        return written + out.unflushed;
    }

    // One flushed tick with exactly these draws; fails the test on a draw too
    // many or too few. Returns what the tick wrote.
    static std::string tick_with(const std::vector<int> &draws)
    {
        script_rand(draws);
        std::string out = flushed_tick();
        EXPECT_EQ(rand_values_left(), 0U) << "fewer draws than scripted";
        EXPECT_EQ(rand_overdraws(), 0U) << "more draws than scripted";
        return out;
    }
};

// The 94 printable characters but the space, each once, in the order the
// draws index them.
TEST_F(RainTest, GlyphSetHoldsEveryPrintableCharacterButTheSpaceOnceInOrder)
{
    EXPECT_EQ(std::string(glyphs), expected::glyphs);
    EXPECT_EQ(glyph_count, static_cast<int>(expected::glyphs.size()));
}

// One advance of a stream course: 0 where the advance does nothing of that.
// Built by naming what the advance does, as in
// Advance().trail(1, 3).forcing(3).erasing(1).drawing_head(4).leaving(1, 4).
struct Advance {
    int trail_first = 0, trail_last = 0;  // screen rows of the trail pass
    int forced = 0;                       // row redrawn by force
    int erased = 0;                       // row erased
    int head = 0;                         // row the new head is drawn on
    int tail_after = 0, head_after = 0;   // the record after the advance

    Advance &trail(int first, int last)
    {
        trail_first = first;
        trail_last = last;
        return *this;
    }
    Advance &forcing(int row)
    {
        forced = row;
        return *this;
    }
    Advance &erasing(int row)
    {
        erased = row;
        return *this;
    }
    Advance &drawing_head(int row)
    {
        head = row;
        return *this;
    }
    Advance &leaving(int tail, int head_row)
    {
        tail_after = tail;
        head_after = head_row;
        return *this;
    }
};

struct Course {
    const char *name;
    int rows;    // screen height
    int length;  // trail length, the initial delay
    std::vector<Advance> advances;
};

void PrintTo(const Course &course, std::ostream *os)
{
    *os << course.name;
}

class StreamCourse : public RainTest, public ::testing::WithParamInterface<Course> {};

// Follows one stream in screen column 2 of 3 (the others never start, their
// start draws being 20 and over) through its whole course: two idle ticks,
// then the due tick of each advance, with every trail row drawing 99 (no
// redraw) so only the forced row is redrawn.
TEST_P(StreamCourse, DrawsForcesErasesAndRetiresRowByRow)
{
    const Course &course = GetParam();
    make_table(course.rows, 3);
    const std::size_t serial =
        allocation_serial(place(1, a_stream().delay(course.length).period(3)));
    Screen screen(course.rows, 3);
    screen.feed(expected::setup);

    int glyph_draw = 7;
    for (std::size_t a = 0; a < course.advances.size(); ++a) {
        SCOPED_TRACE("advance " + std::to_string(a + 1));
        const Advance &step = course.advances[a];
        for (int idle = 0; idle < 2; ++idle) {
            EXPECT_EQ(tick_with({20, 99}), "");
        }

        std::vector<int> draws = {20};
        std::string want;
        const int intensity_draw = a % 2 == 0 ? 74 : 75;
        const bool bold = a % 2 != 0;
        for (int row = step.trail_first; row != 0 && row <= step.trail_last; ++row) {
            draws.push_back(99);
            if (row == step.forced) {
                draws.push_back(intensity_draw);
                draws.push_back(++glyph_draw);
                want += trail_cell(row, 2, bold, glyphs[glyph_draw]);
            }
        }
        if (step.erased != 0) {
            want += erase_cell(step.erased, 2);
        }
        if (step.head != 0) {
            draws.push_back(++glyph_draw);
            want += head_cell(step.head, 2, glyphs[glyph_draw]);
        }
        draws.push_back(99);
        const std::string out = tick_with(draws);
        ASSERT_EQ(out, want);
        screen.feed(out);

        const bool retired = a + 1 == course.advances.size();
        ASSERT_EQ(columns[1] == nullptr, retired);
        EXPECT_EQ(is_live_allocation(serial), !retired);
        for (int row = 1; row <= course.rows; ++row) {
            const Cell cell = screen.at(row, 2);
            const bool visible = row > step.tail_after && row <= step.head_after;
            EXPECT_EQ(cell.glyph != ' ', visible) << "row " << row;
            if (visible) {
                EXPECT_EQ(cell.foreground, row == step.head ? white : green) << "row " << row;
                EXPECT_EQ(cell.background, black) << "row " << row;
            }
            if (row == step.head) {
                EXPECT_TRUE(cell.bold);
            }
            if (row == step.forced) {
                EXPECT_EQ(cell.bold, bold);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Courses, StreamCourse,
    ::testing::Values(
        Course{"FiveRowsTrailThree",
               5,
               3,
               {Advance().drawing_head(1).leaving(0, 1),
                Advance().trail(1, 1).forcing(1).drawing_head(2).leaving(0, 2),
                Advance().trail(1, 2).forcing(2).drawing_head(3).leaving(0, 3),
                Advance().trail(1, 3).forcing(3).erasing(1).drawing_head(4).leaving(1, 4),
                Advance().trail(2, 4).forcing(4).erasing(2).drawing_head(5).leaving(2, 5),
                Advance().trail(3, 5).forcing(5).erasing(3).leaving(3, 6),
                Advance().trail(4, 5).erasing(4).leaving(4, 6),
                Advance().trail(5, 5).erasing(5).leaving(5, 6),
                Advance().erasing(6).leaving(6, 6)}},
        Course{"OneRow",
               1,
               1,
               {Advance().drawing_head(1).leaving(0, 1),
                Advance().trail(1, 1).forcing(1).erasing(1).leaving(1, 2),
                Advance().erasing(2).leaving(2, 2)}},
        Course{"TrailAsLongAsTheScreen",
               3,
               3,
               {Advance().drawing_head(1).leaving(0, 1),
                Advance().trail(1, 1).forcing(1).drawing_head(2).leaving(0, 2),
                Advance().trail(1, 2).forcing(2).drawing_head(3).leaving(0, 3),
                Advance().trail(1, 3).forcing(3).erasing(1).leaving(1, 4),
                Advance().trail(2, 3).erasing(2).leaving(2, 4),
                Advance().trail(3, 3).erasing(3).leaving(3, 4),
                Advance().erasing(4).leaving(4, 4)}}),
    [](const ::testing::TestParamInfo<Course> &info) { return info.param.name; });

struct StartCase {
    int start_draw, period_draw, delay_draw;  // the raw rand() values
    bool starts;
    int period, delay;  // the new record's fields when it starts
};

TEST_F(RainTest, StartsOnTwentyInAHundredWithPeriodAndDelayInRange)
{
    const StartCase cases[] = {
        {19, 0, 0, true, 3, 1},    {20, 0, 0, false, 0, 0},        {0, 5, 6, true, 8, 7},
        {99, 0, 0, false, 0, 0},   {119, 6, 7, true, 3, 1},        {120, 0, 0, false, 0, 0},
        {100, 11, 13, true, 8, 7}, {2000000019, 2, 3, true, 5, 4},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE("start draw " + std::to_string(c.start_draw));
        make_table(7, 1);
        const std::vector<int> draws =
            c.starts ? std::vector<int>{c.start_draw, c.period_draw, c.delay_draw}
                     : std::vector<int>{c.start_draw};
        EXPECT_EQ(tick_with(draws), "");
        ASSERT_EQ(columns[0] != nullptr, c.starts);
        if (c.starts) {
            const stream &s = *columns[0];
            EXPECT_EQ(s.tail, 0);
            EXPECT_EQ(s.head, 0);
            EXPECT_EQ(s.period, c.period);
            EXPECT_EQ(s.phase, 0);
            EXPECT_EQ(s.delay, c.delay);
            EXPECT_EQ(s.glyph, 0);
        }
    }
}

struct RedrawCase {
    int redraw_draw;
    bool redrawn;
    int intensity_draw;
    bool bold;  // the redrawn cell's intensity
};

// A growing stream with its head on row 4 of 10: rows 1..3 make their redraw
// draw, row 4 is always redrawn, then the head goes to row 5.
TEST_F(RainTest, RedrawsBelowTwentyFiveNormalBelowSeventyFive)
{
    const RedrawCase cases[] = {
        {24, true, 74, false},   {25, false, 0, false}, {0, true, 75, true},
        {124, true, 174, false}, {99, false, 0, false}, {1, true, 99, true},
    };
    for (const RedrawCase &c : cases) {
        SCOPED_TRACE("redraw draw " + std::to_string(c.redraw_draw));
        make_table(10, 1);
        place(0, a_stream().head(4).delay(5).period(3).phase(2).glyph('x'));
        std::vector<int> draws = {c.redraw_draw};
        std::string want;
        if (c.redrawn) {
            draws.insert(draws.end(), {c.intensity_draw, 40});
            want += trail_cell(1, 1, c.bold, glyphs[40]);
        }
        draws.insert(draws.end(), {99, 99, 99, 0, 41, 42});
        want += trail_cell(4, 1, false, glyphs[41]);
        want += head_cell(5, 1, glyphs[42]);
        EXPECT_EQ(tick_with(draws), want);
    }
}

// With no room to draw, the first tick still sends the pending screen setup
// to the terminal, and later ticks send nothing.
TEST_F(RainTest, NoColumnsOrNoRowsOnlyFlush)
{
    const int sizes[][2] = {{24, 0}, {0, 80}, {0, 0}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        make_table(size[0], size[1]);
        script_rand({});
        const Output first = capture_output([] {
            std::fputs(expected::setup.c_str(), stdout);
            rain_tick(SIGALRM);
        });
        EXPECT_EQ(first.writes, std::vector<std::string>{expected::setup});
        EXPECT_EQ(first.unflushed, "");
        EXPECT_EQ(rand_overdraws(), 0U);
        for (int t = 0; t < 2; ++t) {
            EXPECT_EQ(tick_with({}), "");
        }
        for (int32_t i = 0; i < term_cols; ++i) {
            EXPECT_EQ(columns[i], nullptr);
        }
    }
}

// Whatever is pending and everything every column draws leave together, in
// one flush after the last column.
TEST_F(RainTest, TickLeavesInOneFlushAtItsEnd)
{
    make_table(5, 3);
    place(0, a_stream().delay(3).period(3).phase(2));
    place(2, a_stream().delay(3).period(4).phase(3));
    script_rand({10, 99, 11});
    const Output out = capture_output([] {
        std::fputs(expected::setup.c_str(), stdout);
        rain_tick(SIGALRM);
    });
    EXPECT_EQ(out.writes, std::vector<std::string>{expected::setup + head_cell(1, 1, glyphs[10]) +
                                                   head_cell(1, 3, glyphs[11])});
    EXPECT_EQ(out.unflushed, "");
    EXPECT_EQ(rand_values_left(), 0U);
}

struct GlyphCase {
    int roll;    // the raw rand() value of every glyph draw
    char glyph;  // the glyph it picks, glyphs[roll % 94]
};

// Every glyph draw picks glyphs[roll % 94], up to the last punctuation mark,
// for the repainted trail cell and for the head alike.
TEST_F(RainTest, GlyphDrawsReachTheWholeSet)
{
    const GlyphCase cases[] = {
        {0, '0'},   {61, 'z'}, {62, '<'},   {92, '"'},
        {93, '\\'}, {94, '0'}, {187, '\\'}, {2147483647, ']'},
    };
    for (const GlyphCase &c : cases) {
        SCOPED_TRACE("glyph roll " + std::to_string(c.roll));
        make_table(4, 1);
        place(0, a_stream().head(1).delay(2).period(3).phase(2).glyph('x'));
        EXPECT_EQ(tick_with({99, 0, c.roll, c.roll}),
                  trail_cell(1, 1, false, c.glyph) + head_cell(2, 1, c.glyph));
    }
}

TEST_F(RainTest, RetiredColumnStartsAgainOnTheNextTick)
{
    make_table(1, 1);
    const std::size_t serial =
        allocation_serial(place(0, a_stream().tail(1).head(2).period(3).phase(2).glyph('q')));
    EXPECT_EQ(tick_with({}), erase_cell(2, 1));
    EXPECT_EQ(columns[0], nullptr);
    EXPECT_FALSE(is_live_allocation(serial));
    EXPECT_EQ(tick_with({19, 1, 0}), "");
    ASSERT_NE(columns[0], nullptr);
    EXPECT_EQ(columns[0]->period, 4);
}

TEST_F(RainTest, StreamThatCannotBeAllocatedLeavesTheSlotEmpty)
{
    make_table(5, 3);
    fail_allocations(true);
    EXPECT_EQ(tick_with({0, 0, 0}), "");
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(columns[i], nullptr);
    }
    fail_allocations(false);
    EXPECT_EQ(tick_with({0, 0, 0, 119, 1, 1, 10, 2, 2}), "");
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_NE(columns[i], nullptr);
    }
}

// ---- The tick against a reference model of it, byte for byte. ----

// Where a run's random numbers come from.
enum class Source {
    libc,     // the C library's own generator, blind to what each draw is for
    steered,  // chosen for what each draw decides, to reach every case cheaply
};

// A window the model and the tick run side by side in.
struct ModelWindow {
    const char *name;
    int rows, cols;
    int ticks;            // ticks to run
    Source source;        // where the draws come from
    int repaint_percent;  // steered: how often a trail row's roll repaints it
    bool short_trails;    // steered: 7 in 8 trails 8 rows or shorter, half the periods 3
};

void PrintTo(const ModelWindow &window, std::ostream *os)
{
    *os << window.name;
}

// The random numbers of a run, as raw rand() values. A steered draw picks
// the remainder its purpose needs and adds a random multiple of the divisor,
// up to RAND_MAX, so the tick's remainders still see values of every size.
// The first streams get the trail lengths and periods at the ends of their
// ranges (and just past 255); later ones get random ones.
class Draws {
public:
    explicit Draws(const ModelWindow &window)
        : window_(window),
          state_(0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(window.rows) << 16U) ^
                 static_cast<std::uint64_t>(window.cols))
    {
        srand(static_cast<unsigned>(window.rows * 7919 + window.cols));
        const int rows = window.rows;
        for (const int length : {rows, 1, 256, 257, rows - 1, 255, rows / 2}) {
            if (length >= 1 && length <= rows) {
                lengths_.push_back(length);
            }
        }
    }

    int start() { return draw(uniform(100), 100); }
    // The period and trail length of a stream starting in column col: the
    // last column's are the shortest, so that its bottom cell is reached
    // early even in a tall window.
    int period(int col)
    {
        const bool fast = window_.source == Source::steered && col == window_.cols;
        const int wanted = fast                             ? 0
                           : periods_drawn_ < 6             ? periods_drawn_
                           : window_.short_trails && coin() ? 0
                                                            : uniform(6);
        ++periods_drawn_;
        return draw(wanted, 6);
    }
    int length(int col)
    {
        const int rows = window_.rows;
        int wanted = 0;
        if (window_.source == Source::steered && col == window_.cols) {
            wanted = 0;
        } else if (lengths_drawn_ < lengths_.size()) {
            wanted = lengths_[lengths_drawn_++] - 1;
        } else if (window_.short_trails && uniform(8) != 0) {
            wanted = uniform(rows < 8 ? rows : 8);
        } else {
            wanted = uniform(rows);
        }
        return draw(wanted, rows);
    }
    int repaint()
    {
        if (window_.repaint_percent == 25) {
            return draw(uniform(100), 100);
        }
        return draw(uniform(100) < window_.repaint_percent ? uniform(25) : 25 + uniform(75), 100);
    }
    int intensity() { return draw(uniform(100), 100); }
    int glyph() { return draw(uniform(94), 94); }

    // The values drawn since the last call, in order.
    std::vector<int> take() { return std::exchange(taken_, {}); }

private:
    int draw(int wanted, int divisor)
    {
        int value = 0;
        if (window_.source == Source::libc) {
            value = rand();
        } else {
            const std::uint64_t multiples = (RAND_MAX - wanted) / divisor + 1;
            value = wanted + divisor * static_cast<int>((next() >> 16U) % multiples);
        }
        taken_.push_back(value);
        return value % divisor;
    }
    int uniform(int n) { return static_cast<int>((next() >> 16U) % static_cast<std::uint64_t>(n)); }
    bool coin() { return (next() & 1U) != 0; }
    std::uint64_t next()
    {
        state_ ^= state_ >> 12U;
        state_ ^= state_ << 25U;
        state_ ^= state_ >> 27U;
        return state_ * 0x2545F4914F6CDD1DULL;
    }

    const ModelWindow &window_;
    std::uint64_t state_;       // xorshift64* state of the steering
    std::vector<int> lengths_;  // trail lengths the first streams get
    std::size_t lengths_drawn_ = 0;
    int periods_drawn_ = 0;
    std::vector<int> taken_;  // values drawn since the last take()
};

// A cell on the screen, both counted from 1.
struct Position {
    int row;
    int col;
};

// What a cell of the model's screen shows.
enum class Look : unsigned char { blank, green_normal, green_bold, white_bold };

// How far a run reached, to show that it saw what it is meant to check.
struct Reach {
    std::set<int> lengths;    // trail lengths of the streams started
    std::set<int> periods;    // periods of the streams started
    int longest_erasing = 0;  // longest trail that began to erase
    int longest_retired = 0;  // longest trail retired
    bool head_on_last_row = false;
    bool head_in_last_column = false;
    bool last_cell_lit = false;  // the bottom right cell was drawn
};

// One tick as the rain behaves, written from that behaviour alone: each
// column in turn may start a stream when empty, or advance its stream on
// every period-th tick; an advance rolls for a repaint of each trail row
// (the row behind the head always repainted green), blanks the top row once
// the trail is long enough, draws a white head one row lower, and retires
// the stream when nothing of it is left. It keeps its own picture of the
// screen.
class TickModel {
public:
    TickModel(int rows, int cols, Draws &draws)
        : rows_(rows), cols_(cols), draws_(draws), streams_(static_cast<std::size_t>(cols)),
          glyph_(static_cast<std::size_t>(rows * cols), ' '),
          look_(static_cast<std::size_t>(rows * cols), Look::blank)
    {
    }

    // Runs one tick; returns the bytes it writes. The cells it wrote, on
    // the screen (the row below it lands on the last row), are in written().
    std::string tick()
    {
        out_.clear();
        written_.clear();
        for (int i = 0; i < cols_; ++i) {
            Stream &s = streams_[static_cast<std::size_t>(i)];
            if (!s.live) {
                maybe_start(s, i + 1);
            } else {
                advance(s, i + 1);
            }
        }
        return out_;
    }

    // Takes over a stream already under way in column col, and returns the
    // bytes that show its visible rows: green, with a white head while the
    // head is on the screen.
    std::string place(int col, int tail, int head, int delay, int period, int phase)
    {
        out_.clear();
        written_.clear();
        streams_[static_cast<std::size_t>(col - 1)] =
            Stream{true, tail, head, delay + head - tail, delay, period, phase};
        for (int row = tail + 1; row <= std::min(head, rows_); ++row) {
            paint(row, col, row == head ? Look::white_bold : Look::green_normal, '0');
        }
        return out_;
    }

    const std::vector<Position> &written() const { return written_; }
    const Reach &reach() const { return reach_; }
    Look look(int row, int col) const { return look_[index(row, col)]; }
    char glyph(int row, int col) const { return glyph_[index(row, col)]; }

    // Whether the cell lies in the visible part of its column's stream:
    // below the erased rows, down to the last drawn one.
    bool visible(int row, int col) const
    {
        const Stream &s = streams_[static_cast<std::size_t>(col - 1)];
        return s.live && row > s.tail && row <= s.head;
    }

private:
    struct Stream {
        bool live = false;
        int tail = 0;    // rows erased
        int head = 0;    // rows drawn; rows + 1 once the bottom has been passed
        int length = 0;  // the trail length drawn at the start
        int delay = 0;   // advances left before erasing
        int period = 0;
        int phase = 0;
    };

    void maybe_start(Stream &s, int col)
    {
        if (draws_.start() >= 20) {
            return;
        }
        s = Stream{};
        s.live = true;
        s.period = draws_.period(col) + 3;
        s.length = draws_.length(col) + 1;
        s.delay = s.length;
        reach_.lengths.insert(s.length);
        reach_.periods.insert(s.period);
    }

    void advance(Stream &s, int col)
    {
        s.phase = (s.phase + 1) % s.period;
        if (s.phase != 0) {
            return;
        }
        for (int row = s.tail + 1; row <= std::min(rows_, s.head); ++row) {
            const bool forced = row == s.head;
            if (draws_.repaint() < 25 || forced) {
                const bool bold = draws_.intensity() >= 75;
                paint(row, col, bold ? Look::green_bold : Look::green_normal, random_glyph());
            }
        }
        if (s.head == rows_) {
            s.head = rows_ + 1;
        }
        if (s.delay == 0) {
            const int row = s.tail + 1;
            out_ += expected::cursor_at(row, col) + ' ';
            mark(std::min(row, rows_), col, Look::blank, ' ');
            ++s.tail;
            reach_.longest_erasing = std::max(reach_.longest_erasing, s.length);
        }
        if (s.head < rows_) {
            ++s.head;
            paint(s.head, col, Look::white_bold, random_glyph());
            reach_.head_on_last_row |= s.head == rows_;
            reach_.head_in_last_column |= col == cols_;
            reach_.last_cell_lit |= s.head == rows_ && col == cols_;
        }
        if (s.delay > 0) {
            --s.delay;
        }
        if (s.tail == s.head) {
            reach_.longest_retired = std::max(reach_.longest_retired, s.length);
            s.live = false;
        }
    }

    char random_glyph() { return expected::glyphs[static_cast<std::size_t>(draws_.glyph())]; }

    void paint(int row, int col, Look look, char glyph)
    {
        out_ += look == Look::white_bold   ? expected::white_bold
                : look == Look::green_bold ? expected::green_bold
                                           : expected::green_normal;
        out_ += expected::cursor_at(row, col);
        out_ += glyph;
        mark(row, col, look, glyph);
    }

    void mark(int row, int col, Look look, char glyph)
    {
        look_[index(row, col)] = look;
        glyph_[index(row, col)] = glyph;
        written_.push_back(Position{row, col});
    }

    std::size_t index(int row, int col) const
    {
        return static_cast<std::size_t>((row - 1) * cols_ + col - 1);
    }

    int rows_, cols_;
    Draws &draws_;
    std::vector<Stream> streams_;  // one a column
    std::vector<char> glyph_;      // the model's screen, row by row
    std::vector<Look> look_;
    std::vector<Position> written_;
    std::string out_;
    Reach reach_;
};

// Where two byte strings first differ, with a little of each around it.
std::string first_difference(const std::string &got, const std::string &wanted)
{
    std::size_t at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) {
        ++at;
    }
    const auto excerpt = [at](const std::string &text) {
        std::string shown;
        for (std::size_t k = at < 24 ? 0 : at - 24; k < text.size() && k < at + 40; ++k) {
            shown += text[k] == '\033' ? std::string("\\e") : std::string(1, text[k]);
        }
        return "\"" + shown + "\"";
    };
    return "byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (wanted " +
           std::to_string(wanted.size()) + "): got " + excerpt(got) + ", wanted " + excerpt(wanted);
}

// What the terminal shows in a cell, against the model's picture: the
// glyph, and for a lit cell its colour and weight; black behind everything.
std::string cell_fault(const Screen &screen, const TickModel &model, int row, int col)
{
    const Cell cell = screen.at(row, col);
    const Look look = model.look(row, col);
    const bool lit = look != Look::blank;
    const bool right = cell.glyph == model.glyph(row, col) && cell.background == black &&
                       (!lit || (cell.foreground == (look == Look::white_bold ? white : green) &&
                                 cell.bold == (look != Look::green_normal)));
    if (right && lit == model.visible(row, col)) {
        return "";
    }
    return "cell " + std::to_string(row) + "," + std::to_string(col) + " shows '" + cell.glyph +
           "'";
}

// Runs the tick and the model side by side for the given ticks, from the
// screen shown now. Fails at the first tick that writes other bytes than the
// model's, draws other numbers, or leaves in more than one flush, and at the
// first cell the terminal shows otherwise than the model: each cell the tick
// wrote, and every cell at four points of the run.
void run_beside_model(TickModel &model, Draws &draws, Screen &screen, int rows, int cols, int ticks)
{
    for (int t = 1; t <= ticks; ++t) {
        use_real_rand();
        const std::string wanted = model.tick();
        script_rand(draws.take());
        const Output out = capture_output([] { rain_tick(SIGALRM); });
        const std::string got = out.writes.empty() ? "" : out.writes.front();
        ASSERT_LE(out.writes.size(), 1U) << "tick " << t << " left in pieces";
        ASSERT_EQ(out.unflushed, "") << "tick " << t;
        ASSERT_TRUE(got == wanted) << "tick " << t << ", " << first_difference(got, wanted);
        ASSERT_EQ(rand_values_left(), 0U) << "tick " << t << " drew too few numbers";
        ASSERT_EQ(rand_overdraws(), 0U) << "tick " << t << " drew too many numbers";
        screen.feed(got);
        for (const Position &at : model.written()) {
            ASSERT_EQ(cell_fault(screen, model, at.row, at.col), "") << "tick " << t;
        }
        if (t % std::max(1, ticks / 4) == 0) {
            for (int row = 1; row <= rows; ++row) {
                for (int col = 1; col <= cols; ++col) {
                    ASSERT_EQ(cell_fault(screen, model, row, col), "") << "tick " << t;
                }
            }
        }
    }
}

class TickAgainstModel : public RainTest, public ::testing::WithParamInterface<ModelWindow> {};

// From an empty screen, long enough for streams to start, reach the bottom
// and retire; the run reaches both ends of the trail lengths and periods,
// the last row and the last column.
TEST_P(TickAgainstModel, WritesTheModelsBytesAndScreen)
{
    const ModelWindow &window = GetParam();
    const int rows = window.rows;
    const int cols = window.cols;
    make_table(rows, cols);
    Draws draws(window);
    TickModel model(rows, cols, draws);
    Screen screen(rows, cols);
    screen.feed(expected::setup);
    run_beside_model(model, draws, screen, rows, cols, window.ticks);
    ASSERT_FALSE(HasFatalFailure());

    const Reach &reach = model.reach();
    std::set<int> all_periods = {3, 4, 5, 6, 7, 8};
    EXPECT_EQ(reach.periods, all_periods);
    EXPECT_EQ(*reach.lengths.begin(), 1);
    EXPECT_EQ(*reach.lengths.rbegin(), rows);
    EXPECT_GT(reach.longest_retired, 0) << "no stream retired";
    EXPECT_GE(reach.longest_erasing, std::min(rows, 257)) << "no long trail began to erase";
    EXPECT_TRUE(reach.head_on_last_row);
    EXPECT_TRUE(reach.head_in_last_column);
    EXPECT_TRUE(reach.last_cell_lit);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TickAgainstModel,
    ::testing::Values(ModelWindow{"OneCell", 1, 1, 600, Source::libc, 25, false},
                      ModelWindow{"OneRow", 1, 9, 600, Source::libc, 25, false},
                      ModelWindow{"OneColumn", 9, 1, 4000, Source::libc, 25, false},
                      ModelWindow{"FourByThree", 4, 3, 600, Source::libc, 25, false},
                      ModelWindow{"Terminal24x80", 24, 80, 600, Source::libc, 25, false},
                      ModelWindow{"Tall300x7", 300, 7, 5000, Source::steered, 25, false},
                      ModelWindow{"Wide5x1000", 5, 1000, 300, Source::steered, 25, false},
                      ModelWindow{"TallAndWide300x1000", 300, 1000, 1000, Source::steered, 4, true},
                      ModelWindow{"Widest2x65535", 2, 65535, 36, Source::steered, 25, false}),
    [](const ::testing::TestParamInfo<ModelWindow> &info) { return info.param.name; });

// The tallest window a terminal can report, with streams set up deep down:
// one whose head crosses row 32768, one with a trail longer than 32767
// rows, and one that drains past the last row, 65535, and retires; then
// the streams that follow them.
TEST_F(RainTest, DeepRowsOfTheTallestWindowMatchTheModel)
{
    const ModelWindow window{"Tallest65535x3", 65535, 3, 60, Source::steered, 25, true};
    make_table(window.rows, window.cols);
    Draws draws(window);
    TickModel model(window.rows, window.cols, draws);
    Screen screen(window.rows, window.cols);
    screen.feed(expected::setup);
    const StreamBuilder placed[] = {
        a_stream().tail(32760).head(32765).period(3).glyph('a'),
        a_stream().head(32766).delay(40000).period(3).phase(1).glyph('b'),
        a_stream().tail(65525).head(65533).period(3).phase(2).glyph('c'),
    };
    for (int32_t i = 0; i < 3; ++i) {
        const stream &s = *place(i, placed[i]);
        screen.feed(model.place(i + 1, s.tail, s.head, s.delay, s.period, s.phase));
    }
    run_beside_model(model, draws, screen, window.rows, window.cols, window.ticks);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(model.reach().head_on_last_row);
    EXPECT_GT(model.reach().longest_retired, 0) << "no stream retired";
}

}  // namespace
