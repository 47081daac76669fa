"""Judges screenshots of terminal windows for the real-terminal tests.

A frame is a height x width x 3 array of ints, as load_ppm reads it from a
binary PPM. Each judgement returns a Verdict: the faults it found (none when
the frame passes) and the values it measured, such as the lines of text.
"""

import gzip
import re

import numpy

GRID_COLUMNS = 10  # blocks across the window that must each show rain
GRID_ROWS = 8  # blocks down the window that must each show rain
MARGIN = 4  # pixels at each edge of the window left out of the colour checks
# Pixels at the right edge left out of the lines of text: xterm 412 paints
# the strip right of its last full column, narrower than a cell, in the
# background colour in use at a resize, and keeps it until the next one.
RIGHT_STRIP = 12
CURSOR_BOX = (40, 32)  # pixels down and across that a cursor may change

# The levels the judgements draw their lines at, each tested on frames on
# both sides of it in test_judge.py. A level is a channel's value (0-255),
# a difference between two colours' channels, or a share of the pixels.
GREEN_LEVEL = 80  # the least green channel of the rain's greens
GREEN_SATURATION = 35  # percent of its green channel by which a green exceeds red or blue, at least
GREEN_BLUE_SIXTHS = 5  # sixths of that excess by which blue may exceed red, at most
HEAD_LEVEL = 140  # the least channel of a head's white or grey
HEAD_SPREAD = 40  # the most a head's channels may differ by
WHITE_LEVEL = 245  # the least channel of a head called white rather than grey
BLACK_LEVEL = 48  # the most any channel of a black background may have
BACKGROUND_SHARE = 0.4  # the least share of the window a rain's background covers
TRAILS_SHARE = 0.003  # the least share of the window that shows green trails
HEADS_SHARE = 0.0002  # the least share of the window that shows heads
TONE_SHARE = 0.4  # the least count of a green tone, as a share of the commonest green's
TONE_DISTANCE = 30  # the least difference in a channel between two green tones
INK_DIFFERENCE = 60  # the least difference from the background of a pixel of text
DESCENDER_ROWS = 3  # a run of ink whose bottom is fewer rows than this below its top joins the line above
IDLE_DIFFERENCE = 8  # the most a pixel of the default background may differ from it
IDLE_SHARE = 0.8  # the least share of an idle window in the default background
BRIGHTER_MARGIN = 24  # the sum of channels above the default text's that is brighter
SCROLL_DIFFERENCE = 48  # the least difference of a pixel that differs, in the scrollback
SCROLL_SHARE = 0.1  # the most pixels that may differ, as a share of the text's
SCROLL_LINES = 3  # the least lines of text a scrolled-back window shows
TOOLBAR_DIFFERENCE = 8  # the least difference from the terminal's background of a toolbar


class Verdict:
    """What a judgement found: faults, a list of sentences (empty when the
    frame passes), and the values it measured, by name."""

    def __init__(self, **values):
        self.faults = []
        self.values = values

    def __bool__(self):
        return not self.faults

    def __getitem__(self, key):
        return self.values[key]

    def __str__(self):
        return "; ".join(self.faults)


def parse_ppm(data, name="frame"):
    """Returns the pixels of a binary 8-bit PPM (P6) held in data; raises
    ValueError, naming name, when it is not one."""
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not header:
        raise ValueError(f"{name}: not an 8-bit binary PPM")
    width, height = int(header[1]), int(header[2])
    pixels = numpy.frombuffer(data, dtype=numpy.uint8, count=width * height * 3, offset=header.end())
    return pixels.reshape(height, width, 3).astype(numpy.int32)


def load_ppm(path):
    """Returns the pixels of the PPM file at path, gzipped when it ends in .gz."""
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "rb") as file:
        return parse_ppm(file.read(), str(path))


def ppm(pixels):
    """The pixels as the bytes of a binary PPM."""
    height, width = pixels.shape[:2]
    return f"P6\n{width} {height}\n255\n".encode() + pixels.astype(numpy.uint8).tobytes()


def green(pixels):
    """Where the pixels are one of the rain's greens, or a blend of one: a
    bright, saturated colour whose hue lies between 60 and 170 degrees, so
    that the yellowish or bluish greens of some palettes count too."""
    red, grn, blue = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    spread = grn - numpy.minimum(red, blue)
    return (
        (grn >= GREEN_LEVEL)
        & (grn >= numpy.maximum(red, blue))
        & (spread * 100 >= grn * GREEN_SATURATION)
        & ((blue - red) * 6 <= spread * GREEN_BLUE_SIXTHS)
    )


def head(pixels):
    """Where the pixels are white or a light grey, as the heads are drawn."""
    low, high = pixels.min(axis=-1), pixels.max(axis=-1)
    return (low >= HEAD_LEVEL) & (high - low <= HEAD_SPREAD)


def most_common(pixels):
    """The most frequent colour of the pixels and how many pixels have it."""
    packed = (pixels[..., 0] << 16) | (pixels[..., 1] << 8) | pixels[..., 2]
    values, counts = numpy.unique(packed, return_counts=True)
    index = counts.argmax()
    value = int(values[index])
    return numpy.array([value >> 16, (value >> 8) & 255, value & 255]), int(counts[index])


def name(colour):
    """A colour as #rrggbb."""
    return "#" + "".join(f"{int(channel):02x}" for channel in colour)


def rain(pixels):
    """Whether glyphfall is raining: a black background, green trails and
    white or grey heads. Measures greens, how many greens the trails show
    (two where the terminal draws bold in the bright colour), and heads,
    "white" or "grey" (None when there are none)."""
    total = pixels.shape[0] * pixels.shape[1]
    background, background_count = most_common(pixels)
    greens = pixels[green(pixels)]
    heads = pixels[head(pixels)]
    # The greens the glyphs are drawn in: colours nearly as frequent as the
    # commonest green; a blend at a glyph's edge is far rarer.
    tones = []
    if len(greens):
        values, counts = numpy.unique(greens, axis=0, return_counts=True)
        for index in numpy.argsort(-counts):
            if counts[index] < TONE_SHARE * counts.max():
                break
            if all(numpy.abs(values[index] - tone).max() >= TONE_DISTANCE for tone in tones):
                tones.append(values[index])
    heads_look, heads_colour = None, None
    if len(heads):
        values, counts = numpy.unique(heads, axis=0, return_counts=True)
        colour = values[counts.argmax()]
        heads_look, heads_colour = ("white" if colour.min() >= WHITE_LEVEL else "grey"), name(colour)
    verdict = Verdict(
        greens=len(tones),
        green_tones=[name(tone) for tone in tones],
        heads=heads_look,
        heads_colour=heads_colour,
    )
    if background.max() > BLACK_LEVEL or background_count < BACKGROUND_SHARE * total:
        verdict.faults.append(f"the background is not black (most pixels are {name(background)})")
    if len(greens) < TRAILS_SHARE * total:
        verdict.faults.append("no green trails")
    if len(heads) < HEADS_SHARE * total:
        verdict.faults.append("no white or grey heads")
    return verdict


class Coverage:
    """Where a run of frames has shown rain, over a 10x8 grid of blocks of
    the window."""

    def __init__(self):
        self.covered = numpy.zeros((GRID_ROWS, GRID_COLUMNS), dtype=bool)

    def add(self, pixels):
        """Adds a frame; the verdict fails while some block has shown no green
        in any frame so far."""
        height, width = pixels.shape[:2]
        ys, xs = numpy.nonzero(green(pixels))
        self.covered[ys * GRID_ROWS // height, xs * GRID_COLUMNS // width] = True
        empty = numpy.argwhere(~self.covered)
        verdict = Verdict(empty_blocks=len(empty))
        if len(empty):
            verdict.faults.append(
                f"{len(empty)} of {self.covered.size} blocks of the window show no rain"
                f" (row, column from 0: {[tuple(int(i) for i in block) for block in empty[:6]]})"
            )
        return verdict


def text_lines(pixels, background):
    """The lines of text of the pixels, as [top, bottom, left, right] in
    pixels: runs of pixel rows, in from the margin (and from the right
    strip), that hold anything but the background. A descender that comes
    apart from its glyph belongs to the line above."""
    difference = numpy.abs(pixels - background).max(axis=-1)
    ink = numpy.zeros(difference.shape, dtype=bool)
    ink[MARGIN:-MARGIN, MARGIN:-RIGHT_STRIP] = difference[MARGIN:-MARGIN, MARGIN:-RIGHT_STRIP] > INK_DIFFERENCE
    rows = ink.any(axis=1)
    lines = []
    for y in numpy.nonzero(rows)[0]:
        xs = numpy.nonzero(ink[y])[0]
        if lines and lines[-1][1] == y - 1:
            lines[-1][1:] = [y, min(lines[-1][2], xs[0]), max(lines[-1][3], xs[-1])]
        else:
            lines.append([y, y, xs[0], xs[-1]])
    merged = []
    for line in lines:
        if merged and line[1] - line[0] < DESCENDER_ROWS:
            merged[-1][1:] = [line[1], min(merged[-1][2], line[2]), max(merged[-1][3], line[3])]
        else:
            merged.append(line)
    return [[int(value) for value in line] for line in merged]


def describe_lines(lines):
    """Lines of text as "top-bottom:left-right" pixels each, for a message."""
    return " ".join(f"{top}-{bottom}:{left}-{right}" for top, bottom, left, right in lines)


def idle(pixels, fresh):
    """Whether the frame, taken at the shell prompt after glyphfall ended, is
    in the colours of the fresh frames, the same terminal before glyphfall
    ran (taken over a blinking cursor's period, so that they show it): most
    of it the default background, nothing green, nothing brighter than the
    default text. Measures lines, the frame's lines of text."""
    total = pixels.shape[0] * pixels.shape[1]
    background, _ = most_common(fresh[0])
    brightest = max(frame.sum(axis=-1).max() for frame in fresh)
    difference = numpy.abs(pixels - background).max(axis=-1)
    verdict = Verdict(lines=text_lines(pixels, background))
    on_background = int((difference <= IDLE_DIFFERENCE).sum())
    if on_background < IDLE_SHARE * total:
        verdict.faults.append(
            f"only {100 * on_background // total}% of the window has the default"
            f" background {name(background)}"
        )
    # Some terminals leave slivers of glyphs in the margin around their cells
    # when they clear the screen (konsole); they are not counted, here and
    # in the lines of text.
    inner = pixels[MARGIN:-MARGIN, MARGIN:-MARGIN]
    greens = int(green(inner).sum())
    if greens:
        verdict.faults.append(f"{greens} pixels are still green")
    brighter = int((inner.sum(axis=-1) > brightest + BRIGHTER_MARGIN).sum())
    if brighter:
        verdict.faults.append(f"{brighter} pixels are brighter than the terminal's default text")
    return verdict


def scrolled(pixels, reference):
    """Whether the frame, the window scrolled back over its scrollback, shows
    text of reference, the same scrollback before glyphfall ran: the rows
    from an eighth to three quarters of the frame's height appear in
    reference, at some height, with no more than a tenth as many pixels
    different as they have pixels of text, and hold lines of text but no
    rain (a frame of the rain kept at the top of the scrollback would be
    found in both alike). The differences are counted against the text, not
    the whole band: short lines such as seq's cover well under 1% of it."""
    if pixels.shape != reference.shape:
        verdict = Verdict()
        verdict.faults.append(
            f"the window is {pixels.shape[1]}x{pixels.shape[0]} pixels, not as before glyphfall ran"
        )
        return verdict
    height = pixels.shape[0]
    # Left out: the top rows, where tmux shows its position in copy mode, and
    # the bottom ones, where GNU screen shows its copy mode's message.
    band = pixels[height // 8 : height * 3 // 4, MARGIN:-MARGIN]
    background, _ = most_common(reference)
    lines = len(text_lines(band, background))
    # The band's best place in the reference, and how many of its pixels
    # differ there: a few do where a multiplexer draws bold glyphs, which
    # spill over into the next cell, in another order.
    rows = reference[:, MARGIN:-MARGIN]
    differing = [
        int((numpy.abs(rows[y : y + len(band)] - band).max(axis=-1) > SCROLL_DIFFERENCE).sum())
        for y in range(height - len(band) + 1)
    ]
    best = int(numpy.argmin(differing))
    text = int((numpy.abs(band - background).max(axis=-1) > SCROLL_DIFFERENCE).sum())
    share = differing[best] / max(text, 1)
    verdict = Verdict(band_lines=lines, found_at=best, differing=share)
    if lines < SCROLL_LINES:
        verdict.faults.append(f"the scrolled-back window shows {lines} lines of text where the scrollback had more")
    greens = int(green(band).sum())
    if greens:
        verdict.faults.append(f"the scrolled-back window shows the rain ({greens} green pixels), not the shell's text")
    if share > SCROLL_SHARE:
        verdict.faults.append(
            "the scrolled-back window does not show the scrollback written before glyphfall ran"
            f" (at best {differing[best]} pixels differ, for {text} pixels of text)"
        )
    return verdict


def kept(before, after):
    """Whether after shows the text of before above before's last line of
    text (the prompt) unchanged, pixel for pixel."""
    verdict = Verdict()
    if before.shape != after.shape:
        verdict.faults.append("the window changed its size")
        return verdict
    background, _ = most_common(before)
    lines = text_lines(before, background)
    if len(lines) < 2:
        verdict.faults.append(
            f"the window showed {len(lines)} lines of text, not the output of a command and a prompt"
        )
        return verdict
    # The rows down to the bottom of the line above the prompt, where the
    # next command is typed.
    rows = lines[-2][1] + 1
    changed = int((before[:rows] != after[:rows]).any(axis=-1).any(axis=-1).sum())
    verdict.values.update(kept_rows=rows, changed_rows=changed)
    if changed:
        verdict.faults.append(f"{changed} of the {rows} rows of text above the prompt changed")
    return verdict


def toolbar(pixels):
    """How many rows at the top of the frame, taken at a fresh prompt, lie
    above the terminal's own area (a toolbar): that area reaches the
    window's bottom edge and, at the fresh prompt, has only its background
    down its left edge."""
    edge = pixels[:, 0]
    differs = numpy.nonzero(numpy.abs(edge - edge[-1]).max(axis=-1) > TOOLBAR_DIFFERENCE)[0]
    return int(differs[-1]) + 1 if len(differs) else 0


def same(frames):
    """Whether all frames are identical."""
    return all(numpy.array_equal(frame, frames[0]) for frame in frames[1:])


def alike(frames):
    """Whether all frames are identical but for the margin at their edges,
    where konsole leaves slivers of the rain's glyphs until it redraws that
    row."""
    inner = frames[0][MARGIN:-MARGIN, MARGIN:-MARGIN]
    return all(
        frame.shape == frames[0].shape and numpy.array_equal(frame[MARGIN:-MARGIN, MARGIN:-MARGIN], inner)
        for frame in frames[1:]
    )


def still(before, after):
    """Whether after shows what before showed, but for one box no larger
    than two cells of text (CURSOR_BOX pixels), where the cursor blinks or
    moves: nothing else was drawn in the window. Measures changed, how many
    pixels differ, and box, their bounding box as [top, bottom, left,
    right]."""
    verdict = Verdict(changed=0, box=None)
    if before.shape != after.shape:
        verdict.faults.append("the window changed its size")
        return verdict
    ys, xs = numpy.nonzero((before != after).any(axis=-1))
    if not len(ys):
        return verdict
    box = [int(ys.min()), int(ys.max()), int(xs.min()), int(xs.max())]
    verdict.values.update(changed=len(ys), box=box)
    height, width = box[1] - box[0] + 1, box[3] - box[2] + 1
    if height > CURSOR_BOX[0] or width > CURSOR_BOX[1]:
        verdict.faults.append(
            f"{len(ys)} pixels changed over {width}x{height} pixels of the window"
            f" (rows {box[0]}-{box[1]}, columns {box[2]}-{box[3]})"
        )
    return verdict


def rain_from_the_top(pixels):
    """Whether the frame shows the screen erased and the rain started again
    from its top: the bottom quarter of the window (in from the margin)
    holds nothing green and nothing as light as text, neither rain nor the
    shell's text."""
    height = pixels.shape[0]
    bottom = pixels[height * 3 // 4 : -MARGIN, MARGIN:-MARGIN]
    lit = int((green(bottom) | head(bottom)).sum())
    verdict = Verdict(lit=lit)
    if lit:
        verdict.faults.append(f"{lit} pixels of the bottom quarter of the window are green or light")
    return verdict
