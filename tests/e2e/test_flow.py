"""The operator's whole road in the real window: project, photos, recognition, export."""

import csv
import io
import re
import subprocess
import zipfile
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import ROOT

GENERATOR = ROOT / "tools" / "samples" / "generate"
FIELD_KEYS = [
    "chinese_name", "english_name", "sex", "date_of_birth", "id_number", "passport_number",
    "passport_expiry_date", "taibaozheng_number", "taibaozheng_valid_until",
]
HEADERS = ["#", "中文姓名", "英文姓名", "性別", "出生日期", "身分證字號", "護照號碼", "有效日期",
           "臺胞證號碼", "有效日期", "MRZ"]
PROJECT = "入境團 A"
EDITED_NAME = '-王 "小明"'


def generate_photos(out, kind, count):
    subprocess.run(
        ["/usr/bin/python3", str(GENERATOR), "--out", str(out), "--kind", kind, "--count", str(count),
         "--seed", "11", "--degrade", "light,jpeg", "--level", "mild"],
        check=True, capture_output=True, timeout=120,
    )
    return sorted(str(p) for p in Path(out).glob("*.jpg"))


def unlock_into_home(app):
    app.wait_for("document.querySelector('#lockScreen[data-mode=setup]')")
    for element_id, keys in (("lockPin", "2580"), ("lockPin2", "2580" + Keys.ENTER)):
        app.driver.find_element(By.ID, element_id).send_keys(keys)
    app.wait_for("document.getElementById('tourOverlay')")
    app.driver.find_element(By.ID, "tourSkip").click()
    app.wait_for("!document.getElementById('tourOverlay') && document.body.dataset.booted === '1'")


def toasts(app):
    return app.js("return [...document.querySelectorAll('#toastStack .toast')].map(t => t.textContent);")


def wait_toast(app, prefix):
    return app.wait_for(
        f"[...document.querySelectorAll('#toastStack .toast')].map(t => t.textContent)"
        f".find(t => t.startsWith({prefix!r}))"
    )


def screenshots_at_both_sizes(app, name):
    for width, height in ((1280, 800), (900, 600)):
        app.resize(width, height)
        app.screenshot(f"{name}-{width}x{height}")
    app.resize(1280, 800)


def open_preview(app):
    app.driver.find_element(By.ID, "exportBtn").click()
    app.wait_for("document.getElementById('exportModal').classList.contains('open')")


def export_through_page(app, fmt, path):
    open_preview(app)
    app.driver.find_element(By.CSS_SELECTOR, f".xp-pill[data-format={fmt}]").click()
    app.answer_next_dialog(str(path))
    app.driver.find_element(By.ID, "exportDownloadBtn").click()
    # The preview closes at once; the save dialog follows.
    assert not app.js("return document.getElementById('exportModal').classList.contains('open');")


def display_date(value):
    m = re.fullmatch(r"(\d{4})(\d{2})(\d{2})|(\d{4})[/.-](\d{1,2})[/.-](\d{1,2})", value.strip())
    if not m:
        return value
    y, mo, d = [int(g) for g in (m.groups()[:3] if m.group(1) else m.groups()[3:])]
    return f"{y:04d}/{mo:02d}/{d:02d}"


def display_value(key, row):
    value = row.get(key, "")
    if re.search("date|expiry|issue|valid", key):
        return display_date(value)
    if key == "sex":
        s = value.strip().upper()
        return {"男": "M", "MALE": "M", "女": "F", "FEMALE": "F"}.get(s, s)
    return value


def expected_cells(row, csv_rules):
    """The nine field cells and the MRZ cell of one exported row."""
    cells = []
    for key in FIELD_KEYS:
        v = display_value(key, row)
        if csv_rules:
            if key in ("passport_number", "taibaozheng_number") and v and not v.startswith("'"):
                v = "'" + v
            if v[:1] in ("=", "+", "-", "@", "\t", "\r"):
                v = "'" + v
        cells.append(v)
    manual = "已人工修正" if row.get("field_corrected") == "operator_edited" else "號碼相符"
    mrz = {"true": "PASS", "manual": manual, "false": "FAIL"}.get(row.get("mrz_validated"), "")
    return cells + [mrz]


def sheet_cells(path):
    """Cell texts of the first worksheet by reference (A1...), plus its merges and raw XML."""
    with zipfile.ZipFile(path) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        shared = z.read("xl/sharedStrings.xml").decode() if "xl/sharedStrings.xml" in z.namelist() else ""
    strings = [re.sub(r"<[^>]+>", "", si) for si in re.findall(r"<si>(.*?)</si>", shared, re.S)]
    unescape = lambda s: s.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&")
    cells = {}
    for ref, attrs, body in re.findall(r'<c r="([A-Z]+\d+)"([^>]*?)(?:/>|>(.*?)</c>)', sheet, re.S):
        if not body:
            cells[ref] = ""  # blank: merged title cells, empty values
            continue
        assert 't="s"' in attrs, f"{ref} is not a text cell: {attrs}"
        cells[ref] = unescape(strings[int(re.search(r"<v>(\d+)</v>", body).group(1))])
    return cells, re.findall(r'<mergeCell ref="([A-Z0-9:]+)"', sheet), sheet


def test_project_photos_recognition_and_exports(app_factory, tmp_path):
    photos = generate_photos(tmp_path / "photos", "passport", 2) + generate_photos(
        tmp_path / "permits", "permit", 1)
    assert len(photos) == 3
    app = app_factory()
    unlock_into_home(app)
    assert app.js("return document.querySelector('.home-empty h2').textContent;") == "還沒有專案"

    # New project through its dialog; the name is trimmed.
    app.driver.find_element(By.ID, "newProjectBtn").click()
    app.wait_for("document.activeElement && document.activeElement.id === 'projectNameInput'")
    app.driver.find_element(By.ID, "projectNameInput").send_keys("  " + PROJECT + " " + Keys.ENTER)
    app.wait_for("!document.getElementById('projectModal').classList.contains('open')")
    wait_toast(app, "專案已建立")
    assert app.js("return document.querySelector('.home-title h2').textContent;") == PROJECT
    project_id = app.js("return currentProject;")

    # Photos through the open dialog; the run starts by itself after the upload.
    app.answer_next_dialog(photos)
    app.driver.find_element(By.ID, "uploadBtn").click()
    wait_toast(app, "已上傳 3 張照片")
    app.wait_for("!document.getElementById('statusBar').hidden")
    wait_toast(app, "開始辨識 3 張照片")
    app.wait_for("document.getElementById('statusLabel').textContent === '辨識完成'", timeout=90)
    assert app.js("return document.getElementById('statusCount').textContent;") == "3 / 3"
    wait_toast(app, "辨識完成！")
    rows = app.invoke("get_results", {"projectId": project_id})
    assert len(rows) == 3
    assert app.js("return document.querySelectorAll('#tileStrip .tile').length;") == 3
    assert app.js("return document.getElementById('homeCounts').textContent;").startswith("3 筆記錄 · 已辨識 3 張")
    screenshots_at_both_sizes(app, "flow-home")

    # Open a row, edit its Chinese name in the workspace and save: the exports carry the edit, with
    # a leading minus sign and inner quotes that a spreadsheet must not take as a formula.
    edited = rows[0]["row_id"]
    app.driver.find_element(By.CSS_SELECTOR, f"#tileStrip .tile[data-row-id='{edited}']").click()
    app.wait_for(f"document.querySelector('#workspace[data-row-id=\"{edited}\"]')")
    name_field = app.driver.find_element(By.ID, "field-chinese_name")
    name_field.clear()
    name_field.send_keys(EDITED_NAME)
    name_field.send_keys(Keys.TAB)
    app.wait_for("document.querySelector('#saveEditsBtn .badge')")
    screenshots_at_both_sizes(app, "flow-workspace")
    app.driver.find_element(By.ID, "saveEditsBtn").click()
    wait_toast(app, "已儲存修改")
    rows = app.invoke("get_results", {"projectId": project_id})
    assert rows[0]["chinese_name"] == EDITED_NAME

    # The preview lists every row with its display values.
    open_preview(app)
    assert app.js("return document.querySelector('#exportModal .modal-sub').textContent;") == (
        "將匯出 3 筆 · 共 10 個欄位 · 確認後點下方按鈕儲存。")
    assert app.js("return [...document.querySelectorAll('#exportTable th')].map(t => t.textContent);") == HEADERS
    assert app.js("return document.getElementById('exportFileName').textContent;") == PROJECT + ".csv"
    assert app.js("return document.getElementById('exportDownloadBtn').textContent;") == "下載 CSV"
    shown = app.js("return [...document.querySelectorAll('#exportTable tbody tr')]"
                   ".map(tr => [...tr.cells].map(td => td.textContent));")
    assert shown == [[str(i)] + [v or "—" for v in expected_cells(row, csv_rules=False)]
                     for i, row in enumerate(rows, start=1)]
    screenshots_at_both_sizes(app, "flow-export-preview")
    app.driver.find_element(By.CSS_SELECTOR, ".xp-pill[data-format=xlsx]").click()
    assert app.js("return document.getElementById('exportFileName').textContent;") == PROJECT + ".xlsx"
    assert app.js("return document.getElementById('exportDownloadBtn').textContent;") == "下載 Excel"
    app.driver.find_element(By.CSS_SELECTOR, "#exportModal .modal-close").click()
    assert not app.js("return document.getElementById('exportModal').classList.contains('open');")

    # Cancelling the save dialog writes nothing and says nothing.
    app.answer_next_dialog(None)
    app.driver.find_element(By.ID, "exportBtn").click()
    app.driver.find_element(By.ID, "exportDownloadBtn").click()
    app.wait_dialog_answered()
    assert not app.dialog_file.exists(), "the save dialog never opened"
    assert not [t for t in toasts(app) if t.startswith(("CSV", "Excel", "匯出失敗"))]

    # CSV: byte-order mark, title, empty line, header, one line per row; numbers kept as text.
    csv_path = tmp_path / "out" / "rows.csv"
    csv_path.parent.mkdir()
    export_through_page(app, "csv", csv_path)
    assert wait_toast(app, "CSV 已匯出至 ") == "CSV 已匯出至 rows.csv"
    data = csv_path.read_bytes()
    assert data.startswith("\ufeff".encode()) and not data.endswith(b"\n")
    text = data.decode("utf-8")[1:]
    lines = text.split("\n")
    assert re.fullmatch(
        r'"專案：入境團 A\u3000匯出時間：\d{4}-\d\d-\d\d \d\d:\d\d\u3000共 3 筆"', lines[0])
    assert lines[1] == ""
    assert lines[2] == ",".join(f'"{h}"' for h in HEADERS)
    parsed = list(csv.reader(io.StringIO(text)))
    assert len(parsed) == 6 and parsed[1] == []
    for i, (cells, row) in enumerate(zip(parsed[3:], rows), start=1):
        assert cells == [str(i)] + expected_cells(row, csv_rules=True)
    assert lines[3].startswith('1,"\'-王 ""小明""",')
    # Row numbers are the only cells written without quotes.
    assert all(f'\n{i},"' in text for i in (1, 2, 3))

    # Excel: titled sheet, merged title row, bold header, every value a text cell.
    xlsx_path = tmp_path / "out" / "rows.xlsx"
    export_through_page(app, "xlsx", xlsx_path)
    assert wait_toast(app, "Excel 已匯出至 ") == "Excel 已匯出至 rows.xlsx"
    cells, merges, sheet = sheet_cells(xlsx_path)
    assert merges == ["A1:K1"]
    assert cells["A1"].startswith("專案：入境團 A\u3000匯出時間：") and cells["A1"].endswith("共 3 筆")
    assert [cells[f"{c}3"] for c in "ABCDEFGHIJK"] == HEADERS
    for i, row in enumerate(rows, start=1):
        got = [cells.get(f"{c}{3 + i}", "") for c in "ABCDEFGHIJK"]
        assert got == [str(i)] + expected_cells(row, csv_rules=False)
    assert cells["B4"] == EDITED_NAME
    assert 'ht="21.75"' in sheet
