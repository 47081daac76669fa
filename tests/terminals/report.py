"""The report of a run in real terminals: a row of results for each terminal
and, for --docs, docs/terminals.md and the contact sheet docs/terminals.png.
"""

import datetime
import platform
import re
import shutil
import subprocess
from pathlib import Path

import judge

CHECKS = ["rain", "resize", "exit", "stop", "scrollback", "again", "background", "kill"]
# The contact sheet's pictures of each terminal, with their labels; montage
# reads a label's % as the start of an escape.
SHEET = {"rain": "raining", "exit": "after Ctrl-C", "scrollback": "scrolled back after Ctrl-Z", "kill": "after kill %%1"}
LARGEST_SHEET = 300 * 1024  # bytes the contact sheet may take


def row(name, version, results):
    """The report's row for a terminal, from its results by check name (and
    greens, heads, result)."""
    cells = [results.get(check, "-") for check in ["rain", "greens", "heads"] + CHECKS[1:] + ["result"]]
    return f"| {name} | {version} | " + " | ".join(str(cell) for cell in cells) + " |"


def contact_sheet(root, sheets, names, scratch):
    """Writes the contact sheet of the terminals names, in that order, from
    sheets, the frames of each by kind, to docs/terminals.png under root;
    returns its size in bytes. Raises RuntimeError when it takes more than LARGEST_SHEET."""
    tiles = []
    for name in names:
        for kind, label in SHEET.items():
            pixels = sheets.get(name, {}).get(kind)
            if pixels is None:
                tiles += ["-label", f"{name}: {label}: none", "xc:#303030[1x1]"]
            else:
                path = scratch / f"{name}-{kind}.ppm"
                path.write_bytes(judge.ppm(pixels))
                tiles += ["-label", f"{name}: {label}", str(path)]
    sheet = scratch / "terminals.png"
    subprocess.run(
        ["montage", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-pointsize", "13",
         "-fill", "white", "-background", "#303030", "-geometry", "320x200+6+6", "-tile", "4x", *tiles,
         "-colors", "64", "-depth", "8", f"png8:{sheet}"],
        check=True,
    )
    size = sheet.stat().st_size
    if size > LARGEST_SHEET:
        raise RuntimeError(f"the contact sheet takes {size} bytes, more than {LARGEST_SHEET}")
    shutil.move(sheet, root / "docs/terminals.png")
    return size


def write_markdown(root, rows):
    """Writes docs/terminals.md under root around the report's rows."""
    release = re.search(r'^PRETTY_NAME="(.*)"$', Path("/etc/os-release").read_text(), re.M)[1]
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    text = f"""# glyphfall in real terminals

Written by `scripts/terminals --docs` on {release}
({platform.machine()}), {today}. Each terminal runs an interactive bash on a virtual
X display (Xvfb), with glyphfall typed into it; the multiplexers run inside
xterm. Every result is judged from screenshots of the window, and GNU
screen's and tmux's also from what they report of their own screen.

- **rain**: a black background, green trails and white or grey heads.
- **greens**: how many greens the trails show: 2 where the terminal draws
  bold in the bright colour, 1 where it does not. **heads**: white (bright)
  or grey (the normal white), for the same reason. See "Terminal quirks"
  in the README for the settings that brighten bold.
- **resize**: the window is grown, shrunk and set back (640x400, 800x520,
  480x300, 640x400 pixels); each time the rain covers the whole window.
- **Ctrl-C**: status 0, the farewell line first, then the prompt and the
  output of a command typed there, all on the terminal's default
  background in its default colours, and the cursor showing.
- **Ctrl-Z**: `clear` and `seq 1 200` for scrollback, glyphfall again,
  then Ctrl-Z:
  status 148 and the same checks at the prompt without a farewell.
- **scrollback**: after that Ctrl-Z the window, scrolled back to the top
  of its scrollback with the mouse wheel (GNU screen and tmux: in copy
  mode), shows what it showed there before glyphfall ran, which is
  the output of seq and no rain; screen and tmux also report it in
  their history.
  Their history had been emptied before seq, since it keeps every
  screen that glyphfall erased. st keeps no scrollback.
- **2nd Ctrl-Z**: the window is grown, `fg` brings the rain back over
  the whole of it, and a second Ctrl-Z gives the terminal back like the
  first.
- **bg, fg**: after `bg` glyphfall stops (by SIGTTOU) without drawing:
  the window shows the shell as at any prompt, and `jobs` says
  Stopped; `fg` brings the rain back over the whole window, and
  Ctrl-C ends it as above.
- **kill**: glyphfall again, Ctrl-Z, then `kill %1`: glyphfall ends and
  writes nothing; every row of text above the prompt stays as it was,
  pixel for pixel, and below it are only the shell's lines (its
  Terminated notice and prompts) on the default background.

| Terminal | Debian package version | rain | greens | heads | resize | Ctrl-C | Ctrl-Z | scrollback | 2nd Ctrl-Z | bg, fg | kill | result |
|---|---|---|---|---|---|---|---|---|---|---|---|---|
"""
    text += "\n".join(rows) + "\n"
    text += """
`screen-bce` is GNU screen with `defbce on`. The contact sheet
[terminals.png](terminals.png) shows each terminal raining, after Ctrl-C,
scrolled back after Ctrl-Z (where it keeps scrollback) and after
`kill %1`.
"""
    (root / "docs/terminals.md").write_text(text)
