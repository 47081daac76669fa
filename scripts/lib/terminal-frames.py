"""Judges screenshots of terminal windows for scripts/terminals.

Each frame is a binary PPM (P6, 8 bits) of one terminal window. The verdicts
go to standard output as "key=value" lines; a failed judgement adds a line
"fault=..." and exits with status 1.
  rain FRAME            glyphfall is raining: a black background, green
                        trails and white or grey heads
  fills FRAME...        together the frames show green in every block of a
                        10x8 grid over the window
  idle FRESH FRAME      FRAME, taken at the shell prompt after glyphfall
                        ended, is in the colours of FRESH, the same terminal
                        before glyphfall ran, and lists its lines of text
  same FRAME...         whether all frames are identical
"""

import sys
from collections import Counter

GRID_COLUMNS = 10  # blocks across the window that must each show rain
GRID_ROWS = 8  # blocks down the window that must each show rain


def load(path):
    """Returns (width, height, pixels) of a P6 PPM, pixels as RGB bytes."""
    with open(path, "rb") as file:
        data = file.read()
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position : position + 1].isspace():
            position += 1
        if data[position : position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise SystemExit(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1 : position + 1 + width * height * 3]
    return width, height, pixels


def colours(pixels):
    """Counts each colour of the pixels, keyed by its RGB bytes."""
    return Counter(pixels[i : i + 3] for i in range(0, len(pixels), 3))


def is_green(rgb):
    """Whether a colour is one of the rain's greens (or a blend of one)."""
    red, green, blue = rgb
    return green >= 80 and green - max(red, blue) >= 60


def is_head(rgb):
    """Whether a colour is white or a light grey, as the heads are drawn."""
    return min(rgb) >= 140 and max(rgb) - min(rgb) <= 40


def is_dark(rgb):
    """Whether a colour passes for the rain's black."""
    return max(rgb) <= 48


def distance(first, second):
    """The largest difference of two colours in any channel."""
    return max(abs(a - b) for a, b in zip(first, second))


def judge_rain(path):
    _, _, pixels = load(path)
    counts = colours(pixels)
    total = len(pixels) // 3
    background, background_count = counts.most_common(1)[0]
    greens = sorted(
        ((count, rgb) for rgb, count in counts.items() if is_green(rgb)), reverse=True
    )
    heads = sorted(
        ((count, rgb) for rgb, count in counts.items() if is_head(rgb)), reverse=True
    )
    green_count = sum(count for count, _ in greens)
    head_count = sum(count for count, _ in heads)
    faults = []
    if not is_dark(background) or background_count < 0.4 * total:
        faults.append(f"the background is not black (most pixels are #{background.hex()})")
    if green_count < 0.003 * total:
        faults.append("no green trails")
    if head_count < 0.0002 * total:
        faults.append("no white or grey heads")
    tones = []
    for count, rgb in greens:
        # A blend at a glyph's edge is rarer than the colour it blends.
        if count < 0.15 * greens[0][0]:
            break
        if all(abs(rgb[1] - tone[1]) >= 30 for tone in tones):
            tones.append(rgb)
    print(f"greens={len(tones)}")
    print("green_tones=" + ",".join("#" + tone.hex() for tone in tones))
    if heads:
        head = heads[0][1]
        print(f"heads={'white' if min(head) >= 245 else 'grey'} #{head.hex()}")
    for fault in faults:
        print(f"fault={fault}")
    return not faults


def judge_fills(paths):
    covered = set()
    for path in paths:
        width, height, pixels = load(path)
        for y in range(height):
            row = pixels[y * width * 3 : (y + 1) * width * 3]
            block_row = y * GRID_ROWS // height
            for x in range(width):
                if is_green(row[x * 3 : x * 3 + 3]):
                    covered.add((block_row, x * GRID_COLUMNS // width))
    empty = GRID_ROWS * GRID_COLUMNS - len(covered)
    print(f"empty_blocks={empty}")
    if empty:
        missing = sorted(
            (r, c) for r in range(GRID_ROWS) for c in range(GRID_COLUMNS) if (r, c) not in covered
        )
        print(
            f"fault={empty} of {GRID_ROWS * GRID_COLUMNS} blocks of the window show no rain"
            f" (row, column from 0: {missing[:6]})"
        )
    return not empty


def judge_idle(fresh_path, path):
    _, _, fresh = load(fresh_path)
    width, height, pixels = load(path)
    fresh_counts = colours(fresh)
    counts = colours(pixels)
    background = fresh_counts.most_common(1)[0][0]
    brightest = max(sum(rgb) for rgb in fresh_counts)
    total = width * height
    on_background = sum(count for rgb, count in counts.items() if distance(rgb, background) <= 8)
    faults = []
    if on_background < 0.8 * total:
        faults.append(
            f"only {100 * on_background // total}% of the window has the default"
            f" background #{background.hex()}"
        )
    green = sum(count for rgb, count in counts.items() if is_green(rgb))
    if green:
        faults.append(f"{green} pixels are still green")
    brighter = sum(count for rgb, count in counts.items() if sum(rgb) > brightest + 24)
    if brighter:
        faults.append(f"{brighter} pixels are brighter than the terminal's default text")
    # Lines of text: runs of pixel rows that hold anything but the background.
    lines = []
    for y in range(height):
        row = pixels[y * width * 3 : (y + 1) * width * 3]
        ink = [x for x in range(width) if distance(row[x * 3 : x * 3 + 3], background) > 60]
        if not ink:
            continue
        if lines and lines[-1][1] == y - 1:
            lines[-1][1] = y
            lines[-1][2] = min(lines[-1][2], ink[0])
            lines[-1][3] = max(lines[-1][3], ink[-1])
        else:
            lines.append([y, y, ink[0], ink[-1]])
    print("lines=" + " ".join(f"{top}-{bottom}:{left}-{right}" for top, bottom, left, right in lines))
    for fault in faults:
        print(f"fault={fault}")
    return not faults


def judge_same(paths):
    first = load(paths[0])
    same = all(load(path) == first for path in paths[1:])
    print(f"same={'yes' if same else 'no'}")
    return True


def main():
    command, paths = sys.argv[1], sys.argv[2:]
    if command == "rain" and len(paths) == 1:
        passed = judge_rain(paths[0])
    elif command == "fills" and paths:
        passed = judge_fills(paths)
    elif command == "idle" and len(paths) == 2:
        passed = judge_idle(paths[0], paths[1])
    elif command == "same" and len(paths) >= 2:
        passed = judge_same(paths)
    else:
        raise SystemExit(__doc__)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
