"""The review workspace in the real window: photos, locks, edits saved through the back end,
a failed save, and one row sent back through recognition."""

import json
import subprocess
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

ROOT = Path(__file__).resolve().parents[2]
RUN_TIMEOUT = 180.0
MRZ_VERIFIED = ("passport_number", "passport_expiry_date", "date_of_birth", "id_number")


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    """One clean passport page and one clean permit page (index 0 and 1 of the mixed kind), each
    with its ground truth."""
    out = tmp_path_factory.mktemp("samples")
    subprocess.run(
        ["/usr/bin/python3", str(ROOT / "tools/samples/generate"), "--out", str(out),
         "--kind", "mixed", "--count", "2"],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    return {
        kind: (out / f"{name}.png", json.loads((out / f"{name}.json").read_text(encoding="utf-8")))
        for kind, name in (("passport", "passport_0000"), ("permit", "permit_0001"))
    }


def _type(app, element_id, text):
    field = app.driver.find_element(By.ID, element_id)
    field.clear()
    field.send_keys(text)
    return field


def _unlock_first_start(app):
    app.invoke("mark_onboarding_done")
    app.wait_for("document.querySelector('#lockScreen[data-mode=setup]')")
    _type(app, "lockPin", "2580")
    _type(app, "lockPin2", "2580").send_keys(Keys.ENTER)
    app.wait_for("!document.getElementById('lockScreen') && document.body.dataset.booted === '1'")


def _wait_run_done(app, project_id, timeout=RUN_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status = app.invoke("get_status", {"projectId": project_id})
        if status and status.get("status") == "done":
            return status
        time.sleep(0.3)
    raise TimeoutError("recognition run did not finish")


def _seeded_app(app_factory, samples):
    """A running, unlocked application whose one project holds the two rows of a real run over
    the sample pages, opened in the page. The rows are then set to the pages' truth through
    update_result, so what the workspace shows does not hang on the reading quality: the passport
    row as a fully verified MRZ, the permit row flagged for a field check (its expiry left out).

    Returns the application, the project id, the rows as recognised and the rows as seeded, each
    as {"passport": row, "permit": row}."""
    app = app_factory()
    _unlock_first_start(app)
    pid = app.invoke("create_project", {"name": "工作區"})["id"]
    paths = [str(samples["passport"][0]), str(samples["permit"][0])]
    assert app.invoke("upload_files", {"projectId": pid, "filePaths": paths})["uploaded"] == 2
    assert app.invoke("start_processing", {"projectId": pid})["total"] == 2
    _wait_run_done(app, pid)
    recognised = _rows_by_kind(app, pid)

    passport_truth, permit_truth = samples["passport"][1], samples["permit"][1]
    seeds = {
        "passport": dict(passport_truth["fields"], mrz_raw="|".join(passport_truth["mrz"]),
                         mrz_validated="true", field_review="", doc_type_review=""),
        "permit": dict(permit_truth["fields"], taibaozheng_valid_until="", field_review="1",
                       doc_type_review=""),
    }
    for kind, updates in seeds.items():
        row_id = recognised[kind]["row_id"]
        assert app.invoke("update_result", {"projectId": pid, "rowId": row_id, "updates": updates}) is True
    app.js_async("loadProjects().then(() => done(true));")
    app.wait_for("document.querySelectorAll('#tileStrip .tile').length === 2")
    return app, pid, recognised, _rows_by_kind(app, pid)


def _rows_by_kind(app, pid):
    """The project's rows by the document side they were read from."""
    rows = app.invoke("get_results", {"projectId": pid})
    out = {}
    for kind, key in (("passport", "passport_source"), ("permit", "taibaozheng_source")):
        found = [r for r in rows if r.get(key, "").strip()]
        assert len(found) == 1, f"expected one row read from a {kind}"
        out[kind] = found[0]
    return out


def _stored(app, pid, row_id):
    return {r["row_id"]: r for r in app.invoke("get_results", {"projectId": pid})}.get(row_id)


def _open_row(app, row_id):
    app.driver.find_element(By.CSS_SELECTOR, f"#tileStrip .tile[data-row-id='{row_id}']").click()
    app.wait_for(f"document.querySelector('#workspace[data-row-id=\"{row_id}\"]')")


def _wait_toast(app, text):
    app.wait_for(
        f"[...document.querySelectorAll('.toast')].some(t => t.textContent === {text!r})"
    )


def _field(app, key):
    return app.js(
        "const i = document.getElementById('field-' + arguments[0]);"
        "if (!i) return null;"
        "const label = document.querySelector('label[for=\"field-' + arguments[0] + '\"]');"
        "return {value: i.value, readOnly: i.readOnly, cls: i.className,"
        " lockIcon: !!label.querySelector('.lock-icon')};",
        key,
    )


def _banners(app):
    return app.js("return [...document.querySelectorAll('#workspace .banner strong')].map(b => b.textContent);")


def _groups(app):
    return app.js("return [...document.querySelectorAll('#workspace .group-head')].map(h => h.textContent);")


def _slot(app, letter):
    return app.js(
        "const s = document.querySelector('#workspace [data-slot=' + arguments[0] + ']');"
        "const img = s.querySelector('img.slot-img');"
        "return {text: s.textContent, img: img ? img.src.slice(0, 16) : null};",
        letter,
    )


def test_review_edit_save_and_layouts(app_factory, samples):
    app, pid, _, seeded = _seeded_app(app_factory, samples)
    passport, permit = seeded["passport"], seeded["permit"]
    truth = samples["passport"][1]["fields"]

    # Passport row: its photo in the P slot from the back end's data URL, no permit photo.
    _open_row(app, passport["row_id"])
    app.wait_for("document.querySelector('#workspace [data-slot=P] img.slot-img')")
    assert _slot(app, "P")["img"].startswith("data:image/")
    t_slot = _slot(app, "T")
    assert t_slot["img"] is None and "尚未上傳臺胞證照片" in t_slot["text"]
    assert _groups(app) == ["基本資料", "護照"]
    assert _banners(app) == []

    # A verified MRZ locks the values its check digits vouch for, and the MRZ line itself.
    for key in MRZ_VERIFIED + ("mrz_raw",):
        f = _field(app, key)
        assert (f["readOnly"], f["lockIcon"], "locked" in f["cls"]) == (True, True, True), key
    for key in ("chinese_name", "english_name", "sex"):
        assert _field(app, key)["readOnly"] is False, key
    assert _field(app, "date_of_birth")["value"] == truth["date_of_birth"]
    # The read-only MRZ shows its two lines one above the other.
    assert _field(app, "mrz_raw")["value"] == "\n".join(samples["passport"][1]["mrz"])
    app.screenshot("workspace-1280x800")

    # Edit the Chinese name; Tab carries on to the next field (the workspace is not redrawn).
    _type(app, "field-chinese_name", "王小明").send_keys(Keys.TAB)
    app.wait_for("document.activeElement && document.activeElement.id === 'field-english_name'")
    assert "edited" in _field(app, "chinese_name")["cls"]
    assert app.js("return document.querySelector('#saveEditsBtn .badge').textContent;") == "1"
    assert not app.js("return document.getElementById('saveEditsBtn').disabled;")
    assert app.js(
        "return !!document.querySelector(\"#tileStrip .tile[data-row-id='\" + arguments[0] + \"'] .sdot-edited\");",
        passport["row_id"],
    )
    # A locked field takes no typing.
    app.driver.find_element(By.ID, "field-passport_number").send_keys("999")
    assert _field(app, "passport_number")["value"] == truth["passport_number"]
    app.screenshot("workspace-edited-1280x800")

    app.driver.find_element(By.ID, "saveEditsBtn").click()
    _wait_toast(app, "已儲存修改")
    stored = _stored(app, pid, passport["row_id"])
    assert stored["chinese_name"] == "王小明"
    # The save records the value the operator replaced, so later photos never overwrite it.
    assert "\"chinese_name\"" in stored["operator_edits"]
    derived = ("chinese_name", "name_review", "name_review_reason", "operator_edits")
    assert {k: v for k, v in stored.items() if k not in derived} == {
        k: v for k, v in passport.items() if k not in derived
    }
    assert _stored(app, pid, permit["row_id"]) == permit
    assert _field(app, "chinese_name")["value"] == "王小明"
    assert "edited" not in _field(app, "chinese_name")["cls"]
    assert app.js("return document.getElementById('saveEditsBtn').disabled;")
    # Nothing left to save (the button is disabled; the action itself still says so).
    app.js("saveAll();")
    _wait_toast(app, "沒有修改需要儲存")

    # Permit row: the P slot stays empty rather than showing the permit, no passport group, and
    # its field check banner goes once anything is edited and the workspace is drawn again.
    _open_row(app, permit["row_id"])
    app.wait_for("document.querySelector('#workspace [data-slot=T] img.slot-img')")
    assert _slot(app, "P")["img"] is None and "尚未上傳護照照片" in _slot(app, "P")["text"]
    assert _groups(app) == ["基本資料", "臺胞證"]
    assert _banners(app) == ["缺少必填欄位"]
    assert _field(app, "sex")["value"] == "F"  # stored as 女
    assert all(not _field(app, k)["readOnly"] for k in ("taibaozheng_number", "taibaozheng_valid_until"))
    app.screenshot("workspace-banner-1280x800")
    _type(app, "field-taibaozheng_valid_until", "2026/01/31").send_keys(Keys.TAB)
    _open_row(app, passport["row_id"])
    _open_row(app, permit["row_id"])
    assert _banners(app) == []
    assert _field(app, "taibaozheng_valid_until")["value"] == "2026/01/31"

    # The lightbox opens on a click of the photo and closes on the next click.
    app.wait_for("document.querySelector('#workspace [data-slot=T] img.slot-img')")
    app.driver.find_element(By.CSS_SELECTOR, "#workspace [data-slot=T] img.slot-img").click()
    app.wait_for("document.getElementById('lightbox').classList.contains('open')")
    app.driver.find_element(By.ID, "lightbox").click()
    app.wait_for("!document.getElementById('lightbox').classList.contains('open')")

    # Text being typed survives a redraw of the page (rows arriving during a run redraw it):
    # it becomes an edit, and the focus and caret stay in the field.
    _open_row(app, passport["row_id"])
    field = app.driver.find_element(By.ID, "field-english_name")
    field.click()
    field.send_keys(Keys.END, "X")
    app.js("render();")
    app.wait_for("document.activeElement && document.activeElement.id === 'field-english_name'")
    app.driver.switch_to.active_element.send_keys("Y")
    assert _field(app, "english_name")["value"] == passport["english_name"] + "XY"
    assert app.js("return editedRows[arguments[0]].english_name;", passport["row_id"]) == passport["english_name"] + "X"

    app.wait_for("document.querySelector('#workspace [data-slot=P] img.slot-img')")
    app.resize(900, 600)
    columns = app.js("return getComputedStyle(document.getElementById('workspace')).gridTemplateColumns;")
    assert len(columns.split()) == 1, columns
    # The field column scrolls inside its cell instead of growing the page.
    assert app.js(
        "const f = document.querySelector('#workspace .ws-fields').getBoundingClientRect();"
        "return f.bottom <= window.innerHeight + 1;"
    )
    app.screenshot("workspace-900x600")


def test_failed_save_keeps_the_unsaved_row_and_rerun_reads_one_row_again(app_factory, samples):
    app, pid, recognised, seeded = _seeded_app(app_factory, samples)
    passport, permit = seeded["passport"], seeded["permit"]

    # Edits in both rows; the permit row then disappears behind the page's back.
    _open_row(app, passport["row_id"])
    _type(app, "field-english_name", "WANG, XIAO-MING").send_keys(Keys.TAB)
    _open_row(app, permit["row_id"])
    _type(app, "field-chinese_name", "賴琪琪").send_keys(Keys.TAB)
    assert app.js("return document.querySelector('#saveEditsBtn .badge').textContent;") == "2"
    assert app.invoke("delete_row", {"projectId": pid, "rowId": permit["row_id"]}) is True

    app.driver.find_element(By.ID, "saveEditsBtn").click()
    _wait_toast(app, "儲存失敗：找不到要更新的記錄")
    assert _stored(app, pid, passport["row_id"])["english_name"] == "WANG, XIAO-MING"
    assert _stored(app, pid, permit["row_id"]) is None
    assert app.js("return editedRows;") == {permit["row_id"]: {"chinese_name": "賴琪琪"}}

    # Re-running one row: a cancelled confirmation changes nothing.
    _open_row(app, passport["row_id"])
    app.answer_next_dialog(None)
    app.driver.find_element(By.ID, "reOcrBtn").click()
    app.wait_dialog_answered()
    assert _stored(app, pid, passport["row_id"]) is not None

    # Confirmed: the row goes, its photo (and the permit's, pending since its row was removed)
    # is read again, and the rows come back through the page's own polling.
    app.answer_next_dialog(True)
    app.driver.find_element(By.ID, "reOcrBtn").click()
    _wait_toast(app, "已加入重新辨識佇列")
    assert _stored(app, pid, passport["row_id"]) is None
    app.wait_for("pollTimer !== null")
    app.wait_for("document.querySelectorAll('#tileStrip .tile').length === 2", timeout=RUN_TIMEOUT)
    app.wait_for("pollTimer === null", timeout=RUN_TIMEOUT)
    again = _rows_by_kind(app, pid)
    # What the engine reads from the same photos, not the seeded truth nor the saved edit.
    keep = ("chinese_name", "english_name", "passport_number", "mrz_validated", "source_files")
    for kind in ("passport", "permit"):
        assert {k: again[kind].get(k) for k in keep} == {k: recognised[kind].get(k) for k in keep}, kind

    # The tile's remove button takes the row with its photo; nothing is pending afterwards.
    permit_tile = f"#tileStrip .tile[data-row-id='{again['permit']['row_id']}']"
    ActionChains(app.driver).move_to_element(app.driver.find_element(By.CSS_SELECTOR, permit_tile)).perform()
    app.answer_next_dialog(True)
    app.driver.find_element(By.CSS_SELECTOR, permit_tile + " .tile-del").click()
    app.wait_for("document.querySelectorAll('#tileStrip .tile').length === 1")
    assert [r["row_id"] for r in app.invoke("get_results", {"projectId": pid})] == [again["passport"]["row_id"]]
    assert app.invoke("count_pending_images", {"projectId": pid}) == 0


def test_empty_project_offers_the_drop_area(app_factory, tmp_path):
    app = app_factory()
    _unlock_first_start(app)
    app.js_async("createProject('空專案').then(() => done(true));")
    app.wait_for("document.getElementById('wsDrop')")
    text = app.js("return document.getElementById('wsDrop').textContent;")
    assert text == "上傳證件照片以開始拖拉照片至此，或點擊選檔支援 JPG / PNG · 護照 · 臺胞證 (本式 / 卡式)"
    app.screenshot("workspace-empty-1280x800")

    # The drop area opens the file dialog; a pick without images uploads nothing.
    pdf = tmp_path / "scan.pdf"
    pdf.write_bytes(b"%PDF-1.4\n")
    app.answer_next_dialog([str(pdf)])
    app.driver.find_element(By.ID, "wsDrop").click()
    _wait_toast(app, "沒有支援的圖片格式")
    pid = app.js("return currentProject;")
    assert app.invoke("get_results", {"projectId": pid}) == []
    assert app.invoke("count_pending_images", {"projectId": pid}) == 0
