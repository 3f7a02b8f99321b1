"""What a new operator meets in the real window: unusable files at upload, a name flag that a
correction clears, fields and photos at the smallest window, exports that replace a file whole
(even when the application is killed while writing) and export failures told in Chinese."""

import json
import os
import signal
import struct
import subprocess
import time
import zlib
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import ROOT

RUN_TIMEOUT = 180.0


@pytest.fixture(scope="module")
def passport(tmp_path_factory):
    out = tmp_path_factory.mktemp("passport")
    subprocess.run(
        ["/usr/bin/python3", str(ROOT / "tools/samples/generate"), "--out", str(out),
         "--kind", "passport", "--count", "1"],
        check=True, stdout=subprocess.DEVNULL,
    )
    return next(p for p in out.glob("passport_0000.*") if p.suffix in (".png", ".jpg"))


def _png_claiming(width, height):
    """A small PNG whose header claims the given size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64))
            + chunk(b"IEND", b""))


def _unlock(app):
    app.invoke("mark_onboarding_done")
    app.wait_for("document.querySelector('#lockScreen[data-mode=setup]')")
    for element_id, keys in (("lockPin", "2580"), ("lockPin2", "2580" + Keys.ENTER)):
        app.driver.find_element(By.ID, element_id).send_keys(keys)
    app.wait_for("!document.getElementById('lockScreen') && document.body.dataset.booted === '1'")
    _record_toasts(app)


def _record_toasts(app):
    """Keeps every toast's text: a toast may come and go while a long command holds the window."""
    app.js("window.__toastLog = [];"
           "new MutationObserver(ms => ms.forEach(m => m.addedNodes.forEach(n =>"
           " window.__toastLog.push(n.textContent))))"
           ".observe(document.getElementById('toastStack'), {childList: true});")


def _toast(app, prefix):
    try:
        return app.wait_for(f"window.__toastLog.find(t => t.startsWith({prefix!r}))")
    except TimeoutError:
        shown = app.js("return window.__toastLog;")
        raise TimeoutError(f"no toast starting {prefix!r}; shown: {shown}")


def _wait_run_done(app, project_id):
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        status = app.invoke("get_status", {"projectId": project_id})
        if status.get("status") == "done":
            return status
        time.sleep(0.3)
    raise TimeoutError("recognition run did not finish")


def _new_project(app, name):
    app.driver.find_element(By.ID, "newProjectBtn").click()
    app.wait_for("document.activeElement && document.activeElement.id === 'projectNameInput'")
    field = app.driver.find_element(By.ID, "projectNameInput")
    # A blank name keeps the dialog open and says why.
    field.send_keys("   " + Keys.ENTER)
    app.wait_for("!document.getElementById('projectNameError').hidden")
    assert app.js("return document.getElementById('projectNameError').textContent;") == "請輸入專案名稱"
    assert app.js("return document.getElementById('projectModal').classList.contains('open');")
    app.screenshot("operator-blank-project-name")
    field.send_keys(name + Keys.ENTER)
    app.wait_for("!document.getElementById('projectModal').classList.contains('open')")
    _toast(app, "專案已建立")
    return app.js("return currentProject;")


def test_upload_review_layout_and_exports(app_factory, passport, tmp_path):
    app = app_factory()
    _unlock(app)
    pid = _new_project(app, "操作員")

    # One usable photo among files the operator may pick by mistake.
    picked = tmp_path / "picked"
    picked.mkdir()
    (picked / "notes.png").write_text("name,number\nCHEN,1\n", encoding="utf-8")
    (picked / "empty.jpg").write_bytes(b"")
    (picked / "huge.png").write_bytes(_png_claiming(30000, 30000))
    (picked / "scan.pdf").write_bytes(b"%PDF-1.7\n")
    good = picked / ("good" + passport.suffix)
    good.write_bytes(passport.read_bytes())
    app.answer_next_dialog([str(picked / n) for n in
                            ("notes.png", "empty.jpg", good.name, "huge.png", "scan.pdf")])
    app.driver.find_element(By.ID, "uploadBtn").click()
    assert _toast(app, "已上傳") == "已上傳 1 張照片，4 個檔案未加入"
    app.wait_for("document.getElementById('uploadReportModal').classList.contains('open')")
    refused = app.js("return [...document.querySelectorAll('#uploadRefusedList li')]"
                     ".map(li => [li.querySelector('.refused-name').textContent,"
                     " li.querySelector('.refused-reason').textContent]);")
    assert [name for name, _ in refused] == ["scan.pdf", "notes.png", "empty.jpg", "huge.png"]
    reasons = dict(refused)
    # A wrong extension and a file that is no image are refused alike, naming what can be added.
    assert reasons["scan.pdf"] == reasons["notes.png"] == "不是可辨識的圖片檔（可用 JPG、JPEG、PNG）"
    assert reasons["empty.jpg"] == "檔案是空的（0 位元組）"
    assert reasons["huge.png"].startswith("圖片過大：30000 × 30000 像素")
    app.screenshot("operator-upload-refusals")
    app.driver.find_element(By.ID, "uploadReportOk").click()
    # Stored images only (a run's working copies are named ".pp.jpg" and ".tmp.jpg").
    images = [p for p in (app.data_dir / "projects" / pid / "images").iterdir()
              if p.name.count(".") == 1 and not p.name.startswith(".")]
    assert len(images) == 1

    # The run started by the upload counts against the queued photo from its first moment.
    app.wait_for("!document.getElementById('statusBar').hidden")
    assert app.js("return document.getElementById('statusCount').textContent;") != "0/0"
    _wait_run_done(app, pid)
    app.wait_for("document.querySelectorAll('#tileStrip .tile').length === 1", timeout=30)
    row_id = app.invoke("get_results", {"projectId": pid})[0]["row_id"]
    # A redraw while the finished bar is still up shows it finished, not an empty first phase.
    app.js_async("loadResults().then(() => { render(); done(true); });")
    assert app.js("const bar = document.getElementById('statusBar');"
                  "return bar.hidden || document.getElementById('statusCount').textContent;") in (True, "1 / 1")
    _progress_bar_only_moves_forward(app)

    # A Chinese name that misses a character: the banner names that reason; the correction,
    # saved in the workspace, clears the flag (TZU is the Wade-Giles spelling of 子).
    long_english = "OUYANG, HSIAO-TZU CHIEN-CHUNG WEN-HSIUNG"
    assert app.invoke("update_result", {"projectId": pid, "rowId": row_id, "updates": {
        "chinese_name": "蕭子", "english_name": "HSIAO, SHU-TZU"}}) is True
    app.js_async("loadResults().then(() => { render(); done(true); });")
    app.wait_for(f"document.querySelector('#workspace[data-row-id=\"{row_id}\"]')")
    banner = app.js("return [...document.querySelectorAll('#workspace .banner')]"
                    ".map(b => b.textContent).find(t => t.includes('請人工核對姓名'));")
    assert "中文姓名字數少於英文姓名音節" in banner
    app.screenshot("operator-name-review")
    field = app.driver.find_element(By.ID, "field-chinese_name")
    field.clear()
    field.send_keys("蕭淑子" + Keys.TAB)
    app.driver.find_element(By.ID, "saveEditsBtn").click()
    _toast(app, "已儲存修改")
    stored = app.invoke("get_results", {"projectId": pid})[0]
    assert stored.get("name_review", "") == ""
    assert not app.js("return [...document.querySelectorAll('#workspace .banner')]"
                      ".some(b => b.textContent.includes('請人工核對姓名'));")

    # Every field shows its whole value and the photo stays usable, down to the smallest window.
    assert app.invoke("update_result", {"projectId": pid, "rowId": row_id, "updates": {
        "english_name": long_english}}) is True
    app.js_async("loadResults().then(() => { render(); done(true); });")
    for width, height in ((1280, 800), (900, 600)):
        app.resize(width, height)
        app.wait_for("document.querySelector('#workspace img.slot-img') && "
                     "document.querySelector('#workspace img.slot-img').complete")
        cut = app.js("return [...document.querySelectorAll('#workspace .field-input')]"
                     ".filter(i => i.scrollWidth > i.clientWidth + 1).map(i => i.id);")
        assert cut == [], f"{width}x{height}: values cut in {cut}"
        shown = app.js(
            "const img = document.querySelector('#workspace img.slot-img');"
            "const r = img.getBoundingClientRect();"
            "const s = Math.min(r.width / img.naturalWidth, r.height / img.naturalHeight);"
            "return [img.naturalWidth * s, img.naturalHeight * s];")
        assert shown[0] >= 200 and shown[1] >= 140, f"{width}x{height}: photo drawn {shown}"
        app.screenshot(f"operator-workspace-{width}x{height}")
    app.resize(1280, 800)

    # A CSV export over an earlier file replaces it whole.
    out = tmp_path / "out"
    out.mkdir()
    target = out / "rows.csv"
    target.write_text("earlier export\n", encoding="utf-8")
    app.driver.find_element(By.ID, "exportBtn").click()
    app.wait_for("document.getElementById('exportModal').classList.contains('open')")
    app.answer_next_dialog(str(target))
    app.driver.find_element(By.ID, "exportDownloadBtn").click()
    _toast(app, "CSV 已匯出至 ")
    text = target.read_text(encoding="utf-8-sig")
    assert "蕭淑子" in text and long_english in text
    assert sorted(p.name for p in out.iterdir()) == ["rows.csv"]

    # Into a folder that is gone: the operator reads what went wrong, with the system's text.
    app.driver.find_element(By.ID, "exportBtn").click()
    app.wait_for("document.getElementById('exportModal').classList.contains('open')")
    app.answer_next_dialog(str(tmp_path / "gone" / "rows.csv"))
    app.driver.find_element(By.ID, "exportDownloadBtn").click()
    assert _toast(app, "匯出失敗：") == "匯出失敗：找不到要儲存的資料夾（No such file or directory）"
    app.screenshot("operator-export-failed")

    _tile_strip_with_many_rows(app)
    _flags_the_operator_can_answer(app, pid, row_id)


SIZES = ((1280, 800), (900, 600), (1920, 1080))


def _progress_bar_only_moves_forward(app):
    """The status bar over a run of four photos, from the page's own polling: preprocessing runs
    ahead of recognition, and the one bar never moves back when recognition starts."""
    widths = app.js_async(
        "const replies = [[1, 0], [3, 0], [4, 0], [4, 1], [4, 2], [4, 4]].map(([p, r]) =>"
        " ({status: 'processing', total: 4, preprocessed: p, processed: r, skipped: 0, failed: 0}));"
        "replies.push({status: 'done', total: 4, preprocessed: 4, processed: 4, skipped: 0, failed: 0});"
        "const real = window.invoke; const widths = [];"
        "window.invoke = (cmd, args) => cmd === 'get_status'"
        "  ? Promise.resolve(replies.shift()) : real(cmd, args);"
        "(async () => {"
        "  showStatusBar(true);"
        "  while (replies.length) { await pollStatus();"
        "    widths.push(parseFloat(document.querySelector('#statusBar .progress-fill').style.width)); }"
        "  window.invoke = real; done(widths); })();")
    assert len(widths) == 7 and widths[-1] == 100, widths
    assert all(b >= a for a, b in zip(widths, widths[1:])), f"the bar went back: {widths}"


def _tile_strip_with_many_rows(app):
    """200 rows with long names: the tile strip scrolls by itself and the page stays inside the
    window, its actions and fields in reach, at every size."""
    app.js("window.__stored = results;"
           "results = Array.from({length: 200}, (_, i) => ({row_id: 'many' + i,"
           " english_name: 'WANG-' + 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.slice(0, 10 + i % 16) + ' ' + i,"
           " chinese_name: i % 3 ? '' : '歐陽' + '子'.repeat(1 + i % 4), mrz_validated: 'true'}));"
           "activeRowId = 'many199'; render();")
    for width, height in SIZES:
        app.resize(width, height)
        m = app.js(
            "const strip = document.getElementById('tileStrip').getBoundingClientRect();"
            "const tile = document.querySelector('#tileStrip .tile.active').getBoundingClientRect();"
            "const buttons = [...document.querySelectorAll('#homeHead button, #workspace .field-input')]"
            "  .map(b => b.getBoundingClientRect().right);"
            "return {page: document.documentElement.scrollWidth, body: document.body.scrollWidth,"
            "  window: innerWidth, rightmost: Math.max(...buttons),"
            "  strip: [document.getElementById('tileStrip').scrollWidth, strip.width, strip.right],"
            "  tile: [tile.left, tile.right], stripLeft: strip.left};")
        where = f"{width}x{height}: {m}"
        assert m["page"] <= width and m["body"] <= width and m["window"] == width, where
        assert m["rightmost"] <= width, where
        assert m["strip"][0] > m["strip"][1] and m["strip"][2] <= width, where
        # The selected tile, the last one, is scrolled into view.
        assert m["tile"][0] >= m["stripLeft"] - 1 and m["tile"][1] <= m["strip"][2] + 1, where
        app.screenshot(f"operator-200-rows-{width}x{height}")
    app.resize(1280, 800)

    # A tile chosen at the far end stays in view; a wheel over the strip moves it sideways.
    app.js("document.getElementById('tileStrip').scrollLeft = 0;"
           "document.querySelector('#tileStrip .tile[data-row-id=many150]').click();")
    assert app.js("const strip = document.getElementById('tileStrip').getBoundingClientRect();"
                  "const tile = document.querySelector('#tileStrip .tile.active').getBoundingClientRect();"
                  "return tile.left >= strip.left - 1 && tile.right <= strip.right + 1;")
    for delta in ({"deltaY": 300}, {"deltaX": 300}):
        moved = app.js(
            "const strip = document.getElementById('tileStrip'); strip.scrollLeft = 0;"
            "strip.dispatchEvent(new WheelEvent('wheel', Object.assign({bubbles: true, cancelable: true},"
            " arguments[0]))); return strip.scrollLeft;", delta)
        assert moved > 0, delta
    app.js("results = window.__stored; activeRowId = null;")
    app.js_async("loadResults().then(() => { render(); done(true); });")


CZE_MRZ = ("P<CZENOVAK<<JAN<<<<<<<<<<<<<<<<<<<<<<<<<<<<<|"
           "C123456788CZE8001014M3001019<<<<<<<<<<<<<<<6")


def _flags_the_operator_can_answer(app, pid, row_id):
    """Another state's passport carries no identity number: a flag stored for it by an earlier
    rule shows nowhere, since nothing the operator can do would clear it. A date no passport can
    carry is flagged with its reason and left editable under a passing MRZ."""
    assert app.invoke("update_result", {"projectId": pid, "rowId": row_id, "updates": {
        "chinese_name": "", "english_name": "NOVAK, JAN", "sex": "M", "date_of_birth": "1980.01.01",
        "id_number": "", "passport_number": "C12345678", "passport_expiry_date": "2030.01.01",
        "mrz_raw": CZE_MRZ, "mrz_validated": "true", "name_review": "", "field_review": "1",
        "doc_type_review": "", "field_corrected": ""}}) is True
    app.js_async("loadResults().then(() => { render(); done(true); });")
    app.wait_for(f"!!document.querySelector('#workspace[data-row-id=\"{row_id}\"]')")
    assert app.js("return document.querySelectorAll('#workspace .banner').length;") == 0
    assert app.js("return rowNeedsReview(results[0]);") is False
    assert app.js("return document.getElementById('homeCounts').textContent;").find("需確認") < 0
    assert app.js("return document.getElementById('field-id_number').readOnly;") is True
    app.screenshot("operator-foreign-passport")

    # The MRZ's year 98 taken as 2098: flagged with its reason, the expiry editable.
    assert app.invoke("update_result", {"projectId": pid, "rowId": row_id, "updates": {
        "passport_expiry_date": "2098.01.04"}}) is True
    app.js_async("loadResults().then(() => { render(); done(true); });")
    banner = app.wait_for("[...document.querySelectorAll('#workspace .banner')].map(b => b.textContent)"
                          ".find(t => t.startsWith('日期不可能成立'))")
    assert "「護照有效日期」" in banner
    expiry = app.driver.find_element(By.ID, "field-passport_expiry_date")
    assert expiry.get_attribute("readonly") is None
    assert app.js("return document.getElementById('field-passport_number').readOnly;") is True
    for width, height in SIZES:
        app.resize(width, height)
        app.screenshot(f"operator-impossible-expiry-{width}x{height}")
    app.resize(1280, 800)
    expiry.clear()
    expiry.send_keys("1998/01/04" + Keys.TAB)
    app.driver.find_element(By.ID, "saveEditsBtn").click()
    _toast(app, "已儲存修改")
    app.wait_for("document.querySelectorAll('#workspace .banner').length === 0")
    assert app.invoke("get_results", {"projectId": pid})[0].get("field_review", "") == ""


def _app_pid(app):
    """The application's process id: the one process named qjv in the driver's group."""
    pgid = app._driver_proc.pid
    listing = subprocess.run(["ps", "-o", "pid=,comm=", "-g", str(pgid)], capture_output=True,
                             text=True, check=True).stdout
    pids = [int(line.split()[0]) for line in listing.splitlines() if line.split()[1:] == ["qjv"]]
    assert len(pids) == 1, listing
    return pids[0]


def test_killed_while_exporting_leaves_the_earlier_file_whole(app_factory, tmp_path):
    app = app_factory()
    out = tmp_path / "out"
    out.mkdir()
    target = out / "rows.csv"
    earlier = ("序號,姓名\n" + "1,陳美玲\n" * 20000).encode()
    target.write_bytes(earlier)
    pid = _app_pid(app)
    # A large export, started after this script has returned (the command holds the window while
    # it writes); the process is killed once the export's bytes reach the disk.
    app.js("const path = arguments[0]; setTimeout(() => window.__QJV__.invoke('export_csv',"
           " {savePath: path, content: 'n'.repeat(160 * 1024 * 1024)}).catch(() => {}), 100);"
           " return true;", str(target))
    deadline = time.monotonic() + 60
    killed = False
    while time.monotonic() < deadline and not killed:
        for p in out.iterdir():
            try:
                grown = p != target and p.stat().st_size > 0
            except FileNotFoundError:
                continue
            if grown or target.stat().st_size != len(earlier):
                os.kill(pid, signal.SIGKILL)
                killed = True
                break
        time.sleep(0.0005)
    assert killed, "the export never began to write"
    time.sleep(0.2)
    assert target.read_bytes() == earlier
