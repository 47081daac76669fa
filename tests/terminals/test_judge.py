"""The screenshot judge on real screenshots kept in frames/, each known to be
good or bad: taken by the real-terminal tests from glyphfall, and from
builds broken on purpose (rain left on the screen at exit, the cursor left
hidden, the default colours set after the full reset, which GNU screen with
`defbce on` clears to black). Cropped where a part of the window tells as
much as the whole. Needs no X display.
"""

from pathlib import Path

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
