"""The LAN server from the settings page: the switch starts it (on 127.0.0.1 here), the QR code
and the address appear, and the upload page it serves takes a photo from a browser."""

import json
import shutil
import socket
import subprocess
import urllib.parse
import urllib.request

import pytest

import conftest
from test_flow import unlock_into_home, wait_toast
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
