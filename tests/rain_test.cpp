// The tick: the course of a stream advance by advance, the thresholds of its
// random draws and their order, the whole glyph set, the single flush at the
// end of every tick, the edge sizes, and a long run with the real generator
// checked on a terminal screen and against each stream's pace after every tick.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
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

class RainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        glyph_count = static_cast<int>(std::strlen(glyphs));
        use_real_rand();
    }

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
        columns = static_cast<stream **>(std::calloc(static_cast<size_t>(cols), sizeof(stream *)));
    }

    static stream *place(int32_t i, stream fields)
    {
        auto *s = static_cast<stream *>(std::malloc(sizeof(stream)));
        *s = fields;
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
        const std::string out = flushed_tick();
        EXPECT_EQ(rand_values_left(), 0U) << "fewer draws than scripted";
        EXPECT_EQ(rand_overdraws(), 0U) << "more draws than scripted";
        return out;
    }
};

TEST_F(RainTest, GlyphSetHoldsEveryPrintableCharacterButTheSpaceOnce)
{
    ASSERT_EQ(std::strlen(glyphs), 94U);
    for (int c = 0x21; c <= 0x7E; ++c) {
        EXPECT_NE(std::strchr(glyphs, c), nullptr) << "missing " << static_cast<char>(c);
    }
    EXPECT_EQ(std::string(glyphs, 11), "0123456789A");
    EXPECT_EQ(std::string(glyphs + 62), "<>()[]{}.,:;!@#$%^&*-_=+|?/`~'\"\\");
    EXPECT_EQ(std::string(glyphs), expected::glyphs) << "the glyphs are out of order";
}

// One advance of a stream course: 0 where the advance does nothing of that.
struct Advance {
    int trail_first, trail_last;  // screen rows of the trail pass
    int forced;                   // row redrawn by force
    int erased;                   // row erased
    int head;                     // row the new head is drawn on
    int tail_after, head_after;   // the record after the advance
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
    stream *s = place(1, stream{0, 0, course.length, 3, 0, 0});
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
        EXPECT_EQ(is_live_allocation(s), !retired);
        if (!retired) {
            EXPECT_EQ(s->tail, step.tail_after);
            EXPECT_EQ(s->head, step.head_after);
        }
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
    ::testing::Values(Course{"FiveRowsTrailThree",
                             5,
                             3,
                             {{0, 0, 0, 0, 1, 0, 1},
                              {1, 1, 1, 0, 2, 0, 2},
                              {1, 2, 2, 0, 3, 0, 3},
                              {1, 3, 3, 1, 4, 1, 4},
                              {2, 4, 4, 2, 5, 2, 5},
                              {3, 5, 5, 3, 0, 3, 6},
                              {4, 5, 0, 4, 0, 4, 6},
                              {5, 5, 0, 5, 0, 5, 6},
                              {0, 0, 0, 6, 0, 6, 6}}},
                      Course{"OneRow",
                             1,
                             1,
                             {{0, 0, 0, 0, 1, 0, 1}, {1, 1, 1, 1, 0, 1, 2}, {0, 0, 0, 2, 0, 2, 2}}},
                      Course{"TrailAsLongAsTheScreen",
                             3,
                             3,
                             {{0, 0, 0, 0, 1, 0, 1},
                              {1, 1, 1, 0, 2, 0, 2},
                              {1, 2, 2, 0, 3, 0, 3},
                              {1, 3, 3, 1, 0, 1, 4},
                              {2, 3, 0, 2, 0, 2, 4},
                              {3, 3, 0, 3, 0, 3, 4},
                              {0, 0, 0, 4, 0, 4, 4}}}),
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
        place(0, stream{0, 4, 5, 3, 2, 'x'});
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
        EXPECT_EQ(columns[0]->glyph, glyphs[42]);
        EXPECT_EQ(columns[0]->delay, 4);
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
    place(0, stream{0, 0, 3, 3, 2, 0});
    place(2, stream{0, 0, 3, 4, 3, 0});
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
        place(0, stream{0, 1, 2, 3, 2, 'x'});
        EXPECT_EQ(tick_with({99, 0, c.roll, c.roll}),
                  trail_cell(1, 1, false, c.glyph) + head_cell(2, 1, c.glyph));
        EXPECT_EQ(columns[0]->glyph, c.glyph);
    }
}

TEST_F(RainTest, RetiredColumnStartsAgainOnTheNextTick)
{
    make_table(1, 1);
    stream *s = place(0, stream{1, 2, 0, 3, 2, 'q'});
    EXPECT_EQ(tick_with({}), erase_cell(2, 1));
    EXPECT_EQ(columns[0], nullptr);
    EXPECT_FALSE(is_live_allocation(s));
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

// A stream's pace as seen from outside: the period its record had when it
// appeared, and the ticks it has lived through since.
struct Pace {
    const stream *record;  // the stream followed, null for an empty column
    int32_t period;        // its period at creation
    int ticks;             // ticks run since the one that created it
};

// Many ticks with the real generator: a new stream has a period of 3..8 and a
// trail length of 1..rows; it advances (writes) exactly on every period-th
// tick after its creation; every cursor position lies in its own column and
// on the screen (or the one row below it, for a draining stream's last
// erase); and after every tick the terminal shows each stream exactly where
// its record says, head white and bold, trail green, the rest blank.
TEST_F(RainTest, ScreenMatchesTheStreamsAfterEveryTick)
{
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {4, 3}, {24, 80}};
    const std::regex position("\033\\[(\\d+);(\\d+)H");
    for (const auto &size : sizes) {
        const int rows = size[0];
        const int cols = size[1];
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        srand(static_cast<unsigned>(rows * 1000 + cols));
        make_table(rows, cols);
        Screen screen(rows, cols);
        screen.feed(expected::setup);
        std::vector<Pace> paces(static_cast<size_t>(cols), Pace{nullptr, 0, 0});
        for (int t = 0; t < 600; ++t) {
            std::vector<bool> due(static_cast<size_t>(cols));
            std::vector<int32_t> tails(static_cast<size_t>(cols));
            for (int32_t i = 0; i < cols; ++i) {
                Pace &pace = paces[i];
                if (pace.record != nullptr) {
                    ++pace.ticks;
                    due[i] = pace.ticks % pace.period == 0;
                }
                tails[i] = columns[i] != nullptr ? columns[i]->tail : -1;
            }
            const std::string out = flushed_tick();
            std::vector<bool> written(static_cast<size_t>(cols));
            for (std::sregex_iterator it(out.begin(), out.end(), position), end; it != end; ++it) {
                const int row = std::stoi((*it)[1]);
                const int col = std::stoi((*it)[2]);
                ASSERT_TRUE(col >= 1 && col <= cols) << "column " << col;
                written[col - 1] = true;
                ASSERT_TRUE(row >= 1 &&
                            (row <= rows || (row == rows + 1 && tails[col - 1] == rows)))
                    << "row " << row;
            }
            for (int32_t i = 0; i < cols; ++i) {
                ASSERT_EQ(written[i], due[i]) << "tick " << t << " column " << i + 1;
                Pace &pace = paces[i];
                if (columns[i] == pace.record) {
                    continue;
                }
                ASSERT_TRUE(columns[i] == nullptr || pace.record == nullptr)
                    << "tick " << t << " column " << i + 1 << " replaced without retiring";
                pace = Pace{columns[i], columns[i] != nullptr ? columns[i]->period : 0, 0};
                if (columns[i] != nullptr) {
                    ASSERT_TRUE(pace.period >= 3 && pace.period <= 8) << "period " << pace.period;
                    ASSERT_TRUE(columns[i]->delay >= 1 && columns[i]->delay <= rows)
                        << "delay " << columns[i]->delay;
                }
            }
            screen.feed(out);

            for (int32_t i = 0; i < cols; ++i) {
                const stream *s = columns[i];
                if (s != nullptr) {
                    ASSERT_TRUE(0 <= s->tail && s->tail <= s->head && s->head <= rows + 1);
                }
                for (int row = 1; row <= rows; ++row) {
                    const Cell cell = screen.at(row, i + 1);
                    const bool visible = s != nullptr && row > s->tail && row <= s->head;
                    ASSERT_EQ(cell.glyph != ' ', visible)
                        << "tick " << t << " cell " << row << "," << i + 1;
                    if (!visible) {
                        continue;
                    }
                    ASSERT_NE(std::strchr(glyphs, cell.glyph), nullptr);
                    ASSERT_EQ(cell.background, black);
                    if (row == s->head) {
                        ASSERT_EQ(cell.foreground, white)
                            << "tick " << t << " head " << row << "," << i + 1;
                        ASSERT_TRUE(cell.bold);
                        ASSERT_EQ(cell.glyph, s->glyph);
                    } else {
                        ASSERT_EQ(cell.foreground, green)
                            << "tick " << t << " cell " << row << "," << i + 1;
                    }
                }
            }
        }
    }
}

}  // namespace
