"""glyphfall in real terminal emulators and multiplexers, as a user runs it:
in each terminal of the table an interactive shell, glyphfall typed into it,
the window grown and shrunk, Ctrl-C, Ctrl-Z, `fg`, `bg` and `kill %1`,
`kill -STOP` and `kill -CONT` from outside, and `nohup glyphfall` with the
window closed, each result judged from screenshots of the window (and from
what GNU screen and tmux report). The checks of a terminal run in this
order, each starting where the one before left the terminal; the last
closes the window. Each names the state of the terminal it starts from
(its starts mark): a check run by itself, or after one that failed, starts
from a fresh terminal brought to that state by the steps of SETUPS. Their
docstrings, and their column marks, make the list of checks in
docs/terminals.md.
"""

import signal

import pytest

from session import GROWN_SIZE, SHRUNK_SIZE, START_SIZE, CheckFailed


@pytest.mark.starts("prompt", leaves="raining")
def test_rain(terminal):
    """A black background, green trails and white or grey heads, and in time
    rain over the whole window. greens: how many greens the trails show: 2 where
    the terminal draws bold in the bright colour, 1 where it does not. heads:
    white (bright) or grey (the normal white), for the same reason. See
    "Terminal quirks" in the README for the settings that brighten bold."""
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


@pytest.mark.starts("raining")
def test_resize(terminal):
    """The window is grown, shrunk and set back (640x400, 800x520, 480x300,
    640x400 pixels); each time the rain covers the whole window."""
    for size, what in [(GROWN_SIZE, "grown"), (SHRUNK_SIZE, "shrunk"), (START_SIZE, "first-size")]:
        terminal.resize(*size)
        terminal.wait_for_filled(f"the rain to fill the {what} window")


@pytest.mark.column("Ctrl-C")
@pytest.mark.starts("raining", leaves="prompt")
def test_exit(terminal):
    """Status 0, the farewell line first, then the prompt and the output of a
    command typed there, all on the terminal's default background in its default
    colours, and the cursor showing."""
    terminal.key("ctrl+c")
    terminal.type_line("report exit")
    terminal.sheet["exit"] = terminal.at_prompt("exit", 0, [4], farewell=True)


@pytest.mark.column("Ctrl-Z")
@pytest.mark.starts("prompt", leaves="stopped")
def test_stop(terminal):
    """`clear` and `seq 1 200` for scrollback, glyphfall again, then Ctrl-Z:
    status 148 and the same checks at the prompt as after Ctrl-C, without a
    farewell."""
    stop(terminal)


def stop(terminal):
    """From the prompt: the scrollback written, glyphfall run and stopped by
    Ctrl-Z, checked at the prompt."""
    terminal.scrollback_top = terminal.write_scrollback()
    terminal.type_line("glyphfall")
    terminal.wait_for_rain()
    terminal.key("ctrl+z")
    terminal.type_line("report stop")
    terminal.at_prompt("stop", 148, [4], farewell=False)


def rain(terminal):
    """From the prompt: glyphfall run, and its rain over the whole window."""
    terminal.type_line("glyphfall")
    terminal.wait_for_filled("the rain to fill the window")


# The steps that bring a fresh terminal, at its prompt, to the other states
# a check starts from: glyphfall raining over the window, and glyphfall
# stopped by Ctrl-Z after the scrollback was written.
SETUPS = {"raining": rain, "stopped": stop}


@pytest.mark.starts("stopped")
def test_scrollback(terminal):
    """After that Ctrl-Z the window, scrolled back to the top of its scrollback
    with the mouse wheel (GNU screen and tmux: in copy mode), shows what it
    showed there before glyphfall ran, which is the output of seq and no rain;
    screen and tmux also report it in their history. Their history had been
    emptied before seq, since it keeps every screen that glyphfall erased. A
    terminal that keeps no scrollback skips this check."""
    if terminal.scrollback_top is None:
        terminal.results["scrollback"] = "- (no scrollback)"
        pytest.skip(f"{terminal.name} keeps no scrollback")
    terminal.scrollback_kept(terminal.scrollback_top)


@pytest.mark.column("2nd Ctrl-Z")
@pytest.mark.starts("stopped")
def test_again(terminal):
    """The window is grown while glyphfall is stopped, `fg` starts the rain
    afresh (the screen erased, the rain falling from the top, the bottom
    quarter empty for a moment) and brings it back over the whole window, and
    a second Ctrl-Z gives the terminal back like the first."""
    terminal.resize(*GROWN_SIZE)
    terminal.type_line("fg")
    terminal.starts_afresh("fg")
    terminal.wait_for_filled("the rain to fill the grown window after fg")
    terminal.key("ctrl+z")
    terminal.type_line("report again")
    terminal.at_prompt("again", 148, [4], farewell=False)


@pytest.mark.column("bg, fg")
@pytest.mark.starts("stopped", leaves="prompt")
def test_background(terminal):
    """After `bg` glyphfall stops (by SIGTTOU) without drawing: the window shows
    the shell as at any prompt, and `jobs` says Stopped; `fg` brings the rain
    back over the whole window, and Ctrl-C ends it as after the first."""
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


@pytest.mark.starts("prompt")
def test_kill(terminal):
    """glyphfall again, Ctrl-Z, then `kill %1`: glyphfall ends and writes
    nothing; every row of text above the prompt stays as it was, pixel for
    pixel, and below it are only the shell's lines (its Terminated notice and
    prompts) on the default background."""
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


# How glyphfall stopped by `kill -STOP` is continued, in this order.
WAYS_ON = ("kill -CONT", "bg", "fg")


@pytest.mark.column("kill -STOP")
@pytest.mark.starts("prompt")
def test_sigstop(terminal):
    """glyphfall again, stopped from outside with `kill -STOP` (twice in a
    row) while it rains: the shell takes the terminal back and writes its
    prompt over the frozen rain. Then `kill -CONT` from outside (twice in a
    row): glyphfall draws nothing more, the window stays as it was, and it is
    stopped again (by SIGTTOU) or has ended. `fg`, `kill -STOP` once more and
    `bg`: the same. Each `fg`, also one straight after `kill -STOP`, starts
    the rain afresh as after Ctrl-Z, erasing the shell's "Stopped" and its
    prompt; then Ctrl-C ends it as usual."""
    terminal.type_line("glyphfall")
    for way in WAYS_ON:
        terminal.wait_for_filled(f"the rain to fill the window before kill -STOP and {way}")
        pid = terminal.glyphfall_pid()
        terminal.signal(pid, signal.SIGSTOP, signal.SIGSTOP)
        prompt = terminal.wait_until(
            10, "the shell to take the terminal back from the stopped glyphfall", lambda: terminal.shell_holds(pid)
        )
        if way == "kill -CONT":
            terminal.signal(pid, signal.SIGCONT, signal.SIGCONT)
            terminal.draws_nothing(prompt, "after kill -STOP and kill -CONT")
        elif way == "bg":
            terminal.type_line("bg")
            terminal.draws_nothing(None, "after kill -STOP and bg")
        terminal.type_line("fg")
        terminal.starts_afresh(f"kill -STOP, {way} and fg" if way != "fg" else "kill -STOP and fg")
    terminal.wait_for_filled("the rain to fill the window after kill -STOP and fg")
    terminal.key("ctrl+c")
    terminal.type_line("report sigstop")
    terminal.at_prompt("sigstop", 0, [4], farewell=True)


@pytest.mark.column("nohup")
@pytest.mark.starts("prompt", leaves="closed")
def test_nohup(terminal):
    """`nohup glyphfall` typed at the prompt, in the shell's home folder,
    which draws into nohup.out there, then the window closed by force (as
    `xkill` does), so that the terminal ends and hangs up: glyphfall ends,
    with status 1 where the namespace's first process rather than the dying
    shell collects it, and nohup.out stops growing. Closing the window of GNU
    screen or tmux only detaches their session, where glyphfall goes on
    drawing into nohup.out, as it should; ending the session (`screen -X
    quit`, `tmux kill-session`) hangs up its window, and glyphfall ends as
    above."""
    output = terminal.scratch / "home/nohup.out"
    terminal.type_line("nohup glyphfall")
    pid = terminal.glyphfall_pid()

    def writing():
        terminal.last_faults = f"the states of glyphfall's processes: {terminal.glyphfall_states()}"
        return output.exists() and output.stat().st_size

    terminal.wait_until(10, "glyphfall to write to nohup.out", writing)
    inside = terminal.namespace_pid(pid)
    terminal.close_window()
    if terminal.entry.multiplexer:
        size = output.stat().st_size

        def going_on():
            return bool(terminal.glyphfalls()) and output.stat().st_size > size

        terminal.wait_until(10, f"glyphfall to go on in the detached session of {terminal.name}", going_on, window=False)
        terminal.end_multiplexer()
    sizes = []

    def ended():
        sizes[:] = sizes[-4:] + [output.stat().st_size]
        states = terminal.glyphfall_states()
        terminal.last_faults = f"the states of glyphfall's processes: {states}; the sizes of nohup.out: {sizes}"
        return not states and len(sizes) == 5 and len(set(sizes)) == 1

    terminal.wait_until(10, "glyphfall to end and nohup.out to stop growing", ended, window=False)
    status = terminal.ended_status(inside)
    if status not in (None, 1):
        raise CheckFailed(f"glyphfall ended with status {status}, not 1")
