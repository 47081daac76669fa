"""The terminals glyphfall is tried in: how each starts, the Debian packages
it needs, what it is known to do, and which are the default ones, which a
plain check must start. Adding a terminal to the matrix takes an entry
here and nothing else. Run as a program, for the scripts, it prints the
Debian packages of the terminals it is given (all by default); with
--names the name of every terminal, with --default those of the default
ones, on one line; it fails on a name it does not know.
  python3 tests/terminals/table.py [--names | --default | TERMINAL...]
"""

import shutil
import sys
from dataclasses import dataclass

FONT = "DejaVu Sans Mono"
# The terminals' own colours where they can be set: a default background
# that is not the rain's black, and a grey text that is neither of
# glyphfall's whites, so that leftovers of the rain stand out.
BACKGROUND = "#203048"
FOREGROUND = "#b4b4b4"


@dataclass(frozen=True)
class Terminal:
    """One terminal. command(launch) gives the command line that starts it
    with launch.shell in it, titled launch.title (launch also has scratch,
    its scratch folder, and name). bright_bold: it draws bold in the bright
    colour, so the trails show two greens and the heads white (otherwise one
    green and grey heads). multiplexer: "screen" or "tmux" for those, run
    inside xterm. scrollback: it keeps one to scroll back over. toolbar: its
    window shows rows above the terminal's own area. default: one of the
    few, quick to start, that a plain check runs, and that must start
    there."""

    name: str
    packages: tuple
    command: object
    bright_bold: bool = True
    multiplexer: str = None
    scrollback: bool = True
    toolbar: bool = False
    default: bool = False


def xterm(launch):
    return ["xterm", "-title", launch.title, "-fa", FONT, "-fs", "10", "-bg", BACKGROUND, "-fg", FOREGROUND, "+sb", "-e"]


def st(launch):
    """st, by the name its Debian package gives it: stterm in Debian 12 and
    13, st in stterm 0.9.3-2 (Debian testing)."""
    program = "stterm" if shutil.which("stterm") else "st"
    return [program, "-t", launch.title, "-f", f"{FONT}:size=10", "-e"] + launch.shell


def screen(launch):
    """GNU screen; with `defbce on` for screen-bce."""
    rc = launch.scratch / "screenrc"
    rc.write_text("startup_message off\n" + ("defbce on\n" if launch.name == "screen-bce" else ""))
    screens = launch.scratch / "screens"
    screens.mkdir(mode=0o700, exist_ok=True)
    return xterm(launch) + ["env", f"SCREENDIR={screens}", "screen", "-c", str(rc), "-S", launch.title] + launch.shell


def tmux(launch):
    conf = launch.scratch / "tmux.conf"
    conf.write_text("set -g status off\n")
    return xterm(launch) + ["tmux", "-S", str(launch.scratch / "tmux.socket"), "-f", str(conf), "new-session"] + launch.shell


TERMINALS = [
    Terminal("xterm", ("xterm",), lambda launch: xterm(launch) + launch.shell, default=True),
    Terminal(
        "st",
        ("stterm",),
        st,
        scrollback=False,
        default=True,
    ),
    Terminal(
        "urxvt",
        ("rxvt-unicode",),
        lambda launch: ["urxvt", "-title", launch.title, "-fn", f"xft:{FONT}:size=10", "-bg", BACKGROUND,
                        "-fg", FOREGROUND, "+sb", "-e"] + launch.shell,
    ),
    Terminal(
        "mlterm",
        ("mlterm",),
        lambda launch: ["mlterm", f"--title={launch.title}", "--aa=true", f"--bg={BACKGROUND}",
                        f"--fg={FOREGROUND}", "--sbmod=none", "-e"] + launch.shell,
    ),
    Terminal(
        "xfce4-terminal",
        ("xfce4-terminal",),
        lambda launch: ["xfce4-terminal", "--disable-server", f"--title={launch.title}", f"--font={FONT} 10",
                        f"--color-bg={BACKGROUND}", f"--color-text={FOREGROUND}", "--hide-menubar",
                        "--hide-toolbar", "--hide-scrollbar", "--hide-borders", "-x"] + launch.shell,
    ),
    # konsole takes no title nor colours from its command line, and keeps
    # its toolbars whatever its options say.
    Terminal(
        "konsole",
        ("konsole",),
        lambda launch: ["konsole", "--nofork", "--hide-menubar", "--hide-tabbar", "-p", "ScrollBarPosition=2",
                        "-p", f"Font={FONT},10", "-e"] + launch.shell,
        toolbar=True,
    ),
    Terminal(
        "kitty",
        ("kitty", "libgl1-mesa-dri"),
        lambda launch: ["kitty", "--title", launch.title, "-o", f"font_family={FONT}", "-o", "font_size=10",
                        "-o", f"background={BACKGROUND}", "-o", f"foreground={FOREGROUND}",
                        "-o", "shell_integration=disabled", "-o", "confirm_os_window_close=0",
                        "-o", "enable_audio_bell=no"] + launch.shell,
        bright_bold=False,
    ),
    Terminal(
        "alacritty",
        ("alacritty", "libgl1-mesa-dri"),
        lambda launch: ["alacritty", "--title", launch.title, "-o", f"font.normal.family={FONT}",
                        "-o", "font.size=10", "-o", f"colors.primary.background='{BACKGROUND}'",
                        "-o", f"colors.primary.foreground='{FOREGROUND}'", "-e"] + launch.shell,
        bright_bold=False,
    ),
    Terminal("screen", ("screen", "xterm"), screen, multiplexer="screen", default=True),
    Terminal("screen-bce", ("screen", "xterm"), screen, multiplexer="screen", default=True),
    Terminal("tmux", ("tmux", "xterm"), tmux, multiplexer="tmux", default=True),
]
BY_NAME = {terminal.name: terminal for terminal in TERMINALS}


def main(names):
    if names == ["--names"]:
        print(" ".join(BY_NAME))
        return
    if names == ["--default"]:
        print(" ".join(name for name, terminal in BY_NAME.items() if terminal.default))
        return
    unknown = [name for name in names if name not in BY_NAME]
    if unknown:
        sys.exit(f"unknown terminals: {' '.join(unknown)}; terminals: {' '.join(BY_NAME)}")
    packages = []
    for name in names or BY_NAME:
        packages += [package for package in BY_NAME[name].packages if package not in packages]
    print(" ".join(packages))


if __name__ == "__main__":
    main(sys.argv[1:])
