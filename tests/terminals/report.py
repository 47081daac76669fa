"""The report of a run in real terminals: a row of results for each terminal
and, for --docs, docs/terminals.md and the contact sheet docs/terminals.png.
"""

import datetime
import inspect
import platform
import re
import shutil
import subprocess
import tempfile
import textwrap
from dataclasses import dataclass
from pathlib import Path

import judge
import test_terminals


@dataclass(frozen=True)
class Check:
    """A check of each terminal, as its test in test_terminals.py gives it."""

    name: str  # the test's name without test_, as in the results
    title: str  # its column in the report: its column mark, or its name
    description: str  # its docstring, on one line


def checks():
    """The checks of a terminal, in the order test_terminals.py runs them."""
    found = []
    for name, test in vars(test_terminals).items():
        if name.startswith("test_") and inspect.isfunction(test):
            marks = [mark for mark in getattr(test, "pytestmark", []) if mark.name == "column"]
            title = marks[0].args[0] if marks else name[len("test_") :]
            found.append(Check(name[len("test_") :], title, " ".join(inspect.getdoc(test).split())))
    return found


CHECKS = [check.name for check in checks()]


def columns():
    """The report's columns after the terminal and its version, as (key of the
    results, title): the checks, with the greens and heads that the first,
    the rain, finds, then the result."""
    first, *rest = checks()
    return (
        [(first.name, first.title), ("greens", "greens"), ("heads", "heads")]
        + [(check.name, check.title) for check in rest]
        + [("result", "result")]
    )


# The contact sheet's pictures of each terminal, with their labels; montage
# reads a label's % as the start of an escape.
SHEET = {"rain": "raining", "exit": "after Ctrl-C", "scrollback": "scrolled back after Ctrl-Z", "kill": "after kill %%1"}
LARGEST_SHEET = 300 * 1024  # bytes the contact sheet may take


def row(name, version, results):
    """The report's row for a terminal, from its results by check name (and
    greens, heads, result)."""
    cells = [results.get(key, "-") for key, _ in columns()]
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


def write_docs(root, rows, sheets, names, passed):
    """Writes docs/terminals.md around the report's rows and the contact
    sheet docs/terminals.png from sheets, the frames of each terminal of
    names by kind, under root, when every check passed; returns what it did,
    on a line."""
    if not passed:
        return "a check failed, so docs/terminals.md and the contact sheet stay as they were"
    with tempfile.TemporaryDirectory() as folder:
        size = contact_sheet(root, sheets, names, Path(folder))
    write_markdown(root, rows)
    return f"wrote docs/terminals.md and docs/terminals.png ({size // 1024} KiB)"


def in_a_list(sentence):
    """The sentence as it follows a title and a colon: its first word in lower
    case when that is an ordinary word ("Status", "A", not "Ctrl-Z")."""
    word = sentence.split(" ", 1)[0]
    if word.isalpha() and (len(word) == 1 or word[1:].islower()):
        return sentence[0].lower() + sentence[1:]
    return sentence


def write_markdown(root, rows):
    """Writes docs/terminals.md under root around the report's rows."""
    release = re.search(r'^PRETTY_NAME="(.*)"$', Path("/etc/os-release").read_text(), re.M)[1]
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    described = "\n".join(
        textwrap.fill(f"- **{check.title}**: {in_a_list(check.description)}", width=72, subsequent_indent="  ")
        for check in checks()
    )
    titles = " | ".join(title for _, title in columns())
    rule = "---|" * len(columns())
    text = f"""# glyphfall in real terminals

Written by `scripts/terminals --docs` on {release}
({platform.machine()}), {today}. Each terminal runs an interactive bash on a virtual
X display (Xvfb), with glyphfall typed into it; the multiplexers run inside
xterm. Every result is judged from screenshots of the window, and GNU
screen's and tmux's also from what they report of their own screen.

{described}

| Terminal | Debian package version | {titles} |
|---|---|{rule}
"""
    text += "\n".join(rows) + "\n"
    text += """
`screen-bce` is GNU screen with `defbce on`. The contact sheet
[terminals.png](terminals.png) shows each terminal raining, after Ctrl-C,
scrolled back after Ctrl-Z (where it keeps scrollback) and after
`kill %1`.
"""
    (root / "docs/terminals.md").write_text(text)
