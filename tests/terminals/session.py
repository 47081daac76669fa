"""One terminal of the table running an interactive bash on the virtual
display, driven as a user would: keys typed with xdotool, the window resized,
its screenshots judged here, in this process. The terminal and everything it
starts run in a PID namespace of their own, which ends as one; its first
process (reaper.py) collects them, so that what outlives the terminal's
window can be watched to its end.
"""

import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import judge

REAPER = Path(__file__).with_name("reaper.py")
START_SIZE = (640, 400)
GROWN_SIZE = (800, 520)
SHRUNK_SIZE = (480, 300)


class CheckFailed(Exception):
    """A step of a check went wrong; the message says which and how."""


class Unavailable(Exception):
    """The terminal cannot start here; the message says why."""


def farewells(source):
    """The farewell lines of the text file source, one a line, as the program
    prints them."""
    lines = Path(source).read_text(encoding="utf-8").splitlines()
    if not lines:
        raise RuntimeError(f"no farewell lines in {source}")
    return lines


def debian_package_installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return result.stdout.endswith("install ok installed")


def package_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return result.stdout or "-"


def _children(pid):
    """The processes whose parent is pid (none once it has ended)."""
    children = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as file:
                children += [int(child) for child in file.read().split()]
    except OSError:
        pass
    return children


def _stat(pid):
    """The name and state (R, S, T for stopped...) of process pid, or None."""
    fields = _stat_fields(pid)
    return fields and fields[:2]


def _stat_fields(pid):
    """The name of process pid, then the fields of its /proc stat after the
    name (state, parent, group, session, terminal, the terminal's foreground
    group...), or None once it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as file:
            text = file.read()
    except OSError:
        return None
    name, _, rest = text.partition(" (")[2].rpartition(") ")
    return [name] + rest.split()


def _namespace_pid(pid):
    """The PID of process pid in the innermost PID namespace it belongs to, or None."""
    try:
        with open(f"/proc/{pid}/status") as file:
            found = re.search(r"^NSpid:\s.*?(\d+)$", file.read(), re.M)
    except OSError:
        return None
    return int(found[1]) if found else None


class Session:
    """The terminal of the table's entry, started by start() on display with
    the glyphfall of build_dir first in its shell's PATH; scratch is a folder
    of its own, frames (or None) where its screenshots are kept. end() ends
    it and every process it started, on any path."""

    def __init__(self, entry, display, build_dir, scratch, frames, farewell_lines):
        self.entry = entry
        self.name = entry.name
        self.display = display
        self.build_dir = Path(build_dir).resolve()
        self.scratch = Path(scratch)
        self.frames = frames
        self.farewells = farewell_lines
        self.title = f"glyphfall-terminals-{os.getpid()}-{entry.name}"
        self.shell = ["bash", "--noprofile", "--rcfile", str(self.scratch / "rc"), "-i"]
        self.process = None
        self.terminal_pid = None
        self.window = None
        self.frame_top = 0
        self.frame_number = 0
        self.last_faults = ""
        self.sheet = {}
        self.results = {}
        self.failed = None
        self.state = None
        self.fresh_frames = []
        self.last_frame = None
        self.rain_verdict = None
        self.scrollback_top = None

    # ---- starting and ending

    def restart(self, scratch):
        """Ends the terminal and starts it afresh as start() does, with
        scratch, a new folder of its own, in place of the one before; keeps
        the results and the contact sheet's frames."""
        self.end()
        self.scratch = Path(scratch)
        self.shell = ["bash", "--noprofile", "--rcfile", str(self.scratch / "rc"), "-i"]
        self.window = None
        self.frame_top = 0
        self.last_frame = None
        self.rain_verdict = None
        self.scrollback_top = None
        self.start()

    def start(self):
        """Starts the terminal and returns once its shell shows the prompt,
        having taken the fresh frames. Raises Unavailable when it cannot
        start here, CheckFailed when a step of the start fails."""
        for package in self.entry.packages:
            if not debian_package_installed(package):
                raise Unavailable(f"the Debian package {package} is not installed")
        home = self.scratch / "home"
        home.mkdir()
        (self.scratch / "runtime").mkdir(mode=0o700)
        scratch = self.scratch
        (scratch / "rc").write_text(
            "PS1='> '\n"
            "HISTFILE=\n"
            "unset PROMPT_COMMAND\n"
            f"PATH={self.build_dir}:$PATH\n"
            "report() { local status=$?; printf 'status %s\\n' \"$status\"; "
            f"printf '%s\\n' \"$status\" >\"{scratch}/$1.part\" && mv \"{scratch}/$1.part\" \"{scratch}/$1.status\"; }}\n"
            f'cd "{home}"\n'
            f': >"{scratch}/ready"\n'
        )
        self._launch()
        deadline = time.monotonic() + 30
        tries = 1
        while not self._window_up():
            if self.terminal_ended():
                said = self.said(1)
                # The display can refuse a connection for a moment while
                # another virtual display starts beside it, so a terminal
                # that could not open it gets a second try (Qt says so
                # lines above its last).
                if tries == 1 and re.search(r"(open|connect to) display", self.said(10), re.I):
                    tries = 2
                    print(f"{self.name} could not open the display; starting it again: {said}")
                    self._launch()
                    continue
                raise Unavailable(f"it ended before its window came up: {said}")
            if time.monotonic() > deadline:
                raise Unavailable("its window did not come up within 30 seconds")
            time.sleep(0.1)
        self.resize(*START_SIZE)
        self.xdotool("windowfocus", "--sync", self.window)
        self.wait_until(30, "the shell's prompt", self._shell_ready)
        if self.entry.toolbar:
            self.frame_top = judge.toolbar(self.last_frame)
        self.fresh_frames = []
        until = time.monotonic() + 2
        while time.monotonic() < until:
            self.fresh_frames.append(self.frame())
            time.sleep(0.2)

    def _launch(self):
        """Starts the terminal in a PID namespace of its own (so that it and
        everything it starts end together) and a session of its own, as the
        child of the namespace's first process, the reaper; sets
        terminal_pid to its PID."""
        environment = {
            "DISPLAY": self.display,
            "PATH": os.environ["PATH"],
            "HOME": f"{self.scratch}/home",
            "XDG_CONFIG_HOME": f"{self.scratch}/home/.config",
            "XDG_RUNTIME_DIR": f"{self.scratch}/runtime",
            "XDG_CACHE_HOME": f"{self.scratch}/home/.cache",
            "XDG_DATA_HOME": f"{self.scratch}/home/.local/share",
            "LANG": "C.UTF-8",
            "SHELL": "/bin/bash",
            "USER": os.environ.get("USER", "root"),
            "NO_AT_BRIDGE": "1",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.scratch}/no-bus",
        }
        command = self.entry.command(self)
        with open(self.scratch / "terminal.log", "wb") as log:
            self.process = subprocess.Popen(
                ["unshare", "--pid", "--fork", "--kill-child", "/usr/bin/python3", str(REAPER),
                 str(self.scratch / "ended")] + command,
                env=environment,
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=log,
                start_new_session=True,
            )
        self.terminal_pid = None
        deadline = time.monotonic() + 10
        while self.terminal_pid is None and self.process.poll() is None and time.monotonic() < deadline:
            for reaper in _children(self.process.pid):
                self.terminal_pid = next(iter(_children(reaper)), None)
            time.sleep(0.01)

    def terminal_ended(self):
        """Whether the terminal itself has ended (or never started)."""
        if self.process.poll() is not None or self.terminal_pid is None:
            return True
        stat = _stat(self.terminal_pid)
        return stat is None or stat[1] in "ZX"

    def end(self):
        """Ends the terminal and every process of its namespace: they all end
        with the namespace's first process, the reaper."""
        if self.process is None:
            return
        if self.process.poll() is None:
            for child in _children(self.process.pid):
                try:
                    os.kill(child, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def said(self, lines=20):
        """The last lines the terminal wrote to its output."""
        try:
            text = (self.scratch / "terminal.log").read_text(errors="replace")
        except OSError:
            return ""
        return "\n".join(text.strip().splitlines()[-lines:])

    def glyphfalls(self):
        """The PID and process state (R, S, T for stopped...) of each
        glyphfall running in the terminal's namespace, also once the
        terminal has ended. One that has ended counts no more, even while
        its parent has yet to collect its status (a zombie, Z)."""
        found, pending = [], [self.process.pid]
        while pending:
            pid = pending.pop()
            pending += _children(pid)
            stat = _stat(pid)
            if stat and stat[0] == "glyphfall" and stat[1] not in "ZX":
                found.append((pid, stat[1]))
        return found

    def glyphfall_states(self):
        """The process state of each glyphfall running in the terminal."""
        return [state for _, state in self.glyphfalls()]

    def glyphfall_pid(self):
        """The PID of the one glyphfall that runs in the terminal, once there
        is one; fails the check when there are more."""
        found = self.wait_until(10, "glyphfall to start", self.glyphfalls)
        if len(found) > 1:
            raise CheckFailed(f"more than one glyphfall runs: {found}")
        return found[0][0]

    def namespace_pid(self, pid):
        """The PID that process pid has in the terminal's namespace."""
        inside = _namespace_pid(pid)
        if inside is None:
            raise CheckFailed(f"process {pid} has ended")
        return inside

    def ended_status(self, pid):
        """The exit status the reaper collected for the process whose PID in
        the terminal's namespace is pid, or None where another process (its
        shell) collected it."""
        for line in (self.scratch / "ended").read_text().splitlines():
            ended, status = line.split()
            if int(ended) == pid:
                return int(status)
        return None

    # ---- acting

    def run(self, *command):
        """Runs command to its end and returns its output; fails the check at
        once, with what it said, when it fails."""
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode:
            raise CheckFailed(f"{' '.join(command)} failed with status {result.returncode}: {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *arguments):
        return self.run("xdotool", *[str(argument) for argument in arguments])

    def key(self, *keys):
        self.xdotool("key", *keys)

    def type_line(self, text):
        """Types text and Return into the focused window."""
        self.xdotool("type", "--delay", "40", text)
        self.key("Return")

    def resize(self, width, height):
        """Gives the window that size in pixels, give or take the rounding to
        whole cells of some terminals."""
        self.xdotool("windowsize", self.window, width, height)
        self.wait_until(10, f"the window to take the size {width}x{height}", lambda: self._sized(width, height))

    def _sized(self, width, height):
        result = subprocess.run(["xdotool", "getwindowgeometry", self.window], capture_output=True, text=True)
        found = re.search(r"Geometry: (\d+)x(\d+)", result.stdout)
        return bool(found) and abs(int(found[1]) - width) < 32 and abs(int(found[2]) - height) < 32

    def _window_up(self):
        """Whether the window is mapped; sets window to its id. The terminal
        is found by its title, or else by its PID in its namespace (konsole
        takes no title)."""
        for search in (["--name", f"^{self.title}$"], ["--pid", str(_namespace_pid(self.terminal_pid))]):
            result = subprocess.run(
                ["xdotool", "search", "--onlyvisible", *search], capture_output=True, text=True
            )
            ids = result.stdout.split()
            if ids:
                self.window = ids[0]
                return True
        return False

    def multiplexer(self, *arguments):
        """Runs a command of the multiplexer's own against its session."""
        if self.entry.multiplexer == "screen":
            return self.run(
                "env", f"SCREENDIR={self.scratch}/screens", "screen", "-S", self.title, "-X", *arguments
            )
        return self.run("tmux", "-S", str(self.scratch / "tmux.socket"), *arguments)

    # ---- looking

    def frame(self):
        """A screenshot of the window, less the toolbar rows at its top."""
        result = subprocess.run(
            ["import", "-silent", "-window", self.window, "-depth", "8", "ppm:-"], capture_output=True
        )
        if result.returncode:
            raise CheckFailed(f"cannot take a screenshot of the window: {result.stderr.decode().strip()}")
        self.frame_number += 1
        if self.frames:
            (self.frames / f"{self.frame_number}.ppm").write_bytes(result.stdout)
        pixels = judge.parse_ppm(result.stdout)[self.frame_top :]
        self.last_frame = pixels
        return pixels

    def wait_until(self, seconds, what, condition, window=True):
        """Returns what condition() returns once it is true (a frame or a
        tuple counts as true, None as false), trying it again and again;
        fails the check, naming what, when seconds pass first or when the
        terminal ends (unless window is false: it was closed on purpose). A
        condition may set last_faults to tell what it saw."""
        deadline = time.monotonic() + seconds
        self.last_faults = ""
        while True:
            value = condition()
            if value is not None and (value if isinstance(value, (bool, int, str, list)) else True):
                return value
            if window and self.terminal_ended():
                raise CheckFailed(f"the terminal ended while waiting for {what}")
            if time.monotonic() > deadline:
                seen = f" ({self.last_faults})" if self.last_faults else ""
                raise CheckFailed(f"gave up waiting for {what} after {seconds} seconds{seen}")
            time.sleep(0.1)

    def _judged(self, verdict):
        """The verdict's truth, keeping its faults for wait_until."""
        self.last_faults = str(verdict)
        return bool(verdict)

    def _shell_ready(self):
        """Whether the shell has read its start-up file and drawn its prompt."""
        if not (self.scratch / "ready").exists():
            return False
        pixels = self.frame()
        return bool(judge.idle(pixels, [pixels])["lines"])

    def raining(self):
        """The frame when the window shows glyphfall raining."""
        pixels = self.frame()
        verdict = judge.rain(pixels)
        if self._judged(verdict):
            self.rain_verdict = verdict
            return pixels
        return None

    def wait_for_rain(self):
        return self.wait_until(20, "the rain", self.raining)

    def wait_for_filled(self, what):
        """Waits until the frames taken from now on cover the whole window with
        rain."""
        coverage = judge.Coverage()
        self.wait_until(20, what, lambda: self._judged(coverage.add(self.frame())))

    def settled(self):
        """The frame when the window looks as it did a moment before: what the
        terminal was drawing is done."""
        previous = self.frame()
        time.sleep(0.3)
        pixels = self.frame()
        return pixels if judge.same([previous, pixels]) else None

    def at_rest(self, counts):
        """The frame and its verdict when the window shows the shell's prompt
        with a number of lines of text in counts, the last of them the
        prompt, so that the shell's output is all drawn."""
        pixels = self.frame()
        verdict = judge.idle(pixels, self.fresh_frames)
        self.last_faults = "; ".join(
            [f"lines seen, rows:columns in pixels: {judge.describe_lines(verdict['lines'])}"] + verdict.faults
        )
        return (pixels, verdict) if len(verdict["lines"]) in counts else None

    def glyphfall_gone(self):
        """Whether no glyphfall runs in the terminal any more."""
        states = self.glyphfall_states()
        self.last_faults = f"the states of glyphfall's processes: {states}"
        return not states

    def stopped_in_background(self):
        """Whether glyphfall is stopped, the window showing the shell on its
        default background meanwhile, with no rain."""
        if not self._judged(judge.idle(self.frame(), self.fresh_frames)):
            return False
        states = self.glyphfall_states()
        self.last_faults = f"the states of glyphfall's processes: {states}"
        return states == ["T"]

    def signal(self, pid, *numbers):
        """Sends process pid the signals numbers, one after the other, from
        outside the terminal, as a debugger or a process manager would."""
        for number in numbers:
            os.kill(pid, number)

    def shell_holds(self, pid):
        """The frame, once glyphfall, process pid, is stopped and the shell
        has taken the terminal's foreground back from it and drawn its
        prompt, the window settled."""
        fields = _stat_fields(pid)
        self.last_faults = f"glyphfall's /proc stat: {fields and ' '.join(fields[:7])}"
        # The terminal's foreground group differs from glyphfall's own.
        if not fields or fields[1] != "T" or fields[3] == fields[6]:
            return None
        return self.settled()

    def draws_nothing(self, before, what):
        """After what was done to glyphfall, whose window showed the frame
        before (None: what it shows once settled): the window goes on
        showing it but for the cursor while glyphfall is stopped or ended,
        for two seconds."""

        def stopped():
            pixels = self.frame() if before is not None else self.settled()
            verdict = judge.still(before if before is not None else pixels, pixels) if pixels is not None else None
            states = self.glyphfall_states()
            self.last_faults = f"the states of glyphfall's processes: {states}"
            if verdict is None:
                self.last_faults += "; the window does not settle"
            elif not verdict:
                self.last_faults += f"; {verdict}"
            return pixels if verdict and states in ([], ["T"]) else None

        settled = self.wait_until(10, f"glyphfall to draw nothing and stop or end {what}", stopped)
        until = time.monotonic() + 2
        while time.monotonic() < until:
            verdict = judge.still(settled, self.frame())
            states = self.glyphfall_states()
            if not verdict:
                raise CheckFailed(f"glyphfall draws {what}: {verdict}")
            if states not in ([], ["T"]):
                raise CheckFailed(f"glyphfall runs again {what}: the states of its processes: {states}")
            time.sleep(0.1)

    def starts_afresh(self, what):
        """Waits, right after what brought glyphfall back to the foreground,
        until a frame shows its screen erased and the rain falling from the
        top again, before it reaches the bottom quarter of the window: what
        was on the screen before (the shell's text among it) is gone."""

        def fresh():
            return self._judged(judge.rain_from_the_top(self.frame()))

        self.wait_until(5, f"glyphfall to start afresh after {what}", fresh)

    def close_window(self):
        """Closes the window as a window manager does by force (as xkill
        does): the X server drops the terminal's connection, and the
        terminal ends, hanging up its terminal device."""
        self.xdotool("windowkill", self.window)
        self.wait_until(10, "the terminal to end once its window was closed", self.terminal_ended, window=False)

    def end_multiplexer(self):
        """Ends the session of screen or tmux from outside, as its last window
        is closed, which hangs up the terminal device of its window."""
        if self.entry.multiplexer == "screen":
            self.multiplexer("quit")
        else:
            self.multiplexer("kill-session")

    def reported(self, step):
        """The status the shell reported for `report step`, once it has."""
        path = self.scratch / f"{step}.status"
        return path.read_text().strip() if path.exists() and path.stat().st_size else None

    def cursor_visible(self, idle_frame):
        """Whether the cursor shows at the resting prompt: once a space is
        typed, a frame differs from the one before it, as the cursor moves
        (or blinks: the frames span more than a blinking cursor's period). A
        hidden cursor leaves every frame the same, since the space is drawn
        on the background."""
        frames = [idle_frame]
        self.key("space")
        deadline = time.monotonic() + 3
        shown = False
        while time.monotonic() < deadline and not shown:
            frames.append(self.frame())
            shown = not judge.same(frames)
            time.sleep(0.1)
        self.key("BackSpace")
        return shown

    def at_prompt(self, step, status, counts, farewell):
        """After `report step` is typed: the shell reports status, and the
        resting window shows a number of lines of text in counts on the
        default background in the default colours, the first of them the
        farewell when farewell is true, and the cursor. Returns the frame."""
        reported = self.wait_until(20, f"the shell to run `report {step}`", lambda: self.reported(step))
        if reported != str(status):
            raise CheckFailed(f"the shell reports status {reported}, not {status}")
        wanted = " or ".join(str(count) for count in counts)
        pixels, verdict = self.wait_until(20, f"{wanted} lines of text", lambda: self.at_rest(counts))
        if not verdict:
            raise CheckFailed(f"at the prompt: {verdict}")
        lines = verdict["lines"]
        if farewell:
            # The farewell has 16 to 37 glyphs, the shell's "status 0" eight.
            first = lines[0][3] - lines[0][2]
            output = lines[-2][3] - lines[-2][2]
            if not output * 14 <= first * 8 <= output * 40:
                raise CheckFailed(f'the first line is not the farewell ({first}px wide, "status 0" {output}px)')
        if not self.cursor_visible(pixels):
            raise CheckFailed("the cursor does not show at the prompt")
        self.multiplexer_reports(status, farewell)
        return pixels

    def multiplexer_reports(self, status, farewell):
        """What screen or tmux itself shows at the prompt: the farewell as the
        first line when farewell is true, the output "status STATUS", and
        for tmux the cursor and no colour set."""
        if self.entry.multiplexer == "screen":
            text = self.hardcopy()
        elif self.entry.multiplexer == "tmux":
            text = self.multiplexer("capture-pane", "-p", "-e")
            if "\x1b[" in text:
                raise CheckFailed("tmux shows colours or attributes set at the prompt")
            if self.multiplexer("display", "-p", "#{cursor_flag}").strip() != "1":
                raise CheckFailed("tmux reports the cursor hidden")
        else:
            return
        if f"status {status}" not in text.splitlines():
            raise CheckFailed(f'{self.name} does not show the output "status {status}"')
        if farewell:
            first = text.splitlines()[0].rstrip() if text else ""
            if first not in self.farewells:
                raise CheckFailed(f"{self.name}'s first line is not a farewell: {first}")

    def hardcopy(self, *options):
        """What GNU screen writes of its window (with -h, of its scrollback too)."""
        path = self.scratch / "hardcopy"
        path.unlink(missing_ok=True)
        self.multiplexer("hardcopy", *options, str(path))
        self.wait_until(10, "screen's hardcopy", lambda: path.exists() and path.stat().st_size)
        return path.read_text(errors="replace")

    # ---- scrolling back

    def scroll(self, up):
        """Scrolls the window back to the top of its scrollback (up), or down
        to the prompt again, as a user would: the multiplexers in their copy
        mode, the emulators with the mouse wheel, the pointer over the
        window. The wheel turns a hundred notches, more than the scrollback
        holds, and an emulator drops a notch that has nothing left to
        scroll, since the shell has not asked for the mouse (kitty and
        konsole would pass a Shift+Page Up past the top on to the shell as
        typed text)."""
        if self.entry.multiplexer == "screen":
            self.key(*(["ctrl+a", "bracketleft", "g"] if up else ["Escape"]))
        elif self.entry.multiplexer == "tmux":
            # Prefix and Page Up enter copy mode; forty pages reach the top.
            self.xdotool(*(["key", "--delay", "20", "ctrl+b"] + ["Prior"] * 40 if up else ["key", "q"]))
        else:
            self.xdotool("mousemove", "--window", self.window, 100, 100)
            self.xdotool("click", "--repeat", 100, "--delay", 10, 4 if up else 5)

    def forget_multiplexer_history(self):
        """Empties the scrollback of screen or tmux, which holds the screens
        that glyphfall and `clear` erased so far, so that its top is what the
        shell writes next, as `clear` makes it in the emulators (konsole
        keeps a frame of the rain in its scrollback through glyphfall's full
        reset at Ctrl-C)."""
        if self.entry.multiplexer == "screen":
            self.multiplexer("scrollback", "0")
            self.multiplexer("scrollback", "1024")
        elif self.entry.multiplexer == "tmux":
            self.multiplexer("clear-history")

    def write_scrollback(self):
        """Writes scrollback, the output of `seq 1 200` after `clear`, before
        glyphfall runs; returns the window scrolled back to its top, and
        scrolls down to the prompt again. Returns None where the terminal
        keeps no scrollback."""
        self.type_line("clear; report clear")
        self.wait_until(20, "the shell to run `clear`", lambda: self.reported("clear"))
        self.wait_until(10, "the window to clear", self.settled)
        self.forget_multiplexer_history()
        self.type_line("seq 1 200; report seq")
        self.wait_until(20, "the shell to run `seq 1 200`", lambda: self.reported("seq"))
        bottom = self.wait_until(10, "the output of seq to be drawn", self.settled)
        if not self.entry.scrollback:
            return None
        self.scroll(up=True)

        def scrolled_away():
            pixels = self.settled()
            return pixels if pixels is not None and not judge.same([bottom, pixels]) else None

        top = self.wait_until(10, "the window to scroll back over the output of seq", scrolled_away)
        self.scroll(up=False)

        # konsole redraws, once scrolled back where it was, rows that still
        # held slivers of the rain in the margin.
        def back():
            return judge.alike([bottom, self.frame()])

        self.wait_until(10, "the window to scroll down to the prompt again", back)
        return top

    def scrollback_kept(self, top):
        """After Ctrl-Z: the window scrolled back to the top of its scrollback
        shows top, what it showed before glyphfall ran; then it scrolls down
        to the prompt again. The scrollback of screen and tmux holds the
        output of seq as well."""
        self.scroll(up=True)

        def shown():
            pixels = self.frame()
            return pixels if self._judged(judge.scrolled(pixels, top)) else None

        self.sheet["scrollback"] = self.wait_until(10, "the scrollback written before glyphfall", shown)
        self.scroll(up=False)
        self.wait_until(10, "the window to scroll down to the prompt again", lambda: self.at_rest([4]))
        if self.entry.multiplexer == "screen":
            history = self.hardcopy("-h")
        elif self.entry.multiplexer == "tmux":
            history = self.multiplexer("capture-pane", "-p", "-S", "-")
        else:
            return
        if "150" not in history.splitlines():
            raise CheckFailed(f"{self.name}'s own scrollback lacks the output of seq")

    def text_kept(self, before):
        """The frame once the window has settled with the text of before
        unchanged above its prompt, and only the shell's lines below it,
        where `kill %1` was typed, all on the default background."""
        pixels = self.settled()
        if pixels is None:
            return None
        kept = judge.kept(before, pixels)
        if not self._judged(kept):
            return None
        return pixels if self._judged(judge.idle(pixels, self.fresh_frames)) else None


def clear_folder(folder):
    """Empties folder, making it where it is missing."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
