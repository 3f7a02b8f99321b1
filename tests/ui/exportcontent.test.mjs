import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const x = require("../../frontend/js/exportcontent.js");

const BOM = "\uFEFF";
const HEADER_LINE = '"#","中文姓名","英文姓名","性別","出生日期","身分證字號","護照號碼","有效日期","臺胞證號碼","有效日期","MRZ"';
const EMPTY_FIELDS = Array(9).fill('""').join(",");

function csvLines(rows, title = "T") {
  const text = x.buildCsvContent(rows, title);
  assert.ok(text.startsWith(BOM), "UTF-8 byte-order mark first");
  return text.slice(1).split("\n");
}

// The CSV cell of one field of a one-row export (no fixture value holds a comma).
function fieldCell(row, key) {
  const keys = ["chinese_name", "english_name", "sex", "date_of_birth", "id_number", "passport_number",
    "passport_expiry_date", "taibaozheng_number", "taibaozheng_valid_until"];
  return csvLines([row])[3].split(",")[1 + keys.indexOf(key)];
}

test("CSV file layout: title, empty line, headers, numbered rows, no final line feed", () => {
  const rows = [
    { chinese_name: "王小明", sex: "男", date_of_birth: "19900103", passport_number: "312345678", mrz_validated: "true" },
    {},
  ];
  const text = x.buildCsvContent(rows, "專案：甲");
  assert.equal(
    text,
    BOM +
      [
        '"專案：甲"',
        "",
        HEADER_LINE,
        '1,"王小明","","M","1990/01/03","","\'312345678","","","","PASS"',
        `2,${EMPTY_FIELDS},""`,
      ].join("\n")
  );
  assert.ok(!text.endsWith("\n"));
  // No rows: title, gap and header only.
  assert.deepEqual(csvLines([]), ['"T"', "", HEADER_LINE]);
});

test("CSV cells: formula neutralising, quotes doubled, document numbers kept as text", () => {
  const cases = [
    // [field, stored value, CSV cell]
    ["english_name", "-WANG", `"'-WANG"`],
    ["english_name", "=SUM(A1:A2)", `"'=SUM(A1:A2)"`],
    ["english_name", "+886", `"'+886"`],
    ["english_name", "@cmd", `"'@cmd"`],
    ["english_name", "\t=1+1", `"'\t=1+1"`],
    ["english_name", "\r=1+1", `"'\r=1+1"`],
    ["english_name", "A\tB", '"A\tB"'],
    ["english_name", "WANG-LI", '"WANG-LI"'],
    ["english_name", 'A "B" C', '"A ""B"" C"'],
    ["english_name", '"', '""""'],
    ["chinese_name", "'王", `"'王"`],
    ["passport_number", "012345678", `"'012345678"`],
    ["passport_number", "'012345678", `"'012345678"`],
    ["passport_number", "-12", `"'-12"`],
    ["passport_number", "", '""'],
    ["taibaozheng_number", "00123456", `"'00123456"`],
    ["id_number", "0123", '"0123"'],
    ["date_of_birth", "1990-1-3", '"1990/01/03"'],
    ["date_of_birth", "19900431", '"19900431"'],
  ];
  for (const [key, value, want] of cases) {
    assert.equal(fieldCell({ [key]: value }, key), want, `${key}=${value}`);
  }
});

test("a line feed inside a value stays inside its quoted cell", () => {
  const text = x.buildCsvContent([{ chinese_name: "王\n明" }], "T");
  assert.ok(text.endsWith(`\n1,"王\n明",${Array(8).fill('""').join(",")},""`));
});

test("MRZ column text: corrected by hand only where the operator corrected the row", () => {
  const cases = [["true", "PASS"], ["manual", "號碼相符"], ["false", "FAIL"], ["", ""], [undefined, ""], ["TRUE", ""]];
  for (const [v, want] of cases) assert.equal(x.mrzExportText({ mrz_validated: v }), want, String(v));
  assert.equal(x.mrzExportText({ mrz_validated: "manual", field_corrected: "operator_edited" }), "已人工修正");
  assert.equal(x.mrzExportText({ mrz_validated: "manual", field_corrected: "passport_id_swapped" }), "號碼相符");
  assert.equal(x.mrzExportText({ mrz_validated: "false", field_corrected: "operator_edited" }), "FAIL");
});

test("rows in which nothing was read are not exported", () => {
  const rows = [
    { row_id: "a", source_files: "a.jpg", field_review: "1" },
    { row_id: "b", chinese_name: "王小明" },
    { row_id: "c", sex: " ", mrz_raw: "" },
    { row_id: "d", mrz_validated: "false" },
  ];
  assert.deepEqual(x.exportableRows(rows).map((r) => r.row_id), ["b", "d"]);
  assert.deepEqual(x.exportableRows([]), []);
});

test("Excel payload: display values as text, nothing neutralised, no apostrophes", () => {
  const rows = [
    { english_name: "-WANG", passport_number: "012345678", sex: "female", taibaozheng_valid_until: "1 feb 2030", mrz_validated: "manual" },
    { chinese_name: 'A "B"', mrz_validated: "false" },
  ];
  const p = x.buildXlsxPayload(rows, "TITLE");
  assert.equal(p.title, "TITLE");
  assert.deepEqual(p.headers, x.EXPORT_HEADERS);
  assert.equal(p.headers.length, 11);
  assert.deepEqual(p.rows, [
    ["1", "", "-WANG", "F", "", "", "012345678", "", "", "2030/02/01", "號碼相符"],
    ["2", 'A "B"', "", "", "", "", "", "", "", "", "FAIL"],
  ]);
  assert.deepEqual(x.buildXlsxPayload([], "T").rows, []);
});

test("export title", () => {
  const now = new Date(2026, 4, 7, 9, 5);
  const cases = [
    [{ name: "入境團" }, 3, "專案：入境團\u3000匯出時間：2026-05-07 09:05\u3000共 3 筆"],
    [{ id: "p1", name: "" }, 1, "專案：未命名專案\u3000匯出時間：2026-05-07 09:05\u3000共 1 筆"],
    [null, 0, "專案：未命名專案\u3000匯出時間：2026-05-07 09:05\u3000共 0 筆"],
  ];
  for (const [project, n, want] of cases) assert.equal(x.buildExportTitle(project, n, now), want);
});

test("default file name and the name shown after saving", () => {
  const names = [
    [{ id: "p1", name: "入境團" }, "csv", "入境團.csv"],
    [{ id: "p1", name: "" }, "xlsx", "p1.xlsx"],
    [null, "csv", "export.csv"],
  ];
  for (const [project, ext, want] of names) assert.equal(x.exportFileName(project, ext), want);
  const paths = [["/home/u/out/a.csv", "a.csv"], ["a.xlsx", "a.xlsx"], ["/tmp/dir/", ""]];
  for (const [path, want] of paths) assert.equal(x.baseName(path), want);
});
