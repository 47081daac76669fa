"""The screenshot judge on real screenshots kept in frames/, each known to be
good or bad: taken by the real-terminal tests from glyphfall, and from
builds broken on purpose (rain left on the screen at exit, the cursor left
hidden, the default colours set after the full reset, which GNU screen with
`defbce on` clears to black). Cropped where a part of the window tells as
much as the whole. And each level of judge.py on small frames made here,
on both sides of it. Needs no X display.
"""

from pathlib import Path

import numpy
import pytest

import judge

FRAMES = Path(__file__).parent / "frames"


def frame(name):
    return judge.load_ppm(FRAMES / f"{name}.ppm.gz")


@pytest.mark.parametrize(
    "name, greens, heads",
    [
        ("xterm-rain", 2, "white"),  # bold in the bright colour
        ("kitty-rain", 1, "grey"),  # bold in the normal colour
    ],
)
def test_rain_tells_the_greens_and_heads(name, greens, heads):
    verdict = judge.rain(frame(name))
    assert verdict, str(verdict)
    assert (verdict["greens"], verdict["heads"]) == (greens, heads)


def test_a_prompt_is_not_rain():
    assert judge.rain(frame("xterm-exit")).faults == [
        "the background is not black (most pixels are #203048)",
        "no green trails",
    ]


@pytest.mark.parametrize(
    "name, fresh, faults",
    [
        # After Ctrl-C: the farewell, `report`'s output, its status and the prompt.
        ("xterm-exit", ["xterm-fresh"], []),
        ("xterm-exit-strip", ["xterm-fresh"], []),
        # The cursor hidden: the colours are right; the cursor check tells.
        ("xterm-hidden-cursor", ["xterm-fresh"], []),
        ("xterm-leftovers", ["xterm-fresh"], ["default background", "still green", "brighter"]),
        ("xterm-rain", ["xterm-fresh"], ["default background", "still green", "brighter"]),
        # The whole window black, the shell's text on it: nothing green or bright.
        ("screen-bce-black", ["screen-bce-fresh"], ["only 5% of the window has the default background #203048"]),
        # A blinking cursor: lit in one fresh frame and not in the other.
        ("kitty-blink-a", ["kitty-blink-a", "kitty-blink-b"], []),
        ("kitty-blink-b", ["kitty-blink-a", "kitty-blink-b"], []),
    ],
)
def test_idle(name, fresh, faults):
    verdict = judge.idle(frame(name), [frame(each) for each in fresh])
    assert len(verdict.faults) == len(faults), str(verdict)
    for found, wanted in zip(verdict.faults, faults):
        assert wanted in found


@pytest.mark.parametrize(
    "name",
    [
        "xterm-exit",
        # xterm 412: the strip right of the last full column still black,
        # as it was at the last resize during the rain.
        "xterm-exit-strip",
    ],
)
def test_idle_counts_the_lines_of_text(name):
    lines = judge.idle(frame(name), [frame("xterm-fresh")])["lines"]
    assert len(lines) == 4
    farewell, output = lines[0][3] - lines[0][2], lines[2][3] - lines[2][2]
    assert farewell > 2 * output  # "status 0" is eight glyphs, the farewell more


def test_a_lit_cursor_is_brighter_than_text_taken_without_it():
    # Why the fresh frames span a blinking cursor's period.
    verdict = judge.idle(frame("kitty-blink-a"), [frame("kitty-blink-b")])
    assert verdict.faults == ["68 pixels are brighter than the terminal's default text"]


@pytest.mark.parametrize(
    "before, after, shows",
    [
        ("xterm-exit", "xterm-exit-space", True),  # the typed space moves the cursor
        ("kitty-blink-a", "kitty-blink-b", True),  # the cursor blinks
        ("xterm-hidden-cursor", "xterm-hidden-cursor-space", False),  # nothing changes
    ],
)
def test_the_cursor_shows_as_a_change(before, after, shows):
    assert judge.same([frame(before), frame(after)]) is not shows


def test_coverage_lists_the_blocks_without_rain():
    coverage = judge.Coverage()
    assert coverage.add(frame("xterm-fresh"))["empty_blocks"] == 80
    verdict = coverage.add(frame("xterm-rain"))
    assert verdict["empty_blocks"] == 19
    assert "19 of 80 blocks of the window show no rain (row, column from 0: [(4, 9)," in str(verdict)
    # A block once covered stays covered.
    assert coverage.add(frame("xterm-fresh"))["empty_blocks"] == 19
    assert not judge.Coverage().add(frame("xterm-exit"))
    # Rain over every block passes.
    rain = frame("xterm-rain")
    whole = judge.Coverage()
    for flipped in (rain, rain[::-1], rain[:, ::-1], rain[::-1, ::-1]):
        verdict = whole.add(flipped)
    assert verdict, str(verdict)


@pytest.mark.parametrize(
    "name, fault",
    [
        ("xterm-scrollback", None),  # scrolled back after Ctrl-Z: as before glyphfall ran
        # Not scrolled back: other lines of seq, as many of them.
        ("xterm-seq-bottom", "does not show the scrollback written before glyphfall ran"),
    ],
)
def test_scrolled(name, fault):
    verdict = judge.scrolled(frame(name), frame("xterm-seq-top"))
    if fault is None:
        assert verdict, str(verdict)
    else:
        assert len(verdict.faults) == 1 and fault in verdict.faults[0], str(verdict)


def test_rain_kept_in_the_scrollback_is_not_the_shell_text():
    verdict = judge.scrolled(frame("xterm-rain"), frame("xterm-seq-top")[:160, :256])
    assert any("shows the rain" in fault for fault in verdict.faults), str(verdict)


def test_kept():
    before, after = frame("xterm-kill-before"), frame("xterm-kill")
    assert judge.kept(before, after), str(judge.kept(before, after))
    # One row of the text above the prompt changed: a glyphfall that drew
    # after `kill %1`.
    changed = after.copy()
    changed[10, 4:40] = [0, 205, 0]
    assert judge.kept(before, changed).faults == ["1 of the 66 rows of text above the prompt changed"]


@pytest.mark.parametrize("name, rows", [("konsole-fresh", 32), ("xterm-fresh", 0)])
def test_toolbar(name, rows):
    assert judge.toolbar(frame(name)) == rows


def test_alike_leaves_out_the_margin():
    base = frame("xterm-exit")
    sliver = base.copy()
    sliver[1, 100] = [0, 205, 0]
    inside = base.copy()
    inside[judge.MARGIN, 100] = [0, 205, 0]
    assert judge.alike([base, sliver]) and not judge.same([base, sliver])
    assert not judge.alike([base, inside])


def test_still_allows_the_cursor_alone():
    # A blinking cursor, and the cursor moved by a typed space.
    for before, after in [("kitty-blink-a", "kitty-blink-b"), ("xterm-exit", "xterm-exit-space")]:
        verdict = judge.still(frame(before), frame(after))
        assert verdict and verdict["changed"], str(verdict)
    # A glyph drawn away from the cursor, as a glyphfall in the background would.
    drawn = frame("xterm-exit-space").copy()
    drawn[200:215, 300:307] = [0, 205, 0]
    verdict = judge.still(frame("xterm-exit"), drawn)
    assert verdict.faults == ["377 pixels changed over 289x162 pixels of the window (rows 53-214, columns 18-306)"]


@pytest.mark.parametrize(
    "name, lit",
    [
        ("xterm-exit", 0),  # the shell's text at the top, nothing below
        ("xterm-rain", 241),  # rain down to the bottom
        ("xterm-leftovers", 1013),  # the shell's text over rain left on the screen
    ],
)
def test_rain_from_the_top(name, lit):
    verdict = judge.rain_from_the_top(frame(name))
    assert bool(verdict) is (lit == 0), str(verdict)
    assert verdict["lit"] == lit


# The levels of the judgements, each on small frames made here on both sides
# of it: the values are written out, not taken from judge, so that a level
# moved fails a case.

BLACK, GREEN, WHITE = (0, 0, 0), (0, 205, 0), (255, 255, 255)


def flat(colour, height=100, width=100):
    """A frame of one colour."""
    return numpy.full((height, width, 3), colour, dtype=numpy.int32)


def rain_frame(background=BLACK, backgrounds=None, greens=100, heads=25, head=WHITE, tones=(), size=100):
    """A size x size frame of rain: greens pixels of GREEN, then heads pixels of
    head, then for each (colour, count) of tones that many of colour; then
    backgrounds pixels of background (all the rest by default), and the rest
    dark blues, each of a few pixels, none green, light or black."""
    pixels = flat(background, size, size).reshape(-1, 3)
    at = 0
    for colour, count in [(GREEN, greens), (head, heads), *tones]:
        pixels[at : at + count] = colour
        at += count
    if backgrounds is not None:
        noise = numpy.arange(len(pixels) - at - backgrounds)
        pixels[at + backgrounds :] = numpy.stack([noise % 40, noise * 0, 60 + noise // 40 % 50], axis=-1)
    return pixels.reshape(size, size, 3)


@pytest.mark.parametrize(
    "pixels, fault",
    [
        (rain_frame(background=(48, 48, 48)), None),
        (rain_frame(background=(49, 49, 49)), "the background is not black (most pixels are #313131)"),
        (rain_frame(backgrounds=4000), None),  # 40% of the window
        (rain_frame(backgrounds=3999), "the background is not black (most pixels are #000000)"),
        (rain_frame(greens=30), None),  # 0.3% of the window
        (rain_frame(greens=29), "no green trails"),
        (rain_frame(greens=1000, heads=32, size=400), None),  # 0.02% of the window
        (rain_frame(greens=1000, heads=31, size=400), "no white or grey heads"),
    ],
)
def test_rain_levels(pixels, fault):
    assert judge.rain(pixels).faults == ([fault] if fault else [])


@pytest.mark.parametrize(
    "pixels, greens, heads",
    [
        (rain_frame(head=(245, 245, 245)), 1, "white"),
        (rain_frame(head=(244, 244, 244)), 1, "grey"),
        # A second tone at least 40% as common as the first, and 30 apart.
        (rain_frame(tones=[((0, 235, 0), 40)]), 2, "white"),
        (rain_frame(tones=[((0, 235, 0), 39)]), 1, "white"),
        (rain_frame(tones=[((0, 234, 0), 40)]), 1, "white"),
    ],
)
def test_rain_measures_at_their_levels(pixels, greens, heads):
    verdict = judge.rain(pixels)
    assert verdict, str(verdict)
    assert (verdict["greens"], verdict["heads"]) == (greens, heads)


@pytest.mark.parametrize(
    "colour, is_green",
    [
        ((0, 80, 0), True),
        ((0, 79, 0), False),
        ((65, 100, 65), True),  # green above red and blue by 35% of it
        ((66, 100, 66), False),
        ((0, 120, 100), True),  # blue above red by 5/6 of that
        ((0, 120, 101), False),
        ((120, 120, 0), True),
        ((121, 120, 0), False),
    ],
)
def test_green_levels(colour, is_green):
    assert bool(judge.green(flat(colour, 1, 1))[0, 0]) is is_green


@pytest.mark.parametrize(
    "colour, is_head",
    [((140, 140, 140), True), ((139, 139, 139), False), ((140, 180, 140), True), ((140, 181, 140), False)],
)
def test_head_levels(colour, is_head):
    assert bool(judge.head(flat(colour, 1, 1))[0, 0]) is is_head


def text_frame(lines, ink=WHITE, height=160, width=120):
    """A black frame with a bar of ink for each (top, rows, length) of lines,
    from column 10."""
    pixels = flat(BLACK, height, width)
    for top, rows, length in lines:
        pixels[top : top + rows, 10 : 10 + length] = ink
    return pixels


@pytest.mark.parametrize(
    "pixels, lines",
    [
        (text_frame([(10, 6, 10)], ink=(61, 0, 0)), [[10, 15, 10, 19]]),
        (text_frame([(10, 6, 10)], ink=(60, 0, 0)), []),
        # A run under a line, 3 rows high at most, is its descender.
        (text_frame([(10, 10, 10), (22, 3, 20)]), [[10, 24, 10, 29]]),
        (text_frame([(10, 10, 10), (22, 4, 20)]), [[10, 19, 10, 19], [22, 25, 10, 29]]),
    ],
)
def test_text_lines_levels(pixels, lines):
    assert judge.text_lines(pixels, numpy.array(BLACK)) == lines


FRESH = flat((20, 20, 20))
FRESH[40:50, 40:60] = (200, 200, 200)  # the default text: 600, summed


@pytest.mark.parametrize(
    "changes, fault",
    [
        ([((slice(None), slice(None)), (28, 20, 20))], None),
        ([((slice(None), slice(None)), (29, 20, 20))], "only 0% of the window"),
        # With the text, 20% of the window off the background; a pixel more.
        ([((slice(0, 18), slice(None)), (29, 20, 20))], None),
        ([((slice(0, 18), slice(None)), (29, 20, 20)), ((18, 0), (29, 20, 20))], "only 79% of the window"),
        ([((50, 50), (208, 208, 208))], None),  # 24 over the text's sum
        ([((50, 50), (209, 208, 208))], "1 pixels are brighter than the terminal's default text"),
    ],
)
def test_idle_levels(changes, fault):
    pixels = FRESH.copy()
    for where, colour in changes:
        pixels[where] = colour
    faults = judge.idle(pixels, [FRESH]).faults
    assert len(faults) == (1 if fault else 0) and all(fault in found for found in faults), faults


# Lines of text of as many lengths, so that the band of the scrolled-back
# window (rows 20 to 119 of 160) fits the reference at one height only; the
# band holds 2340 pixels of their text.
def scrollback(ink=WHITE):
    return text_frame([(top, 4, 5 + 5 * index) for index, top in enumerate(range(4, 156, 8))], ink, width=220)


SCROLLBACK = scrollback()


def redrawn(count):
    """The scrollback with the first count pixels of the band's text in
    another grey."""
    pixels = SCROLLBACK.copy()
    text = numpy.argwhere(SCROLLBACK[20:120, 4:-4, 0] > 0)[:count]
    pixels[20 + text[:, 0], 4 + text[:, 1]] = (100, 100, 100)
    return pixels


THREE_LINES = text_frame([(30, 4, 20), (50, 4, 30), (70, 4, 40)])
TWO_LINES = text_frame([(30, 4, 20), (50, 4, 30)])


@pytest.mark.parametrize(
    "pixels, reference, fault",
    [
        # The text redrawn 48 darker counts as the same.
        (scrollback(ink=(207, 207, 207)), SCROLLBACK, None),
        (scrollback(ink=(206, 206, 206)), SCROLLBACK, "does not show the scrollback"),
        # A tenth of the text redrawn; a pixel more.
        (redrawn(234), SCROLLBACK, None),
        (redrawn(235), SCROLLBACK, "does not show the scrollback"),
        # Three lines of text in the band; two.
        (THREE_LINES, THREE_LINES, None),
        (TWO_LINES, TWO_LINES, "shows 2 lines of text"),
    ],
)
def test_scrolled_levels(pixels, reference, fault):
    faults = judge.scrolled(pixels, reference).faults
    assert len(faults) == (1 if fault else 0) and all(fault in found for found in faults), faults


@pytest.mark.parametrize("top, rows", [((28, 20, 20), 0), ((29, 20, 20), 10)])
def test_toolbar_level(top, rows):
    pixels = flat((20, 20, 20), 50, 20)
    pixels[:10, 0] = top
    assert judge.toolbar(pixels) == rows


@pytest.mark.parametrize("rows, columns, is_still", [(40, 32, True), (41, 32, False), (40, 33, False)])
def test_still_cursor_box(rows, columns, is_still):
    after = FRESH.copy()
    after[10 : 10 + rows, 10 : 10 + columns] = WHITE
    assert bool(judge.still(FRESH, after)) is is_still
