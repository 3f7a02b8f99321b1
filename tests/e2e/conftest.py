"""End-to-end harness: the real application under Xvfb, driven through WebKitWebDriver.

Fixtures (shared by every e2e test of the repository):

- ``display``       (session) an Xvfb server on a free display number, e.g. ":97".
- ``app_factory``   (function) ``app_factory(data_home=None, env=None) -> QjvApp`` starts one
                    application with ``--automation`` and a temporary ``XDG_DATA_HOME``; call it
                    again to restart on the same data (``app.stop()`` first). Everything it
                    started is ended when the test ends, whatever its outcome.
- ``app``           (function) ``app_factory()`` with a fresh data folder, page loaded.

``QjvApp`` (see below) offers ``invoke(cmd, args)`` (value, or raises ``CommandError`` with the
command's error text), ``invoke_raw`` (``{"ok": ..., "value"/"error": ...}``), ``js`` /
``js_async`` to run page scripts, ``wait_for(js_expression)``, ``answer_next_dialog(value)`` for
native open/save/message dialogs, ``resize(width, height)`` of the window, ``screenshot(name)`` into
``artifacts/e2e/`` of the repository, ``log()`` (the driver's and the application's output), and
``data_dir`` (the application data folder). To restart on the same data:
``app.stop(); app = app_factory(data_home=app.data_home)``.

Helper processes (Xvfb, the driver and the application it launches) each run in their own process
group and are ended by group on every path, including interpreter exit.
"""

import atexit
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from http.server import ThreadingHTTPServer
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QJV_BUILD_DIR", ROOT / "build"))
APP_BINARY = BUILD / "qjv"
ARTIFACTS = ROOT / "artifacts" / "e2e"
APP_ID = "com.qjvocr.desktop"
PAGE_TIMEOUT = 20.0

_live_groups = set()


def _end_group(proc, timeout=5.0):
    """Ends a process started with start_new_session=True, with its whole group."""
    if proc is None:
        return
    pgid = proc.pid
    for sig, wait in ((signal.SIGTERM, timeout), (signal.SIGKILL, timeout)):
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(timeout=wait)
            break
        except subprocess.TimeoutExpired:
            continue
    # Children of the group (the application under the driver) may outlive its leader.
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    _live_groups.discard(pgid)


@atexit.register
def _end_all_groups():
    for pgid in list(_live_groups):
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    _live_groups.clear()


def _spawn(cmd, env=None, log=None):
    proc = subprocess.Popen(
        cmd,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=log or subprocess.DEVNULL,
        stderr=subprocess.STDOUT if log else subprocess.DEVNULL,
        start_new_session=True,
    )
    _live_groups.add(proc.pid)
    return proc


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise TimeoutError(f"timed out waiting for {what}")


class CommandError(Exception):
    """A command's call rejected; ``str(e)`` is the error text the page received."""


class QjvApp:
    """One running application, driven through WebDriver."""

    def __init__(self, driver, driver_proc, data_home, dialog_file, log_path, name):
        self.driver = driver
        self._driver_proc = driver_proc
        self.data_home = Path(data_home)
        self.data_dir = self.data_home / APP_ID
        self.dialog_file = Path(dialog_file)
        self.log_path = log_path
        self.name = name

    # -- page scripts ------------------------------------------------------------------------
    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, script, *args):
        """Runs an async script body; call ``done(value)`` (the last argument) to finish."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self.driver.execute_async_script(body, *args)

    def wait_for(self, expression, timeout=PAGE_TIMEOUT):
        """Waits until the page expression is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.js(f"return ({expression});")
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"page condition never held: {expression}")
            time.sleep(0.02)

    # -- commands ----------------------------------------------------------------------------
    def invoke_raw(self, cmd, args=None):
        return self.js_async(
            "window.__QJV__.invoke(arguments[0], arguments[1]).then("
            "v => done({ok: true, value: v === undefined ? null : v}),"
            " e => done({ok: false, error: String(e)}));",
            cmd,
            {} if args is None else args,
        )

    def invoke(self, cmd, args=None):
        reply = self.invoke_raw(cmd, args)
        if not reply["ok"]:
            raise CommandError(reply["error"])
        return reply["value"]

    # -- native dialogs ----------------------------------------------------------------------
    def answer_next_dialog(self, value):
        """The next native dialog answers ``value``: a path or a list of paths (open/save), True
        (a message box's OK), or None (cancelled)."""
        tmp = self.dialog_file.with_suffix(".tmp")
        tmp.write_text(json.dumps(value), encoding="utf-8")
        tmp.replace(self.dialog_file)

    def wait_dialog_answered(self, timeout=PAGE_TIMEOUT):
        """Waits until the page has had the answer of the native dialog it opened: the shell takes
        the answer file, then answers a second dialog (none waiting: cancelled at once) only after
        the first, and the page's handler of the first has run before that second answer arrives."""
        deadline = time.monotonic() + timeout
        while self.dialog_file.exists():
            if time.monotonic() > deadline:
                raise TimeoutError("the native dialog never opened")
            time.sleep(0.02)
        self.js_async("window.__QJV__.dialog.message('').then(() => done(true));")

    def resize(self, width, height):
        """Resizes the window (no window manager runs, so this is the page's inner size) and
        waits until the page has seen it."""
        self.driver.set_window_size(width, height)
        self.js_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

    # -- artefacts ---------------------------------------------------------------------------
    def screenshot(self, name):
        """Saves a PNG of the window into artifacts/e2e/ once the page has painted."""
        self.js_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / f"{name}.png"
        if not self.driver.get_screenshot_as_file(str(path)):
            raise RuntimeError(f"screenshot {name} failed")
        return path

    # -- life cycle --------------------------------------------------------------------------
    def stop(self):
        """Quits the application and its driver; safe to call twice."""
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self._driver_proc is not None:
            _end_group(self._driver_proc)
            self._driver_proc = None

    def log(self):
        try:
            return Path(self.log_path).read_text(errors="replace")
        except OSError:
            return ""


@pytest.fixture(scope="session")
def display():
    if not APP_BINARY.exists():
        pytest.skip(f"{APP_BINARY} is not built")
    for tool in ("Xvfb", "WebKitWebDriver"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    proc = None
    name = None
    for number in range(90, 190):
        if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
            continue
        proc = _spawn(["Xvfb", f":{number}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"])
        try:
            _wait_until(
                lambda: Path(f"/tmp/.X11-unix/X{number}").exists() or proc.poll() is not None,
                10,
                "Xvfb",
            )
        except TimeoutError:
            _end_group(proc)
            proc = None
            continue
        if proc.poll() is None:
            name = f":{number}"
            break
        _end_group(proc)
        proc = None
    if name is None:
        pytest.fail("no free X display for Xvfb")
    try:
        yield name
    finally:
        _end_group(proc)


@pytest.fixture
def app_factory(display, request, tmp_path_factory):
    started = []
    default_home = tmp_path_factory.mktemp("xdg-data")

    def start(data_home=None, env=None, wait_page=True):
        home = Path(data_home) if data_home else default_home
        home.mkdir(parents=True, exist_ok=True)
        dialog_dir = Path(tempfile.mkdtemp(prefix="qjv-dialog-"))
        run_env = dict(os.environ)
        run_env.update(
            {
                "DISPLAY": display,
                "XDG_DATA_HOME": str(home),
                "QJV_AUTOMATION_DIALOG_FILE": str(dialog_dir / "answer.json"),
                "NO_AT_BRIDGE": "1",
                "GTK_A11Y": "none",
            }
        )
        run_env.pop("WAYLAND_DISPLAY", None)
        run_env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        run_env.update(env or {})
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        safe = request.node.name.replace("/", "_").replace("[", "-").replace("]", "")
        log_path = ARTIFACTS / f"{safe}-{len(started)}.log"
        log = open(log_path, "wb")
        port = free_port()
        proc = _spawn(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], run_env, log)
        log.close()
        app = QjvApp(None, proc, home, dialog_dir / "answer.json", log_path, safe)
        started.append(app)
        _wait_until(lambda: _port_open(port) or proc.poll() is not None, 10, "WebKitWebDriver")
        if proc.poll() is not None:
            raise RuntimeError("WebKitWebDriver did not start:\n" + app.log())
        options = Options()
        options.binary_location = str(APP_BINARY)
        options.add_argument("--automation")
        options.set_capability("browserName", "qjv")
        app.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        app.driver.set_script_timeout(PAGE_TIMEOUT)
        if wait_page:
            app.wait_for("window.__QJV__ && document.readyState === 'complete'")
        return app

    try:
        yield start
    finally:
        for app in started:
            app.stop()


def _port_open(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


@pytest.fixture
def app(app_factory):
    return app_factory()


def pytest_configure(config):
    # Selenium's WebKitGTK defaults still carry a legacy capability; nothing to act on.
    config.addinivalue_line("filterwarnings", "ignore:platform is not a w3c capability")


class LoopbackServer:
    """An HTTP server on 127.0.0.1 at a free port, serving from a daemon thread: the fake
    services the page talks to in tests."""

    def __init__(self, handler):
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
