"""The LAN server from the settings page: the switch starts it (on 127.0.0.1 here), the QR code
and the address appear, and the upload page it serves takes a photo from a browser."""

import base64
import fcntl
import json
import os
import select
import shutil
import socket
import subprocess
import time
import urllib.parse
import urllib.request

import pytest

import conftest
from test_flow import generate_photos, unlock_into_home, wait_toast
from test_settings import open_settings

LOOPBACK = {"QJV_LAN_LISTEN_ADDRESS": "127.0.0.1"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_switch_starts_the_server_and_shows_its_qr_code(app_factory):
    app = app_factory(env=LOOPBACK)
    unlock_into_home(app)
    project = app.invoke("create_project", {"name": "區網測試"})
    port = free_port()
    open_settings(app, "lan")
    app.wait_for("document.getElementById('lanPort')")
    app.js(f"document.getElementById('lanPort').value = '{port}';")
    app.js("document.querySelector('#lanEnabled input, input#lanEnabled').click();")
    wait_toast(app, "已套用區網伺服器設定")
    status = app.invoke("lan_status")
    assert status["running"] is True and status["port"] == port
    if not status["ips"]:
        pytest.skip("no LAN address on this machine to build the access URL from")
    token = status["url"].split("?t=")[-1]
    app.wait_for("(document.getElementById('lanQrImg') || {}).src")
    assert app.js("return document.getElementById('lanUrl').textContent;") == status["url"]
    src = app.js("return document.getElementById('lanQrImg').src;")
    svg = urllib.parse.unquote(src.split(",", 1)[1])
    assert svg == status["qrSvg"] and svg.count("<rect") > 100
    app.screenshot("settings-lan-running")

    # The server answers on the loopback address with the token of this start.
    base = f"http://127.0.0.1:{port}"
    page = urllib.request.urlopen(f"{base}/?t={token}", timeout=10).read().decode()
    assert "<title>文卡速錄 · 區網上傳</title>" in page
    listed = json.loads(urllib.request.urlopen(f"{base}/api/projects?t={token}", timeout=10).read())
    assert [p["name"] for p in listed] == ["區網測試"]

    chromium = shutil.which("chromium")
    if chromium:
        shot = conftest.ARTIFACTS / "lan-upload-page-phone.png"
        subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--window-size=390,844", "--virtual-time-budget=3000",
             f"--screenshot={shot}", f"{base}/?t={token}"],
            check=True, timeout=120, capture_output=True)
        assert shot.stat().st_size > 1000

    # Switched off: the port is free again.
    app.js("document.querySelector('#lanEnabled input, input#lanEnabled').click();")
    app.wait_for("!(document.getElementById('lanUrl') || {}).textContent")
    assert app.invoke("lan_status")["running"] is False
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
    assert project["id"]


class DevToolsPipe:
    """Headless Chromium driven over its DevTools pipe (commands on its fd 3, answers on fd 4,
    each message JSON ended by a NUL byte), so a test can pick files in a page's file input as a
    person would, with nothing beyond the standard library."""

    def __init__(self, chromium, profile):
        to_child, self._to = os.pipe()
        self._from, from_child = os.pipe()
        # Out of the way of 3 and 4 before the child moves them there.
        hi = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (to_child, from_child)]
        os.close(to_child)
        os.close(from_child)

        def move_fds():
            os.dup2(hi[0], 3)
            os.dup2(hi[1], 4)

        self.proc = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--remote-debugging-pipe", f"--user-data-dir={profile}", "--window-size=390,844",
             "about:blank"],
            preexec_fn=move_fds, pass_fds=(3, 4), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        for fd in hi:
            os.close(fd)
        self._buffer = b""
        self._next_id = 0
        self.session = None
        page = next(t for t in self.call("Target.getTargets")["targetInfos"] if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"],
                                 flatten=True)["sessionId"]

    def _message(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._from], [], [], left)[0]:
                raise TimeoutError("no answer from chromium")
            chunk = os.read(self._from, 65536)
            if not chunk:
                raise RuntimeError("chromium closed its DevTools pipe")
            self._buffer += chunk
        raw, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, timeout=30, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if self.session:
            message["sessionId"] = self.session
        os.write(self._to, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._message(deadline)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def js(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.js(expression)
            if value:
                return value
            time.sleep(0.1)
        raise TimeoutError(f"timed out waiting for {expression}")

    def pick_files(self, selector, paths):
        root = self.call("DOM.getDocument", depth=0)["root"]["nodeId"]
        node = self.call("DOM.querySelector", nodeId=root, selector=selector)["nodeId"]
        assert node, f"no element {selector}"
        self.call("DOM.setFileInputFiles", nodeId=node, files=[str(p) for p in paths])

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(base64.b64decode(data))

    def close(self):
        os.close(self._to)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._from)


def test_a_browser_uploads_photos_through_the_page_and_a_run_follows(app_factory, tmp_path):
    chromium = shutil.which("chromium")
    if not chromium:
        pytest.skip("chromium is not installed")
    app = app_factory(env=LOOPBACK)
    unlock_into_home(app)
    project = app.invoke("create_project", {"name": "手機上傳"})
    port = free_port()
    app.invoke("lan_set_config", {"enabled": True, "port": port, "webhookUrl": None})
    status = app.invoke("lan_status")
    assert status["running"] is True
    if not status["ips"]:
        pytest.skip("no LAN address on this machine to build the access URL from")
    token = status["url"].split("?t=")[-1]

    passports = generate_photos(tmp_path / "passport", "passport", 1)
    permits = generate_photos(tmp_path / "permit", "permit", 1)
    notes = tmp_path / "notes.png"
    notes.write_text("name,number\nCHEN,1\n", encoding="utf-8")

    browser = DevToolsPipe(chromium, tmp_path / "profile")
    try:
        browser.call("Page.enable")
        browser.call("Page.navigate", url=f"http://127.0.0.1:{port}/?t={token}")
        browser.wait_for("!!document.querySelector('#projects .project')")
        assert browser.js("document.querySelector('#projects .project').dataset.name") == "手機上傳"
        browser.js("document.querySelector('#projects .project').click()")
        browser.wait_for("!document.getElementById('step2').classList.contains('hidden')")
        browser.pick_files(".zone[data-kind=passport] input[type=file]", passports + [notes])
        browser.pick_files(".zone[data-kind=permit] input[type=file]", permits)
        browser.wait_for("!document.getElementById('send').disabled")
        assert browser.js("document.querySelector('.zone[data-kind=passport] .count').textContent") \
            == "已選 2 張"
        browser.js("document.getElementById('send').click()")
        message = browser.wait_for("document.getElementById('msg').textContent", timeout=60)
        browser.screenshot(conftest.ARTIFACTS / "lan-upload-page-sent.png")
        assert browser.js("document.getElementById('msg').className") == "ok"

        # The phone off the network: it says in Chinese that it cannot reach the computer, with
        # the browser's own text after it.
        browser.call("Network.enable")
        browser.call("Network.emulateNetworkConditions", offline=True, latency=0,
                     downloadThroughput=-1, uploadThroughput=-1)
        browser.pick_files(".zone[data-kind=passport] input[type=file]", passports)
        browser.wait_for("!document.getElementById('send').disabled")
        browser.js("document.getElementById('send').click()")
        unreachable = browser.wait_for(
            "document.getElementById('msg').className === 'err' && "
            "document.getElementById('msg').textContent")
        browser.screenshot(conftest.ARTIFACTS / "lan-upload-page-unreachable.png")
    finally:
        browser.close()
    assert message.startswith("已上傳 2 張，已加入辨識排程"), message
    assert "未收下 1 個檔案：notes.png（不是可辨識的圖片檔" in message, message
    assert unreachable.startswith("上傳失敗：連不到電腦，請確認手機與電腦在同一個網路"), unreachable
    assert unreachable.endswith("（Failed to fetch）"), unreachable

    # The two photos are stored and read by the run the upload started; the text file is not.
    deadline = time.monotonic() + 180
    while (run := app.invoke("get_status", {"projectId": project["id"]})).get("status") != "done":
        assert time.monotonic() < deadline, f"the run did not finish: {run}"
        time.sleep(0.3)
    assert run["total"] == 2 and run["processed"] == 2, run
    assert app.invoke("count_pending_images", {"projectId": project["id"]}) == 0
    rows = app.invoke("get_results", {"projectId": project["id"]})
    assert rows, "the run recognised none of the uploaded photos"
