"""Fixtures of the real-terminal tests: one virtual display for the run, and
for each terminal of the table a session that starts it and ends it with
every process it started, whatever happens, and brings it to the state each
check starts from. Also the report of the run, whose rows and docs report.py
makes.
  --terminals=NAME,...  the terminals to try, in the table's order by default
  --must-start          a terminal that cannot start here fails, not skipped
  --docs                write docs/terminals.md and docs/terminals.png
GLYPHFALL_BUILD_DIR names the build of glyphfall to try (build/terminals by
default); GLYPHFALL_TERMINALS_FRAMES=FOLDER keeps the last terminal's
screenshots in FOLDER/frames and those of the contact sheet in FOLDER/sheet.
"""

import os
import signal
import tempfile
from pathlib import Path

import pytest

import judge
import report
import session
import table
import test_terminals
from virtual_display import VirtualDisplay

ROOT = Path(__file__).resolve().parents[2]

RUN = pytest.StashKey()


def pytest_addoption(parser):
    group = parser.getgroup("terminals", "glyphfall in real terminals")
    group.addoption("--terminals", default=",".join(table.BY_NAME), help="the terminals to try, comma-separated")
    group.addoption("--must-start", action="store_true", help="a terminal that cannot start fails")
    group.addoption("--docs", action="store_true", help="write docs/terminals.md and docs/terminals.png")


def pytest_configure(config):
    names = [name for name in config.getoption("--terminals").split(",") if name]
    unknown = [name for name in names if name not in table.BY_NAME]
    if unknown:
        raise pytest.UsageError(f"unknown terminals {unknown}; terminals: {' '.join(table.BY_NAME)}")
    if config.getoption("--docs") and (names != list(table.BY_NAME) or config.getoption("keyword")):
        raise pytest.UsageError("--docs needs every terminal, in the usual order, and every check")
    config.stash[RUN] = {"names": names, "sessions": {}}
    # A hangup or a kill ends the run as Ctrl-C does, through the fixtures'
    # teardown, which ends the terminals and the display.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupt)


def interrupt(number, _):
    raise KeyboardInterrupt(f"ended by {signal.Signals(number).name}")


def pytest_generate_tests(metafunc):
    if "terminal" in metafunc.fixturenames:
        names = metafunc.config.stash[RUN]["names"]
        metafunc.parametrize("terminal", names, indirect=True, scope="module")


@pytest.fixture(scope="session")
def display():
    """The virtual display's name, also set as DISPLAY for the tools the tests
    run (xdotool, import)."""
    with VirtualDisplay() as virtual, pytest.MonkeyPatch.context() as patch:
        patch.setenv("DISPLAY", virtual.display)
        patch.delenv("XAUTHORITY", raising=False)
        yield virtual.display


@pytest.fixture(scope="session")
def scratch():
    with tempfile.TemporaryDirectory(prefix="glyphfall-terminals.") as folder:
        yield Path(folder)


@pytest.fixture(scope="session")
def build_dir():
    folder = Path(os.environ.get("GLYPHFALL_BUILD_DIR", ROOT / "build/terminals"))
    if not (folder / "glyphfall").is_file():
        pytest.fail(f"no glyphfall in {folder}: scripts/terminals builds it", pytrace=False)
    return folder


@pytest.fixture(scope="module")
def terminal(request, display, scratch, build_dir):
    """The terminal named by the test's parameter, started at its prompt.
    One that cannot start here is skipped (with --must-start it fails)."""
    entry = table.BY_NAME[request.param]
    kept = os.environ.get("GLYPHFALL_TERMINALS_FRAMES")
    frames = Path(kept) / "frames" if kept else None
    if frames:
        session.clear_folder(frames)
    folder = scratch / entry.name
    folder.mkdir()
    lines = session.farewells(ROOT / "src/farewells.txt")
    current = session.Session(entry, display, build_dir, folder, frames, lines)
    request.config.stash[RUN]["sessions"][entry.name] = current
    try:
        started(request, current, current.start)
        yield current
    finally:
        current.end()
        if kept:
            keep_sheet(current, Path(kept) / "sheet")


def started(request, current, start):
    """Starts the terminal current by start() and notes that it is at its
    prompt; skips the test when the terminal cannot start here (fails it
    with --must-start), fails it when a step of the start fails."""
    try:
        start()
    except session.Unavailable as error:
        current.results["result"] = f"SKIPPED: {error}"
        if request.config.getoption("--must-start"):
            current.failed = current.failed or "start"
            pytest.fail(f"{current.name} must run here, but cannot start: {error}", pytrace=False)
        pytest.skip(f"{current.name} cannot start here: {error}")
    except session.CheckFailed as error:
        current.failed = current.failed or "start"
        current.results["result"] = f"FAILED: {current.failed}"
        pytest.fail(failure(current, "start", error), pytrace=False)
    current.state = "prompt"


def keep_sheet(current, folder):
    folder.mkdir(parents=True, exist_ok=True)
    for kind, pixels in current.sheet.items():
        (folder / f"{current.name}-{kind}.ppm").write_bytes(judge.ppm(pixels))


@pytest.fixture(autouse=True)
def from_its_state(request, scratch):
    """Brings the terminal to the state the check starts from (its starts
    mark): where the check before it in test_terminals.py left it, when that
    check passed; otherwise a fresh terminal at its prompt, taken on by the
    steps of test_terminals.SETUPS. So a check runs by itself (pytest -k),
    and after another that failed."""
    if "terminal" not in request.fixturenames:
        return
    current = request.getfixturevalue("terminal")
    wanted = request.node.get_closest_marker("starts").args[0]
    if current.state == wanted:
        return
    if current.state != "prompt":
        folder = Path(tempfile.mkdtemp(prefix=f"{current.name}-", dir=scratch))
        started(request, current, lambda: current.restart(folder))
    if wanted != "prompt":
        try:
            test_terminals.SETUPS[wanted](current)
        except session.CheckFailed as error:
            current.state = None
            pytest.fail(failure(current, f"bringing it to the state {wanted}", error), pytrace=False)
        current.state = wanted


def failure(current, check, error):
    """The message of a failed check, with what the terminal said."""
    message = f"{current.name}: {check}: {error}"
    said = current.said()
    return f"{message}\n{current.name} said:\n{said}" if said else message


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Records each check's outcome in its terminal's results, and shows a
    failed step as the one sentence that says what failed."""
    outcome = yield
    result = outcome.get_result()
    current = getattr(item, "funcargs", {}).get("terminal")
    if current is None or result.when != "call":
        return
    check = item.originalname[len("test_") :]
    if result.failed:
        current.failed = current.failed or check
        current.state = None
        current.results[check] = "FAIL"
        current.results["result"] = f"FAILED: {current.failed}"
        if call.excinfo.errisinstance(session.CheckFailed):
            result.longrepr = failure(current, check, call.excinfo.value)
    elif result.passed:
        current.results[check] = "pass"
        mark = item.get_closest_marker("starts")
        current.state = mark.kwargs.get("leaves", mark.args[0])


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    run = config.stash.get(RUN, None)
    if not run or not run["sessions"]:
        return
    rows = []
    for name in run["names"]:
        current = run["sessions"].get(name)
        if current is None:
            continue
        finished = all(check in current.results for check in report.CHECKS)
        current.results.setdefault("result", "passed" if finished else "not run to the end")
        rows.append(report.row(name, session.package_version(current.entry.packages[0]), current.results))
    terminalreporter.write_sep("=", "glyphfall in real terminals")
    for line in rows:
        terminalreporter.write_line(line)
    if config.getoption("--docs"):
        sheets = {name: current.sheet for name, current in run["sessions"].items()}
        terminalreporter.write_line(report.write_docs(ROOT, rows, sheets, run["names"], exitstatus == 0))
