"""glyphfall raining on the FreeBSD guest's serial console itself, driven
from the job-control shell there as a user at that console would: Ctrl-Z and
`fg`, `kill -TERM` and a resize with `stty` from a shell on the guest's
second serial line, each of which must be answered while the line takes the
rain more slowly than glyphfall makes it.

scripts/freebsd runs it once the guest's own tests are done, with the boot
CD it made, a results disk whose settings say "mode console" (see
scripts/freebsd-guest/rc), and its accelerator and time scale:

    GLYPHFALL_FREEBSD_CD=ISO GLYPHFALL_FREEBSD_DISK=DISK
    GLYPHFALL_FREEBSD_ACCELERATOR=tcg|kvm GLYPHFALL_FREEBSD_FOLDER=FOLDER
    GLYPHFALL_TEST_TIME_SCALE=N python3 -m pytest tests/freebsd/test_console.py

The console is a socket that this suite reads at 11,520 bytes a second, as
a line at 115,200 baud carries them: a tick of rain at 24x80 is about 1 KB,
so each tick's write waits on the line. The second line is read at once.
Each step waits for a state that a line shows (a prompt, the shell's
notice of a stopped job, the rain's bytes, an exit status), for at most
STATE_LIMIT, the one limit of the suite. What each line carried is logged
in FOLDER/line0.log and line1.log.
"""

import os
import re
import socket
import subprocess
import threading
import time

import pytest

# How many times longer than on this machine the emulated one may take to
# reach a state; scripts/freebsd sets it for the accelerator it boots with.
TIME_SCALE = int(os.environ.get("GLYPHFALL_TEST_TIME_SCALE", "1"))
# The limit of every wait for a state. At scale 1 it is about five times
# what a correct glyphfall needs to answer on the slow line: its output
# queued in the guest's terminal (up to a fifth of a second of the line's
# speed in FreeBSD, but in blocks) drains first, then a tick.
STATE_LIMIT = 10.0 * TIME_SCALE
# The console's speed in bytes a second: 115,200 baud, ten bits a byte.
CONSOLE_RATE = 11520

# Each shell's prompt, which the guest's rc sets to name its line.
PROMPT = {0: b"glyphfall-guest:ttyu0$ ", 1: b"glyphfall-guest:ttyu1$ "}
# The screen setup that starts each run and each restart: hide the cursor,
# bold green on black, erase the display.
SETUP = b"\033[?25l\033[1;32;40m\033[2J"
# What gives the terminal back on Ctrl-C (default attributes, full reset,
# cursor shown), and on a stop and the ends from outside (default
# attributes, erased display, cursor at home and shown).
EXIT_RESET = b"\033[0m\033c\033[?25h"
GIVE_BACK = b"\033[0m\033[2J\033[H\033[?25h"
# The rain's bytes after a start that show it is raining: about four ticks
# at 24x80.
RAIN = 4096
# How many bytes the console may carry after a key or a signal before its
# answer begins: what the guest holds queued for the line then (its
# terminal's output queue, a few KB at the console's speed setting, the
# UART's and the socket's buffers, the rest of the tick being written) with
# room to spare; about sixteen ticks at 24x80. A glyphfall that leaves the
# signal waiting goes on raining, a KB a tick, and overruns it.
ANSWER = 16384
# A cursor position in the rain.
CURSOR_AT = re.compile(rb"\033\[(\d+);(\d+)H")


class Line:
    """A serial line of the guest, as a socket that qemu connected to: a
    thread reads it, at most rate bytes a second (None: as fast as it
    comes), into data and the log; wait_for() waits on what it read."""

    def __init__(self, connection, rate, log_path):
        self.connection = connection
        self.rate = rate
        self.data = bytearray()
        self.ended = False
        self.changed = threading.Condition()
        self.log = open(log_path, "wb")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        # What the line may carry now, refilled at its rate and never more
        # than a hundredth of a second's worth: an idle line saves nothing
        # up for a burst.
        allowance = 0.0
        before = time.monotonic()
        while True:
            size = 4096
            if self.rate is not None:
                now = time.monotonic()
                allowance = min(allowance + self.rate * (now - before), self.rate / 100)
                before = now
                if allowance < 1:
                    time.sleep(0.002)
                    continue
                size = int(allowance)
            try:
                got = self.connection.recv(size)
            except OSError:
                got = b""
            if self.rate is not None:
                allowance -= len(got)
            with self.changed:
                if not got:
                    self.ended = True
                    self.changed.notify_all()
                    return
                self.data += got
                self.log.write(got)
                self.log.flush()
                self.changed.notify_all()

    def mark(self):
        """Where the next byte read will be, to wait for what comes after."""
        with self.changed:
            return len(self.data)

    def send(self, keys):
        """Types keys on the line."""
        self.connection.sendall(keys)

    def wait_for(self, what, found, since, within=None):
        """Waits until found(the bytes read from since on) gives the place
        just past what it looks for, counted from the line's first byte,
        and returns that place. Fails the test, naming what and the last
        bytes read, when STATE_LIMIT passes or the line closes first; and,
        when within is given, as soon as more than within bytes have come
        since without it: an answer counted in the rain that the line
        carried meanwhile, however fast the emulated machine runs."""
        started = time.monotonic()
        end = started + STATE_LIMIT
        with self.changed:
            while True:
                place = found(bytes(self.data[since:]))
                if place and (within is None or place - since <= within):
                    print(f"{what}: {place - since} bytes, {time.monotonic() - started:.1f} s")
                    return place
                late = within is not None and (place or len(self.data) - since > within)
                left = end - time.monotonic()
                if late or left <= 0 or self.ended:
                    tail = bytes(self.data[max(since, len(self.data) - 300) :])
                    why = f"more than {within} bytes" if late else f"{STATE_LIMIT:.0f} s"
                    pytest.fail(
                        f"gave up waiting for {what} after {why} "
                        f"({len(self.data) - since} bytes since, "
                        f"{time.monotonic() - started:.1f} s): last bytes {tail!r}",
                        pytrace=False,
                    )
                self.changed.wait(left)

    def wait_for_bytes(self, what, pattern, since, within=None):
        """Waits as wait_for() does until pattern appears after since, and
        returns the place just past it."""

        def past(seen):
            at = seen.find(pattern)
            return at >= 0 and since + at + len(pattern)

        return self.wait_for(what, past, since, within)

    def wait_for_prompt(self, since, number):
        """Waits for line number's shell prompt after since."""
        return self.wait_for_bytes(f"the prompt on ttyu{number}", PROMPT[number], since)

    def wait_for_rain(self, what, since, within=None):
        """Waits for a screen setup after since, within bytes when given,
        then for RAIN bytes after it, and returns those bytes."""
        at = self.wait_for_bytes(what, SETUP, since, within)
        end = self.wait_for(f"the rain after {what}", lambda seen: len(seen) >= RAIN and at + RAIN, at)
        with self.changed:
            return bytes(self.data[at:end])

    def close(self):
        self.connection.close()
        self.reader.join()
        self.log.close()


class Guest:
    """The FreeBSD guest booted in the mode console, its two serial lines
    connected to this suite, its shells at their prompts."""

    def __init__(self):
        folder = os.environ["GLYPHFALL_FREEBSD_FOLDER"]
        self.sockets = [os.path.join(folder, f"line{number}.socket") for number in (0, 1)]
        listeners = []
        for path in self.sockets:
            if os.path.exists(path):
                os.unlink(path)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            listener.listen(1)
            listeners.append(listener)
        command = ["qemu-system-x86_64", "-accel", os.environ["GLYPHFALL_FREEBSD_ACCELERATOR"],
                   "-m", "2048", "-smp", "2", "-display", "none", "-monitor", "none", "-no-reboot",
                   "-cdrom", os.environ["GLYPHFALL_FREEBSD_CD"], "-boot", "d", "-drive",
                   f"file={os.environ['GLYPHFALL_FREEBSD_DISK']},format=raw,if=virtio"]
        for number, path in enumerate(self.sockets):
            command += ["-chardev", f"socket,id=line{number},path={path}",
                        "-serial", f"chardev:line{number}"]
        self.qemu_log = open(os.path.join(folder, "qemu-console.log"), "wb")
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.qemu_log,
                                     stderr=subprocess.STDOUT)
        self.lines = []
        for number, listener in enumerate(listeners):
            listener.settimeout(STATE_LIMIT)
            connection, _ = listener.accept()
            listener.close()
            rate = CONSOLE_RATE if number == 0 else None
            self.lines.append(Line(connection, rate, os.path.join(folder, f"line{number}.log")))
        console = self.lines[0]
        # Each stage of the boot is a state to wait for.
        at = console.wait_for_bytes("the kernel's start", b"FreeBSD is a registered trademark", 0)
        at = console.wait_for_bytes("the guest's rc", b"glyphfall-guest: started", at)
        console.wait_for_prompt(at, 0)
        self.lines[1].wait_for_prompt(0, 1)
        # A serial line has no window size until one is set.
        self.command(0, b"stty rows 24 columns 80")

    def command(self, number, text):
        """Types the command text on line number and waits for its prompt
        after it; returns the place just past the prompt."""
        line = self.lines[number]
        since = line.mark()
        line.send(text + b"\r")
        return line.wait_for_prompt(since, number)

    def stop(self):
        """Ends the console's shell, and with it the guest; ends qemu when
        it is still running after STATE_LIMIT."""
        try:
            self.lines[0].send(b"exit\r")
            self.qemu.wait(STATE_LIMIT)
        except (OSError, subprocess.TimeoutExpired):
            self.qemu.kill()
            self.qemu.wait()
        for line in self.lines:
            line.close()
        self.qemu_log.close()
        for path in self.sockets:
            if os.path.exists(path):
                os.unlink(path)


@pytest.fixture(scope="module")
def guest():
    for name in ("GLYPHFALL_FREEBSD_CD", "GLYPHFALL_FREEBSD_DISK",
                 "GLYPHFALL_FREEBSD_ACCELERATOR", "GLYPHFALL_FREEBSD_FOLDER"):
        if name not in os.environ:
            pytest.skip(f"{name} is not set: scripts/freebsd runs this suite")
    booted = Guest()
    yield booted
    booted.stop()


def start_rain(guest):
    """Starts glyphfall on the console and waits for its rain."""
    console = guest.lines[0]
    since = console.mark()
    console.send(b"glyphfall\r")
    console.wait_for_rain("glyphfall's start", since)


def end_with(guest, since, ending, status):
    """Waits for ending, glyphfall's last bytes, within ANSWER bytes after
    since, then for the prompt, and asks the shell for glyphfall's exit
    status, which must be status."""
    console = guest.lines[0]
    at = console.wait_for_bytes("glyphfall's end", ending, since, ANSWER)
    console.wait_for_prompt(at, 0)
    at = console.mark()
    console.send(b"echo ended-$?\r")
    console.wait_for_bytes(f"the exit status {status}", f"ended-{status}\r\n".encode(), at)


def interrupt(guest):
    """Ends glyphfall with Ctrl-C, which must give the terminal back and
    leave status 0."""
    console = guest.lines[0]
    since = console.mark()
    console.send(b"\003")
    end_with(guest, since, EXIT_RESET, 0)


@pytest.fixture
def raining(guest):
    """glyphfall raining on the console at 24x80, started from its shell;
    after the test the console's shell is at its prompt again, at 24x80."""
    start_rain(guest)
    yield guest
    # Whatever the test left running ends, and whatever it left stopped.
    console = guest.lines[0]
    console.send(b"\003")
    guest.command(0, b"stty rows 24 columns 80; kill -KILL %1 2>/dev/null; wait")


@pytest.mark.parametrize("presses", [b"\032", b"\032\032"], ids=["once", "twice-in-a-row"])
def test_ctrl_z_stops_and_fg_starts_afresh(raining, presses):
    console = raining.lines[0]
    for _ in range(3):
        since = console.mark()
        console.send(presses)
        at = console.wait_for_bytes("the shell's notice that the job is suspended", b"Suspended",
                                    since, ANSWER)
        console.wait_for_prompt(at, 0)
        since = console.mark()
        console.send(b"fg\r")
        console.wait_for_rain("the start afresh after fg", since, ANSWER)
    interrupt(raining)


@pytest.mark.parametrize("command", [b"kill -TERM $(pgrep -x glyphfall)",
                                     b"job=$(pgrep -x glyphfall); kill -TERM $job; kill -TERM $job"],
                         ids=["once", "twice-in-a-row"])
def test_kill_term_from_another_shell_ends_it_by_the_signal(raining, command):
    since = raining.lines[0].mark()
    raining.command(1, command)
    end_with(raining, since, GIVE_BACK, 143)


def test_stty_from_another_shell_restarts_at_each_new_size(raining):
    console = raining.lines[0]
    for rows, columns in ((16, 50), (24, 80), (10, 30)):
        since = console.mark()
        raining.command(1, f"stty -f /dev/ttyu0 rows {rows} columns {columns}".encode())
        rain = console.wait_for_rain(f"the restart at {rows}x{columns}", since, ANSWER)
        places = [(int(row), int(column)) for row, column in CURSOR_AT.findall(rain)]
        assert places, "no cursor positions in the rain after the restart"
        outside = [place for place in places if place[0] > rows or place[1] > columns]
        assert not outside, f"drawn outside {rows}x{columns} after the restart: {outside[:5]}"
    interrupt(raining)
