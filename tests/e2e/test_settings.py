"""The settings page in the real window: every section, the attributions dialog, a software
update from a fake update service on 127.0.0.1 installed into an application folder, and the
upgrade model downloaded from a fake model hub on 127.0.0.1."""

import base64
import hashlib
import io
import json
import random
import shutil
import subprocess
import tarfile
import threading
import time
from http.server import BaseHTTPRequestHandler

import pytest
from selenium.webdriver.common.by import By

import conftest
from test_flow import unlock_into_home, wait_toast


def open_settings(app, section=None):
    # The bars are redrawn as replies arrive: click through the page, never a stale handle.
    app.js("document.querySelector('.nav-tab[data-route=settings]').click();")
    # Conditions answer true or false: a node handed back may be redrawn before it arrives.
    app.wait_for("!!document.getElementById('settingsPane')")
    if section:
        app.js(f"document.querySelector('.settings-nav-item[data-section={section}]').click();")
    app.wait_for(f"!!document.querySelector('#settingsSection[data-section={section or 'vlm'}] .sec-title, "
                 f"#settingsSection[data-section={section or 'vlm'}] .settings-title')")


def section_title(app):
    return app.js(
        "const h = document.querySelector('#settingsSection h2'); return h ? h.textContent : '';"
    )


def test_each_settings_section_renders(app_factory):
    app = app_factory()
    unlock_into_home(app)
    open_settings(app)
    # The page opens on the OCR model section; the accelerator note fills in once the system
    # information arrives (this machine has one CPU device).
    assert app.js("return document.querySelector('.settings-nav-item.active').dataset.section;") == "vlm"
    assert section_title(app) == "OCR 模型"
    app.wait_for("document.querySelector('#settingsSection .sec-sub').textContent.endsWith('升級包於本機 CPU 離線推論。')")
    app.screenshot("settings-ocr")

    open_settings(app, "security")
    assert section_title(app) == "安全"
    app.wait_for("document.getElementById('secPinRow')")
    assert "已啟用" in app.js("return document.getElementById('secPinRow').textContent;")
    # The note below the rows keeps its text off the card's edges.
    inset = app.js(
        "const note = document.querySelector('#securityRows .sec-note');"
        "const rows = document.getElementById('securityRows').getBoundingClientRect();"
        "const range = document.createRange(); range.selectNodeContents(note);"
        "const text = range.getBoundingClientRect();"
        "return [text.left - rows.left, rows.right - text.right, rows.bottom - text.bottom];")
    assert min(inset) >= 10, f"security note inset {inset}"
    app.screenshot("settings-security")
    app.js("document.getElementById('secChangePin').click();")
    app.wait_for("document.getElementById('pinModal').classList.contains('open')")
    # The change-PIN dialog: fields and texts clear of the box's edges, the two buttons together
    # at the bottom right, at every window size.
    for width, height in ((1280, 800), (900, 600), (1920, 1080)):
        app.resize(width, height)
        box = app.js(
            "const box = document.getElementById('pinModalBox').getBoundingClientRect();"
            "const rel = el => { const r = el.getBoundingClientRect();"
            "  return [r.left - box.left, box.right - r.right, r.top - box.top, box.bottom - r.bottom]; };"
            "return {inputs: [...document.querySelectorAll('#pinModalBox input')].map(rel),"
            "  title: rel(document.querySelector('#pinModalBox h3')),"
            "  save: rel(document.getElementById('pinSave')), cancel: rel(document.getElementById('pinCancel')),"
            "  lastInput: document.getElementById('pinNew2').getBoundingClientRect().bottom - box.top};")
        for inset in box["inputs"] + [box["title"]]:
            assert min(inset[:2]) >= 16, f"{width}x{height}: {box}"
        save, cancel = box["save"], box["cancel"]
        assert 12 <= save[1] <= 28 and 8 <= save[3] <= 24, f"{width}x{height}: save at {save}"
        assert cancel[0] > box["inputs"][0][0] + 100 and cancel[3] == save[3], f"{width}x{height}: {box}"
        assert save[2] > box["lastInput"] + 12, f"{width}x{height}: {box}"
        app.screenshot(f"settings-change-pin-{width}x{height}")
    app.resize(1280, 800)
    app.js("document.getElementById('pinModal').click();")

    open_settings(app, "notify")
    assert section_title(app) == "通知"
    app.wait_for("document.getElementById('notifySwitch')")
    assert app.js("return document.getElementById('notifySwitch').checked;") is True
    app.js("document.getElementById('notifySwitch').click();")
    wait_toast(app, "已關閉辨識完成通知")
    assert app.invoke("get_notifications_enabled") is False
    app.wait_for("document.getElementById('notifySwitch') && !document.getElementById('notifySwitch').checked")
    app.screenshot("settings-notify")

    open_settings(app, "lan")
    assert section_title(app) == "區網伺服器"
    app.wait_for("document.getElementById('lanPort')")
    port = app.driver.find_element(By.ID, "lanPort")
    assert port.get_attribute("value") == "9898"
    port.clear()
    port.send_keys("70000")
    app.driver.find_element(By.ID, "lanSave").click()
    wait_toast(app, "連接埠需介於 1–65535")
    app.screenshot("settings-lan")

    open_settings(app, "about")
    assert section_title(app) == "關於"
    rows = app.js(
        "return [...document.querySelectorAll('#aboutRows .about-row')]"
        ".map(r => [r.children[0].textContent, r.children[1].textContent]);"
    )
    info = app.invoke("get_system_info")
    assert rows[:2] == [["應用程式", "文卡速錄"], ["版本", "1.6.0"]]
    assert rows[3] == ["平台", "Linux"]
    assert rows[4] == ["硬體加速", info["accelerator"]["description"] or info["accelerator"]["name"]]
    # No update service is configured: the check says so instead of reporting the version as
    # the latest.
    app.js("window.__toasts = []; new MutationObserver(ms => ms.forEach(m => m.addedNodes.forEach("
           "n => window.__toasts.push(n.textContent)))).observe(document.getElementById('toastStack'),"
           " {childList: true});")
    app.driver.find_element(By.ID, "updateCheckBtn").click()
    app.wait_for("document.getElementById('updateStatus').textContent === "
                 "'檢查失敗：此版本未設定更新來源，無法檢查更新。'")
    assert "已是最新版本" not in app.js("return window.__toasts.join('|');")
    app.screenshot("settings-about")

    app.driver.find_element(By.ID, "openLicensesBtn").click()
    app.wait_for("document.getElementById('licenseModal').classList.contains('open')")
    heads = app.js("return [...document.querySelectorAll('#licenseBody .lic-cat')].map(h => h.textContent);")
    assert heads[:6] == ["AI Model", "App Framework", "LLM Inference", "Image Processing",
                         "Data & Serialization", "Networking"]
    names = app.js("return [...document.querySelectorAll('#licenseBody .lic-name')].map(t => t.textContent).join('|');")
    for component in ("ONNX Runtime", "llama.cpp", "OpenCV", "WebKitGTK", "libsodium", "libarchive"):
        assert component in names
    app.screenshot("settings-licenses")
    app.driver.find_element(By.ID, "licenseOk").click()
    assert not app.js("return document.getElementById('licenseModal').classList.contains('open');")

    # Replaying the tour goes home and starts it.
    app.driver.find_element(By.ID, "replayTourBtn").click()
    app.wait_for("document.getElementById('tourOverlay')")
    assert app.js("return route;") == "home"


# ---- software update --------------------------------------------------------------------------


class FakeUpdateService:
    """/latest.json and /app.tar.gz on 127.0.0.1, answering what the test set."""

    def __init__(self):
        self.manifest = b"{}"
        self.archive = b""
        service = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                body = {"/latest.json": service.manifest, "/app.tar.gz": service.archive}.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                # In pieces, so the client sees several chunks.
                for i in range(0, len(body), 65536):
                    self.wfile.write(body[i:i + 65536])

            def log_message(self, *args):
                pass

        self.http = conftest.LoopbackServer(Handler)
        self.url = self.http.url

    def close(self):
        self.http.close()


@pytest.fixture
def update_service():
    service = FakeUpdateService()
    yield service
    service.close()


def _release_archive(version):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:gz") as tar:
        def add(name, payload, mode):
            info = tarfile.TarInfo(name)
            info.size = len(payload)
            info.mode = mode
            tar.addfile(info, io.BytesIO(payload))
        add("qjv.app/bin/qjv", b"#!/bin/sh\nexit 0\n", 0o755)
        add("qjv.app/version.txt", version.encode(), 0o644)
        # Bytes that do not compress, so the download takes several chunks.
        add("qjv.app/share/qjv/padding.bin", random.Random(7).randbytes(600_000), 0o644)
    return data.getvalue()


def test_the_update_panel_offers_a_fake_update_and_installs_it(app_factory, update_service, tmp_path,
                                                                monkeypatch):
    if shutil.which("minisign") is None:
        pytest.fail("minisign is not installed: run scripts/install-deps")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(tmp_path / "k.pub"), "-s", str(tmp_path / "k.key")],
                   check=True, capture_output=True)
    archive = tmp_path / "release.tar.gz"
    archive.write_bytes(_release_archive("1.7.0"))
    subprocess.run(["minisign", "-S", "-s", str(tmp_path / "k.key"), "-m", str(archive)],
                   check=True, capture_output=True)
    update_service.archive = archive.read_bytes()
    update_service.manifest = json.dumps({
        "version": "1.7.0",
        "notes": "護照欄位修正",
        "pub_date": "2025-03-01T08:00:00Z",
        "platforms": {"linux-x86_64": {
            "url": update_service.url + "/app.tar.gz",
            "signature": base64.b64encode((tmp_path / "release.tar.gz.minisig").read_bytes()).decode(),
        }},
    }).encode()

    # The application runs from an application folder, which the update replaces.
    bundle = tmp_path / "apps" / "qjv.app"
    (bundle / "bin").mkdir(parents=True)
    shutil.copy2(conftest.APP_BINARY, bundle / "bin" / "qjv")
    (bundle / "version.txt").write_text("1.6.0")
    monkeypatch.setattr(conftest, "APP_BINARY", bundle / "bin" / "qjv")
    app = app_factory(env={
        "QJV_UPDATE_ENDPOINT": update_service.url,
        "QJV_UPDATE_PUBKEY": base64.b64encode((tmp_path / "k.pub").read_bytes()).decode(),
    })
    unlock_into_home(app)

    # The silent check at start-up marks the settings tab and the About entry.
    app.wait_for("document.querySelector('.nav-tab[data-route=settings] .nav-dot')")
    open_settings(app, "about")
    assert app.js("return !!document.querySelector('.settings-nav-item[data-section=about] .nav-dot');")
    app.wait_for("document.getElementById('updateInstallBtn')")
    assert app.js("return document.getElementById('updateStatus').textContent;") == "發現新版本 v1.7.0：護照欄位修正"
    assert app.js("return document.getElementById('updateInstallBtn').textContent;") == "立即更新到 v1.7.0"
    app.screenshot("settings-update-offer")

    app.js("window.__progress = []; window.__QJV__.listen('update://progress', e => window.__progress.push(e.payload));")
    app.driver.find_element(By.ID, "updateInstallBtn").click()
    app.wait_for("document.getElementById('restartNowBtn')", timeout=60)
    assert app.js("return document.getElementById('updateStatus').textContent;") == "已更新到 v1.7.0，重新啟動以套用新版本。"
    progress = app.js("return window.__progress;")
    size = len(update_service.archive)
    assert len(progress) >= 2 and all(p["total"] == size for p in progress)
    assert progress[-1]["downloaded"] == size
    assert app.js("return document.getElementById('updateProgText').textContent;").endswith("（100%）")
    assert not app.js("return !!document.querySelector('.nav-tab[data-route=settings] .nav-dot');")
    app.screenshot("settings-update-installed")
    assert (bundle / "version.txt").read_text() == "1.7.0"
    assert sorted(p.name for p in bundle.parent.iterdir()) == ["qjv.app"]

    # Later: the panel starts afresh and nothing restarts.
    app.driver.find_element(By.ID, "restartLaterBtn").click()
    wait_toast(app, "下次啟動時將套用新版本")
    app.wait_for("!document.getElementById('updateInstallBtn') && document.getElementById('updateCheckBtn')")

    # The service gone: the check's failure is told in Chinese, the client's text in brackets.
    update_service.close()
    app.driver.find_element(By.ID, "updateCheckBtn").click()
    status = app.wait_for("document.getElementById('updateStatus').textContent.startsWith('檢查失敗：')"
                          " && document.getElementById('updateStatus').textContent")
    assert status.startswith("檢查失敗：無法連線到更新服務，請檢查網路連線（the update check failed: "), status
    wait_toast(app, "無法連線到更新服務，請檢查網路連線（")
    app.screenshot("settings-update-unreachable")


# ---- local model download ---------------------------------------------------------------------

QWEN_REPO = "ggml-org/Qwen3-VL-2B-Instruct-GGUF"
QWEN_FILES = ("Qwen3-VL-2B-Instruct-Q8_0.gguf", "mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf")


class FakeModelHub:
    """The model hub on 127.0.0.1: each file under /{repo}/resolve/main/{name} with its length and
    its SHA-256 announced in X-Linked-Etag, as the real hub does. From the middle of the first
    file on it trickles until the test opens the gate, so the page can be seen mid-download."""

    def __init__(self, files):
        self.files = dict(files)  # name -> bytes, or None for a 404
        self.gate = threading.Event()
        self.half_sent = threading.Event()
        hub = self

        class Handler(BaseHTTPRequestHandler):
            def _head(self):
                prefix = f"/{QWEN_REPO}/resolve/main/"
                name = self.path[len(prefix):] if self.path.startswith(prefix) else None
                body = hub.files.get(name)
                if body is None:
                    self.send_error(404)
                    return None, None
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("X-Linked-Etag", '"%s"' % hashlib.sha256(body).hexdigest())
                self.end_headers()
                return name, body

            def do_HEAD(self):
                self._head()

            def do_GET(self):
                name, body = self._head()
                if body is None:
                    return
                half, i = len(body) // 2, 0
                while i < len(body):
                    piece = 65536
                    if name == QWEN_FILES[0] and i >= half and not hub.gate.is_set():
                        hub.half_sent.set()
                        piece = 8192
                        time.sleep(0.05)
                    self.wfile.write(body[i:i + piece])
                    i += piece

            def log_message(self, *args):
                pass

        self.http = conftest.LoopbackServer(Handler)
        self.url = self.http.url

    def close(self):
        self.gate.set()
        self.http.close()


@pytest.fixture
def model_hub():
    rng = random.Random(11)
    hub = FakeModelHub({QWEN_FILES[0]: rng.randbytes(3_000_000), QWEN_FILES[1]: rng.randbytes(1_000_000)})
    yield hub
    hub.close()


def test_the_upgrade_model_downloads_from_a_fake_hub_with_progress(app_factory, model_hub):
    app = app_factory(env={"QJV_MODEL_HUB": model_hub.url})
    unlock_into_home(app)
    open_settings(app)
    app.wait_for("!!document.querySelector('.model-card.upgrade[data-state=NotDownloaded]')")
    assert app.js("return document.getElementById('ocrTierText').dataset.tier;") == "base"

    app.js("window.__modelProgress = [];"
           "window.__QJV__.listen('local-model-progress', e => window.__modelProgress.push(e.payload));")
    app.js("document.querySelector('.model-card.upgrade [data-action=download]').click();")
    wait_toast(app, "開始下載升級包…")
    # Half of the first file is in: the card shows the download with its progress.
    assert model_hub.half_sent.wait(30)
    app.wait_for("!!document.querySelector('.model-card.upgrade[data-state=Downloading]')")
    text = app.wait_for(
        "(document.getElementById('lm-prog-text-qwen3-vl-2b-q8') || {}).textContent")
    assert text.startswith("檔案 1/2 · ") and text.endswith("%）"), text
    assert app.js("return document.querySelector('.model-card.upgrade .model-desc').textContent;") \
        == "輕量的指令式視覺語言模型（2B），Qwen3 系列中最小的視覺模型。"
    width = app.js("return document.querySelector('#lm-prog-qwen3-vl-2b-q8 .lm-prog-fill').style.width;")
    assert 0 < int(width.rstrip("%")) < 100, width
    app.screenshot("settings-model-download-progress")
    model_hub.gate.set()

    # Done: the card says downloaded. The served files are no real model, so switching the
    # high-accuracy mode on fails at loading and says so.
    wait_toast(app, "升級包已下載；自動開啟高準確度模式失敗：無法載入模型")
    app.wait_for("!!document.querySelector('.model-card.upgrade[data-state=Downloaded]')")
    assert app.invoke("get_escalation_enabled") is False
    app.wait_for("!!document.getElementById('escalationSwitch')")
    app.screenshot("settings-model-downloaded")
    progress = app.js("return window.__modelProgress;")
    assert [p["file_index"] for p in progress] == sorted(p["file_index"] for p in progress)
    for index, name in enumerate(QWEN_FILES):
        events = [p for p in progress if p["file_index"] == index]
        size = len(model_hub.files[name])
        assert events and all(p["bytes_total"] == size and p["total_files"] == 2 for p in events)
        assert events[-1]["bytes_downloaded"] == size
    folder = app.data_dir / "local_models" / "qwen3-vl-2b-q8"
    assert sorted(p.name for p in folder.iterdir()) == sorted(QWEN_FILES)
    assert (folder / QWEN_FILES[1]).read_bytes() == model_hub.files[QWEN_FILES[1]]

    # Deleted, then a hub that has lost the file: the card shows the failure and offers a retry.
    app.js("document.querySelector('.model-card.upgrade [data-action=delete]').click();")
    wait_toast(app, "模型已刪除")
    app.wait_for("!!document.querySelector('.model-card.upgrade[data-state=NotDownloaded]')")
    assert not folder.exists()
    model_hub.files[QWEN_FILES[0]] = None
    app.js("document.querySelector('.model-card.upgrade [data-action=download]').click();")
    wait_toast(app, "下載失敗：伺服器上找不到檔案（network error: HTTP status 404 for ")
    app.wait_for("!!document.querySelector('.model-card.upgrade[data-state=Error]')")
    badge = app.js("return document.querySelector('.model-card.upgrade .badge-soft.danger').textContent;")
    assert badge.startswith("伺服器上找不到檔案（network error: HTTP status 404")
    assert app.js("return document.querySelector('.model-card.upgrade [data-action=download]').textContent;") == "重試"
    app.screenshot("settings-model-download-failed")
    failed_state = app.invoke("list_local_models")[1]["state"]

    # A download the operator cancels: the card leaves its progress, the files go and the
    # manifest holds the failure it held before.
    model_hub.files[QWEN_FILES[0]] = random.Random(12).randbytes(3_000_000)
    model_hub.gate.clear()
    model_hub.half_sent.clear()
    app.js("document.querySelector('.model-card.upgrade [data-action=download]').click();")
    assert model_hub.half_sent.wait(30)
    app.wait_for("!!document.getElementById('cancelDownloadBtn')")
    app.screenshot("settings-model-download-cancel")
    app.js("document.getElementById('cancelDownloadBtn').click();")
    wait_toast(app, "已取消下載")
    app.wait_for("!!document.querySelector('.model-card.upgrade[data-state=Error]')")
    assert app.invoke("list_local_models")[1]["state"] == failed_state
    assert not folder.exists() or not any(folder.iterdir())

    # A hub that cannot be reached at all.
    model_hub.close()
    app.js("document.querySelector('.model-card.upgrade [data-action=download]').click();")
    wait_toast(app, "下載失敗：無法連線到下載伺服器，請檢查網路連線（network error: ")
    app.wait_for("document.querySelector('.model-card.upgrade .badge-soft.danger')"
                 " && document.querySelector('.model-card.upgrade .badge-soft.danger').textContent"
                 ".startsWith('無法連線到下載伺服器')")
    app.screenshot("settings-model-download-unreachable")
