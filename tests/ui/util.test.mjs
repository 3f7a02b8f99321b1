import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const u = require("../../frontend/js/util.js");
const { rowPhotoCount } = require("../../frontend/js/render.js");

test("fmtDate reads the three date shapes and leaves everything else as stored", () => {
  const cases = [
    ["3 jan 1990", "1990/01/03"],
    ["03 JAN 1990", "1990/01/03"],
    ["12 Dec 2030", "2030/12/12"],
    ["5 xyz 1990", "1990/01/05"], // unknown month name counts as January
    ["19900103", "1990/01/03"],
    ["1990-1-3", "1990/01/03"],
    ["1990/01/03", "1990/01/03"],
    ["1990.12.31", "1990/12/31"],
    ["2024/02/29", "2024/02/29"],
    ["", ""],
    ["not a date", "not a date"],
    ["1990-01", "1990-01"],
    ["03JAN1990", "03JAN1990"],
  ];
  for (const [input, want] of cases) assert.equal(u.fmtDate(input), want, input);
  assert.equal(u.fmtDate(undefined), "");
});

test("fmtDate never rolls an impossible day or month into another date", () => {
  for (const input of ["19900431", "1990/04/31", "2023-02-29", "1990/13/01", "1990/00/10", "31 apr 1990", "1990/01/00"]) {
    assert.equal(u.fmtDate(input), input);
  }
});

test("fmtSex and displayVal", () => {
  const sexes = [["男", "M"], [" male ", "M"], ["m", "M"], ["女", "F"], ["Female", "F"], ["f", "F"], ["x", "X"], ["", ""]];
  for (const [input, want] of sexes) assert.equal(u.fmtSex(input), want, input);
  const row = { sex: "女", date_of_birth: "19900103", passport_expiry_date: "1 feb 2030", taibaozheng_valid_until: "2031.3.4", id_number: "19900103" };
  assert.equal(u.displayVal({ key: "sex" }, row), "F");
  assert.equal(u.displayVal({ key: "date_of_birth" }, row), "1990/01/03");
  assert.equal(u.displayVal({ key: "passport_expiry_date" }, row), "2030/02/01");
  assert.equal(u.displayVal({ key: "taibaozheng_valid_until" }, row), "2031/03/04");
  assert.equal(u.displayVal({ key: "id_number" }, row), "19900103");
  assert.equal(u.displayVal({ key: "chinese_name" }, row), "");
});

test("fmtProjectMtime", () => {
  assert.equal(u.fmtProjectMtime("2026-05-01T10:00:00"), "2026/05/01");
  assert.equal(u.fmtProjectMtime("20260501_1000"), "2026/05/01");
  assert.equal(u.fmtProjectMtime("proj_abcdefghijk"), "proj_abcde");
});

test("rowNeedsReview is the one review rule", () => {
  assert.equal(u.rowNeedsReview({ mrz_validated: "false" }), true);
  assert.equal(u.rowNeedsReview({ name_review: "1" }), true);
  assert.equal(u.rowNeedsReview({ field_review: "1" }), true);
  assert.equal(u.rowNeedsReview({ doc_type_review: "1" }), true);
  assert.equal(u.rowNeedsReview({ mrz_validated: "true", name_review: "0" }), false);
  assert.equal(u.rowNeedsReview({ mrz_validated: "" }), false);
});

test("field schema and escaping", () => {
  assert.deepEqual(u.ALL_FIELDS.map((f) => f.key), [
    "chinese_name", "english_name", "sex", "date_of_birth", "id_number",
    "passport_number", "passport_expiry_date", "taibaozheng_number", "taibaozheng_valid_until",
  ]);
  assert.equal(u.h(`<a href="x">'&'</a>`), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
});

test("photo count splits merged source files at |", () => {
  assert.equal(rowPhotoCount({ passport_source: "a.jpg", taibaozheng_source: "b.jpg", source_files: "a.jpg|b.jpg|c.jpg" }), 2);
  assert.equal(rowPhotoCount({ passport_source: "a.jpg", taibaozheng_source: " " }), 1);
  assert.equal(rowPhotoCount({ source_files: "a.jpg|b.jpg" }), 2);
  assert.equal(rowPhotoCount({ source_files: "a,b.jpg" }), 1);
  assert.equal(rowPhotoCount({ source_files: "" }), 0);
});

test("upload report: counts, refused files with their reasons, and the toast's kind", () => {
  const refusedByBackEnd = [
    { file: "/home/op/notes.png", reason: "不是可辨識的圖片檔（可用 JPG、JPEG、PNG）" },
    { file: "/home/op/empty.jpg", reason: "檔案是空的（0 位元組）" },
  ];
  const cases = [
    ["all stored", { uploaded: 2, skipped: 0, refused: [] }, [], "已上傳 2 張照片", "success", 0],
    ["duplicates", { uploaded: 1, skipped: 1, refused: [] }, [], "已上傳 1 張照片（1 張重複已略過）", "success", 0],
    ["some refused", { uploaded: 1, skipped: 0, refused: refusedByBackEnd }, ["/x/scan.pdf"],
      "已上傳 1 張照片，3 個檔案未加入", "info", 3],
    ["nothing usable", { uploaded: 0, skipped: 0, refused: refusedByBackEnd }, [],
      "沒有加入任何照片：2 個檔案無法使用", "error", 2],
    ["only duplicates and a refusal", { uploaded: 0, skipped: 1, refused: refusedByBackEnd.slice(1) }, [],
      "已上傳 0 張照片（1 張重複已略過），1 個檔案未加入", "error", 1],
    ["an older reply without the list", { uploaded: 1, skipped: 0 }, [], "已上傳 1 張照片", "success", 0],
  ];
  for (const [what, reply, filtered, message, kind, n] of cases) {
    const r = u.uploadReport(reply, filtered);
    assert.equal(r.message, message, what);
    assert.equal(r.kind, kind, what);
    assert.equal(r.refused.length, n, what);
  }
  const r = u.uploadReport({ uploaded: 0, skipped: 0, refused: refusedByBackEnd }, ["C:\\scans\\a.pdf"]);
  assert.deepEqual(r.refused.map((x) => x.name), ["a.pdf", "notes.png", "empty.jpg"]);
  assert.equal(r.refused[0].reason, "不是可辨識的圖片檔（可用 JPG、JPEG、PNG）");
  assert.equal(r.refused[2].reason, "檔案是空的（0 位元組）");
});

test("project names: trimmed, never blank, no line breaks or control characters, at most 100", () => {
  const cases = [
    ["入境團 A", ""],
    ["  入境團 A  ", ""],
    ["", "請輸入專案名稱"],
    ["   ", "請輸入專案名稱"],
    ["\u3000", "請輸入專案名稱"],
    ["第一行\n第二行", "專案名稱不可包含換行或控制字元"],
    ["tab\there", "專案名稱不可包含換行或控制字元"],
    ["<b>粗體</b>", ""],
    ["名".repeat(100), ""],
    ["名".repeat(101), "專案名稱最多 100 個字"],
    ["𠀀".repeat(100), ""],
  ];
  for (const [name, want] of cases) assert.equal(u.projectNameError(name), want, JSON.stringify(name));
});

test("the run's progress bar only moves forward over the whole run", () => {
  const { phaseOf } = require("../../frontend/js/render.js");
  // Four images: preprocessing runs ahead while recognition follows one at a time.
  const polls = [
    [0, 0], [1, 0], [3, 0], [4, 0], [4, 1], [4, 2], [4, 3], [4, 4],
  ].map(([preprocessed, processed]) => phaseOf({ status: "processing", total: 4, preprocessed, processed }).pct);
  for (let i = 1; i < polls.length; i++) assert.ok(polls[i] >= polls[i - 1], `poll ${i}: ${polls}`);
  assert.equal(polls[0], 0);
  assert.equal(polls.at(-1), 100);
  assert.equal(phaseOf({ status: "done", total: 4, preprocessed: 4, processed: 4 }).pct, 100);
  assert.equal(phaseOf({ status: "processing", total: 0 }).pct, 0);
  assert.deepEqual(
    [0, 4].map((pre) => phaseOf({ status: "processing", total: 4, preprocessed: pre, processed: 0 }).phase),
    ["pp", "ocr"]
  );
});

test("a wheel over the tile strip scrolls it sideways, in pixels", () => {
  const { stripWheelDelta } = require("../../frontend/js/render.js");
  const cases = [
    [{ deltaX: 0, deltaY: 120, deltaMode: 0 }, 120],
    [{ deltaX: -80, deltaY: 5, deltaMode: 0 }, -80],
    [{ deltaX: 0, deltaY: 3, deltaMode: 1 }, 120],
    [{ deltaX: 1, deltaY: 0, deltaMode: 2 }, 500],
    [{ deltaX: 0, deltaY: 0, deltaMode: 0 }, 0],
  ];
  for (const [event, want] of cases) assert.equal(stripWheelDelta(event, 500), want, JSON.stringify(event));
});

test("failures reach the operator in Chinese, with the system's text in brackets", () => {
  const cases = [
    ["network error: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      "無法連線到下載伺服器，請檢查網路連線（network error: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server）"],
    ["network error: no data received for 30 s", /^下載停滯：.*（network error: no data received for 30 s）$/],
    ["network error: HTTP status 404 for http://h/x", /^伺服器上找不到檔案（/],
    ["hash mismatch: expected aa, got bb", /^下載的檔案校驗不符/],
    ["the update check failed: Could not resolve host: updates.example", /^無法連線到更新服務/],
    ["locked", "程式已鎖定，請先解鎖（locked）"],
    ["something else", "發生錯誤（something else）"],
    ["此版本未設定更新來源，無法檢查更新。", "此版本未設定更新來源，無法檢查更新。"],
    ["找不到要儲存的資料夾（No such file or directory）", "找不到要儲存的資料夾（No such file or directory）"],
    ["", ""],
  ];
  for (const [text, want] of cases) {
    const got = u.operatorErrorText(text);
    if (want instanceof RegExp) assert.match(got, want, text);
    else assert.equal(got, want, text);
  }
});
