"""The first process of a terminal's PID namespace: starts the terminal and
collects every process of the namespace that ends while it runs, the
terminal's own orphans among them, writing "PID STATUS" for each to a log
(PID as the namespace numbers it, STATUS as the shell tells it: the exit
status, or 128 and the signal's number). It ends once nothing of the
namespace is left, so that what the terminal started can outlive its window.
  python3 tests/terminals/reaper.py LOG COMMAND [ARGUMENT...]
"""

import os
import sys


def main(log, command):
    os.posix_spawnp(command[0], command, os.environ)
    with open(log, "a", buffering=1) as file:
        while True:
            try:
                pid, status = os.wait()
            except ChildProcessError:
                return
            code = os.waitstatus_to_exitcode(status)
            file.write(f"{pid} {code if code >= 0 else 128 - code}\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
