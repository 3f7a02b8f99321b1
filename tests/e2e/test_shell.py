"""The application window end to end: embedded pages, the bridge, its guards."""

import http.server
import re
import shutil
import subprocess
import time

import pytest

from conftest import CommandError, LoopbackServer


def test_page_loads_from_the_embedded_scheme(app):
    assert app.driver.current_url == "qjv://app/index.html"
    assert app.driver.title == "文卡速錄"
    app.wait_for("document.body.dataset.boot === 'ready'")
    app.screenshot("shell-first-page")


def test_window_size_its_minimum_and_its_icon(app, display):
    assert app.js("return [window.innerWidth, window.innerHeight];") == [1280, 800]
    app.resize(700, 400)
    width, height = app.js("return [window.innerWidth, window.innerHeight];")
    assert width >= 900 and height >= 600

    # The window names its icon to the window manager.
    if shutil.which("xwininfo") is None or shutil.which("xprop") is None:
        pytest.fail("xwininfo and xprop are missing: run scripts/install-deps")
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"], capture_output=True,
                          text=True, check=True).stdout
    windows = re.findall(r"^\s+(0x[0-9a-f]+) \"文卡速錄\"", tree, re.M)
    assert windows, tree
    # Its first two words: the width and height of the first image.
    icon = subprocess.run(["xprop", "-display", display, "-id", windows[0], "-notype",
                           "-f", "_NET_WM_ICON", "32c", "=$0,$1", "_NET_WM_ICON"],
                          capture_output=True, text=True, check=True).stdout
    assert re.fullmatch(r"_NET_WM_ICON=([1-9]\d*),\1\s*", icon), icon[:200]


def test_auth_status_resolves_with_its_keys(app):
    # Key order as the page sees it (WebDriver's own serialisation does not keep it).
    text = app.js_async(
        "window.__QJV__.invoke('auth_status').then(v => done(JSON.stringify(v)));"
    )
    assert text == (
        '{"pin_set":false,"biometric_available":false,"biometric_enabled":false,"unlocked":true,'
        '"pin_damaged":false,"pin_attempts_left":5,"pin_lockout_seconds":0}'
    )


def test_unknown_command_rejects_with_not_found(app):
    with pytest.raises(CommandError) as err:
        app.invoke("Auth_status")
    assert str(err.value) == "Command Auth_status not found"


def test_argument_errors_reach_the_page(app):
    with pytest.raises(CommandError) as err:
        app.invoke("get_status", {})
    assert str(err.value) == (
        "invalid args `projectId` for command `get_status`: "
        "command get_status missing required key projectId"
    )


def test_message_without_the_launch_key_is_refused(app):
    reply = app.js_async(
        "window.webkit.messageHandlers.qjv.postMessage("
        "JSON.stringify({key: 'x'.repeat(20), cmd: 'auth_status', args: {}}))"
        ".then(r => done(r), e => done('rejected: ' + e));"
    )
    assert '"ok":false' in reply and "invalid invoke key" in reply


class _Recorder(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        _Recorder.hits.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<p>elsewhere</p>")

    def log_message(self, *args):
        pass


def test_pages_of_other_origins_never_load(app):
    server = LoopbackServer(_Recorder)
    try:
        other = f"{server.url}/page"
        for target in (other, "data:text/html,<p>elsewhere</p>", "file:///etc/hostname"):
            app.js("location.href = arguments[0];", target)
            app.js("window.open(arguments[0]);", target)
        time.sleep(0.5)
        assert _Recorder.hits == []
        assert app.js("return location.href;") == "qjv://app/index.html"
        assert len(app.driver.window_handles) == 1
        # The page is still ours and can still invoke.
        assert app.invoke("auth_status")["unlocked"] is True
    finally:
        server.close()


def test_native_dialogs_answer_from_the_automation_file(app, tmp_path):
    picked = [str(tmp_path / "a.jpg"), str(tmp_path / "b.png")]
    app.answer_next_dialog(picked)
    assert app.js_async(
        "window.__QJV__.dialog.open({multiple: true}).then(done);"
    ) == picked
    app.answer_next_dialog(str(tmp_path / "out.csv"))
    assert app.js_async("window.__QJV__.dialog.save({}).then(done);") == str(tmp_path / "out.csv")
    # No answer waiting: the dialog counts as cancelled.
    assert app.js_async("window.__QJV__.dialog.open({}).then(done);") is None
    # A confirmation answers OK only to true; with no answer waiting it is cancelled.
    ask = "window.__QJV__.dialog.ask('sure?', {kind: 'warning'}).then(done);"
    app.answer_next_dialog(True)
    assert app.js_async(ask) is True
    assert app.js_async(ask) is False
    app.answer_next_dialog(None)
    assert app.js_async(ask) is False


def test_a_pin_file_starts_the_application_locked(app_factory, tmp_path):
    data = tmp_path / "home" / "com.qjvocr.desktop"
    data.mkdir(parents=True)
    (data / ".pin_hash").write_text(f"$argon2id$v=19$m=19456,t=2,p=1${'A' * 22}${'B' * 43}")
    app = app_factory(data_home=tmp_path / "home")
    status = app.invoke("auth_status")
    assert status["pin_set"] is True and status["unlocked"] is False
    app.wait_for("document.body.dataset.boot === 'ready'")
    app.screenshot("shell-locked")
