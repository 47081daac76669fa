"""Judges screenshots of terminal windows for scripts/terminals.

Each frame is a binary PPM (P6, 8 bits) of one terminal window. The verdicts
go to standard output as "key=value" lines; a failed judgement adds a line
"fault=..." and exits with status 1.
  rain FRAME            glyphfall is raining: a black background, green
                        trails and white or grey heads; tells how many greens
                        the trails show and how the heads look
  fills STATE FRAME     the frames judged with the same STATE file so far
                        show green in every block of a 10x8 grid over the
                        window
  idle FRAME FRESH...   FRAME, taken at the shell prompt after glyphfall
                        ended, is in the colours of the FRESH frames, the
                        same terminal before glyphfall ran (taken over a
                        blinking cursor's period, so that they show it); tells
                        FRAME's lines of text
  scrolled FRAME REFERENCE
                        FRAME, the window scrolled back over its
                        scrollback, shows text of REFERENCE, the same
                        scrollback before glyphfall ran: the rows from an
                        eighth to three quarters of FRAME's height appear in
                        REFERENCE, at some height, with no more than 1% of
                        their pixels different, and hold lines of text but
                        no rain (a frame of the rain kept at the top of the
                        scrollback would be found in both alike)
  kept BEFORE AFTER     AFTER shows the text of BEFORE above BEFORE's last
                        line of text (the prompt) unchanged, pixel for pixel
  toolbar FRAME         how many rows at the top of FRAME, taken at a fresh
                        prompt, lie above the terminal's own area (a toolbar)
  same FRAME...         whether all frames are identical
  alike FRAME...        whether all frames are identical but for the margin
                        at their edges, where konsole leaves slivers of the
                        rain's glyphs until it redraws that row
"""

import re
import sys

import numpy

GRID_COLUMNS = 10  # blocks across the window that must each show rain
GRID_ROWS = 8  # blocks down the window that must each show rain
MARGIN = 4  # pixels at each edge of the window left out of the colour checks


def load(path):
    """Returns the pixels of a P6 PPM as a height x width x 3 array of ints."""
    with open(path, "rb") as file:
        data = file.read()
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not header:
        raise SystemExit(f"{path}: not an 8-bit binary PPM")
    width, height = int(header[1]), int(header[2])
    pixels = numpy.frombuffer(data, dtype=numpy.uint8, count=width * height * 3, offset=header.end())
    return pixels.reshape(height, width, 3).astype(numpy.int32)


def green(pixels):
    """Where the pixels are one of the rain's greens, or a blend of one: a
    bright, saturated colour whose hue lies between 60 and 170 degrees, so
    that the yellowish or bluish greens of some palettes count too."""
    red, grn, blue = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    spread = grn - numpy.minimum(red, blue)
    return (
        (grn >= 80)
        & (grn >= numpy.maximum(red, blue))
        & (spread * 20 >= grn * 7)
        & ((blue - red) * 6 <= spread * 5)
    )


def head(pixels):
    """Where the pixels are white or a light grey, as the heads are drawn."""
    low, high = pixels.min(axis=-1), pixels.max(axis=-1)
    return (low >= 140) & (high - low <= 40)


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


def judge_rain(path):
    pixels = load(path)
    total = pixels.shape[0] * pixels.shape[1]
    background, background_count = most_common(pixels)
    faults = []
    if background.max() > 48 or background_count < 0.4 * total:
        faults.append(f"the background is not black (most pixels are {name(background)})")
    greens = pixels[green(pixels)]
    if len(greens) < 0.003 * total:
        faults.append("no green trails")
    heads = pixels[head(pixels)]
    if len(heads) < 0.0002 * total:
        faults.append("no white or grey heads")
    # The greens the glyphs are drawn in: colours nearly as frequent as the
    # commonest green; a blend at a glyph's edge is far rarer.
    tones = []
    if len(greens):
        values, counts = numpy.unique(greens, axis=0, return_counts=True)
        for index in numpy.argsort(-counts):
            if counts[index] < 0.4 * counts.max():
                break
            if all(numpy.abs(values[index] - tone).max() >= 30 for tone in tones):
                tones.append(values[index])
    print(f"greens={len(tones)}")
    print("green_tones=" + ",".join(name(tone) for tone in tones))
    if len(heads):
        values, counts = numpy.unique(heads, axis=0, return_counts=True)
        colour = values[counts.argmax()]
        print(f"heads={'white' if colour.min() >= 245 else 'grey'} {name(colour)}")
    for fault in faults:
        print(f"fault={fault}")
    return not faults


def judge_fills(state, path):
    pixels = load(path)
    height, width = pixels.shape[:2]
    try:
        covered = numpy.load(state)
    except (OSError, ValueError):
        covered = numpy.zeros((GRID_ROWS, GRID_COLUMNS), dtype=bool)
    ys, xs = numpy.nonzero(green(pixels))
    covered[ys * GRID_ROWS // height, xs * GRID_COLUMNS // width] = True
    with open(state, "wb") as file:
        numpy.save(file, covered)
    empty = numpy.argwhere(~covered)
    print(f"empty_blocks={len(empty)}")
    if len(empty):
        print(
            f"fault={len(empty)} of {covered.size} blocks of the window show no rain"
            f" (row, column from 0: {[tuple(int(i) for i in block) for block in empty[:6]]})"
        )
    return not len(empty)


def text_lines(pixels, background):
    """The lines of text of the pixels, as [top, bottom, left, right] in
    pixels: runs of pixel rows, in from the margin, that hold anything but
    the background. A descender that comes apart from its glyph belongs to
    the line above."""
    difference = numpy.abs(pixels - background).max(axis=-1)
    ink = numpy.zeros(difference.shape, dtype=bool)
    ink[MARGIN:-MARGIN, MARGIN:-MARGIN] = difference[MARGIN:-MARGIN, MARGIN:-MARGIN] > 60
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
        if merged and line[1] - line[0] < 3:
            merged[-1][1:] = [line[1], min(merged[-1][2], line[2]), max(merged[-1][3], line[3])]
        else:
            merged.append(line)
    return merged


def judge_idle(path, fresh_paths):
    fresh = [load(fresh_path) for fresh_path in fresh_paths]
    pixels = load(path)
    total = pixels.shape[0] * pixels.shape[1]
    background, _ = most_common(fresh[0])
    brightest = max(frame.sum(axis=-1).max() for frame in fresh)
    difference = numpy.abs(pixels - background).max(axis=-1)
    faults = []
    on_background = int((difference <= 8).sum())
    if on_background < 0.8 * total:
        faults.append(
            f"only {100 * on_background // total}% of the window has the default"
            f" background {name(background)}"
        )
    # Some terminals leave slivers of glyphs in the margin around their cells
    # when they clear the screen (konsole); they are not counted, here and
    # in the lines of text below.
    inner = pixels[MARGIN:-MARGIN, MARGIN:-MARGIN]
    greens = int(green(inner).sum())
    if greens:
        faults.append(f"{greens} pixels are still green")
    brighter = int((inner.sum(axis=-1) > brightest + 24).sum())
    if brighter:
        faults.append(f"{brighter} pixels are brighter than the terminal's default text")
    lines = text_lines(pixels, background)
    print("lines=" + " ".join(f"{top}-{bottom}:{left}-{right}" for top, bottom, left, right in lines))
    for fault in faults:
        print(f"fault={fault}")
    return not faults


def judge_scrolled(path, reference_path):
    pixels, reference = load(path), load(reference_path)
    if pixels.shape != reference.shape:
        print(f"fault=the window is {pixels.shape[1]}x{pixels.shape[0]} pixels, not as before glyphfall ran")
        return False
    height = pixels.shape[0]
    # Left out: the top rows, where tmux shows its position in copy mode, and
    # the bottom ones, where GNU screen shows its copy mode's message.
    band = pixels[height // 8 : height * 3 // 4, MARGIN:-MARGIN]
    background, _ = most_common(reference)
    lines = len(text_lines(band, background))
    print(f"band_lines={lines}")
    # The band's best place in the reference, and how many of its pixels
    # differ there: a few do where a multiplexer draws bold glyphs, which
    # spill over into the next cell, in another order.
    rows = reference[:, MARGIN:-MARGIN]
    differing = [
        int((numpy.abs(rows[y : y + len(band)] - band).max(axis=-1) > 48).sum())
        for y in range(height - len(band) + 1)
    ]
    best = int(numpy.argmin(differing))
    share = differing[best] / band[..., 0].size
    print(f"found_at={best} differing={100 * share:.2f}%")
    faults = []
    if lines < 3:
        faults.append(f"the scrolled-back window shows {lines} lines of text where the scrollback had more")
    greens = int(green(band).sum())
    if greens:
        faults.append(f"the scrolled-back window shows the rain ({greens} green pixels), not the shell's text")
    if share > 0.01:
        faults.append(
            "the scrolled-back window does not show the scrollback written before glyphfall ran"
            f" ({100 * share:.1f}% of its pixels differ at best)"
        )
    for fault in faults:
        print(f"fault={fault}")
    return not faults


def judge_kept(before_path, after_path):
    before, after = load(before_path), load(after_path)
    if before.shape != after.shape:
        print("fault=the window changed its size")
        return False
    background, _ = most_common(before)
    lines = text_lines(before, background)
    if len(lines) < 2:
        print(f"fault=the window showed {len(lines)} lines of text, not the output of a command and a prompt")
        return False
    # The rows down to the bottom of the line above the prompt, where the
    # next command is typed.
    kept = lines[-2][1] + 1
    changed = int((before[:kept] != after[:kept]).any(axis=-1).any(axis=-1).sum())
    print(f"kept_rows={kept} changed_rows={changed}")
    if changed:
        print(f"fault={changed} of the {kept} rows of text above the prompt changed")
    return not changed


def judge_toolbar(path):
    pixels = load(path)
    # The terminal's area reaches the window's bottom edge and, at the fresh
    # prompt, has only its background down its left edge.
    edge = pixels[:, 0]
    differs = numpy.nonzero(numpy.abs(edge - edge[-1]).max(axis=-1) > 8)[0]
    print(f"toolbar={int(differs[-1]) + 1 if len(differs) else 0}")
    return True


def judge_same(paths):
    first = load(paths[0])
    same = all(numpy.array_equal(load(path), first) for path in paths[1:])
    print(f"same={'yes' if same else 'no'}")
    return True


def judge_alike(paths):
    frames = [load(path) for path in paths]
    alike = all(
        frame.shape == frames[0].shape
        and numpy.array_equal(frame[MARGIN:-MARGIN, MARGIN:-MARGIN], frames[0][MARGIN:-MARGIN, MARGIN:-MARGIN])
        for frame in frames[1:]
    )
    print(f"alike={'yes' if alike else 'no'}")
    return True


def main():
    command, paths = sys.argv[1], sys.argv[2:]
    if command == "rain" and len(paths) == 1:
        passed = judge_rain(paths[0])
    elif command == "fills" and len(paths) == 2:
        passed = judge_fills(paths[0], paths[1])
    elif command == "idle" and len(paths) >= 2:
        passed = judge_idle(paths[0], paths[1:])
    elif command == "scrolled" and len(paths) == 2:
        passed = judge_scrolled(paths[0], paths[1])
    elif command == "kept" and len(paths) == 2:
        passed = judge_kept(paths[0], paths[1])
    elif command == "toolbar" and len(paths) == 1:
        passed = judge_toolbar(paths[0])
    elif command == "same" and len(paths) >= 2:
        passed = judge_same(paths)
    elif command == "alike" and len(paths) >= 2:
        passed = judge_alike(paths)
    else:
        raise SystemExit(__doc__)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
