"""A virtual X display of the caller's own: an Xvfb in a process group of
its own, which picks a free display number and writes it back (-displayfd),
and is ended with its group on every way out.
  python3 scripts/lib/virtual_display.py COMMAND [ARGUMENT...]
runs COMMAND on a fresh display (DISPLAY and GLYPHFALL_VIRTUAL_DISPLAY set to
it) and exits with COMMAND's status.
"""

import os
import select
import signal
import subprocess
import sys
import tempfile
import time

SCREEN = "1024x768x24"


class VirtualDisplay:
    """Starts Xvfb on entering, sets display to its name (":N"), and ends it
    and whatever it started on leaving. Raises RuntimeError, with what Xvfb
    said, when it does not come up within timeout seconds."""

    def __init__(self, timeout=30):
        self.timeout = timeout
        self.display = None
        self.server = None

    def __enter__(self):
        reader, writer = os.pipe()
        self.log = tempfile.TemporaryFile()
        try:
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(writer), "-screen", "0", SCREEN, "-nolisten", "tcp"],
                pass_fds=[writer],
                stdin=subprocess.DEVNULL,
                stdout=self.log,
                stderr=self.log,
                start_new_session=True,
            )
        finally:
            os.close(writer)
        try:
            number = self._read_number(reader)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        finally:
            os.close(reader)
        self.display = f":{number}"
        return self

    def _read_number(self, reader):
        """Xvfb writes the display's number once it takes connections."""
        text = b""
        deadline = time.monotonic() + self.timeout
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([reader], [], [], left)[0]:
                raise RuntimeError(f"Xvfb did not come up within {self.timeout} seconds{self._said()}")
            chunk = os.read(reader, 64)
            if not chunk:
                raise RuntimeError(f"Xvfb ended before it came up{self._said()}")
            text += chunk
        return int(text)

    def _said(self):
        self.log.seek(0)
        said = self.log.read().decode(errors="replace").strip()
        return f"; it said:\n{said}" if said else ""

    def __exit__(self, *_):
        if self.server and self.server.poll() is None:
            try:
                os.killpg(self.server.pid, signal.SIGTERM)
                self.server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.server.pid, signal.SIGKILL)
                self.server.wait()
            except ProcessLookupError:
                pass
        self.log.close()
        return False


def main(command):
    """Runs command on a fresh display; returns its exit status, as a shell
    gives it (128 and the signal's number when a signal ended it)."""
    with VirtualDisplay() as display:
        environment = dict(os.environ, DISPLAY=display.display, GLYPHFALL_VIRTUAL_DISPLAY=display.display)
        environment.pop("XAUTHORITY", None)
        child = subprocess.Popen(command, env=environment)

        # The command shares the terminal's process group, so Ctrl-C reaches
        # it directly; a hangup or a kill sent to this process is passed on.
        def forward(number, _):
            if number != signal.SIGINT:
                child.send_signal(number)

        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, forward)
        status = child.wait()
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
