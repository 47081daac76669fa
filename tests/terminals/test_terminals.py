"""glyphfall in real terminal emulators and multiplexers, as a user runs it:
in each terminal of the table an interactive shell, glyphfall typed into it,
the window grown and shrunk, Ctrl-C, Ctrl-Z, `fg`, `bg` and `kill %1`, each
result judged from screenshots of the window (and from what GNU screen and
tmux report). The checks of a terminal run in this order, each starting
where the one before left the terminal.
"""

import pytest

from session import GROWN_SIZE, SHRUNK_SIZE, START_SIZE


def test_rain(terminal):
    """A black background, green trails and white or grey heads: two greens
    and white heads where the terminal draws bold in the bright colour, one
    green and grey heads where it does not; in time, rain over the whole
    window."""
    greens, heads = (2, "white") if terminal.entry.bright_bold else (1, "grey")
    terminal.type_line("glyphfall")

    def known():
        if terminal.raining() is None:
            return False
        verdict = terminal.rain_verdict
        terminal.last_faults = f"the rain shows {verdict['greens']} greens and {verdict['heads']} heads"
        return (verdict["greens"], verdict["heads"]) == (greens, heads)

    terminal.wait_until(20, f"the rain, in {greens} greens with {heads} heads", known)
    terminal.results.update(greens=greens, heads=heads)
    # The contact sheet's picture once the rain has reached the bottom rows.
    terminal.wait_for_filled("the rain to fill the window")
    terminal.sheet["rain"] = terminal.last_frame


def test_resize(terminal):
    """After each change of size the rain covers the whole window."""
    for size, what in [(GROWN_SIZE, "grown"), (SHRUNK_SIZE, "shrunk"), (START_SIZE, "first-size")]:
        terminal.resize(*size)
        terminal.wait_for_filled(f"the rain to fill the {what} window")


def test_exit(terminal):
    """Ctrl-C: status 0, the farewell line, the prompt and the command's output
    on the default background in the default colours, the cursor visible."""
    terminal.key("ctrl+c")
    terminal.type_line("report exit")
    terminal.sheet["exit"] = terminal.at_prompt("exit", 0, [4], farewell=True)


def test_stop(terminal):
    """Ctrl-Z, after scrollback was written: as after Ctrl-C, with status 148
    and no farewell."""
    terminal.scrollback_top = terminal.write_scrollback()
    terminal.type_line("glyphfall")
    terminal.wait_for_rain()
    terminal.key("ctrl+z")
    terminal.type_line("report stop")
    terminal.at_prompt("stop", 148, [4], farewell=False)


def test_scrollback(terminal):
    """Stopped, the window scrolled back to the top of its scrollback shows
    what it showed there before glyphfall ran: the output of seq, no rain."""
    if terminal.scrollback_top is None:
        terminal.results["scrollback"] = "- (no scrollback)"
        pytest.skip(f"{terminal.name} keeps no scrollback")
    terminal.scrollback_kept(terminal.scrollback_top)


def test_again(terminal):
    """Grown while stopped, `fg` brings the rain back over the whole window, and
    a second Ctrl-Z gives the terminal back like the first."""
    terminal.resize(*GROWN_SIZE)
    terminal.type_line("fg")
    terminal.wait_for_filled("the rain to fill the grown window after fg")
    terminal.key("ctrl+z")
    terminal.type_line("report again")
    terminal.at_prompt("again", 148, [4], farewell=False)


def test_background(terminal):
    """After `bg` glyphfall stops, drawing nothing: the window shows the shell
    as at the prompt, `jobs` says Stopped; `fg` brings the rain back over the
    whole window, and Ctrl-C ends it as before."""
    terminal.type_line("bg")

    terminal.wait_until(10, "glyphfall to stop in the background", terminal.stopped_in_background)
    terminal.type_line("jobs")
    terminal.type_line("report background")
    # bash may tell of the stop before its prompt as well as in `jobs`.
    terminal.at_prompt("background", 0, [10, 11], farewell=False)
    terminal.type_line("fg")
    terminal.wait_for_filled("the rain to fill the window after bg and fg")
    terminal.key("ctrl+c")
    terminal.type_line("report end")
    terminal.at_prompt("end", 0, [4], farewell=True)


def test_kill(terminal):
    """`kill %1` on glyphfall stopped by Ctrl-Z ends it and writes nothing: the
    text above the prompt stays pixel for pixel, the shell's lines below it
    on the default background."""
    terminal.type_line("glyphfall")
    terminal.wait_for_rain()
    terminal.key("ctrl+z")
    terminal.type_line("report kill-stop")
    before = terminal.at_prompt("kill-stop", 148, [4], farewell=False)
    terminal.type_line("kill %1")
    terminal.wait_until(10, "glyphfall to end", terminal.glyphfall_gone)
    terminal.type_line("report kill")
    terminal.wait_until(20, "the shell to run `report kill`", lambda: terminal.reported("kill"))
    terminal.sheet["kill"] = terminal.wait_until(
        10, "the shell's text unchanged above `kill %1`", lambda: terminal.text_kept(before)
    )
