import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
// The page loads these as plain scripts sharing one global scope.
Object.assign(globalThis, require("../../frontend/js/util.js"), require("../../frontend/js/fieldlock.js"));
const w = require("../../frontend/js/workspace.js");

const passportRow = {
  row_id: "r1",
  chinese_name: "簡凱宇",
  english_name: "CHIEN, KAI-YU",
  sex: "F",
  date_of_birth: "19810927",
  id_number: "X259044013",
  passport_number: "358024096",
  passport_expiry_date: "2031/09/13",
  mrz_raw: "P<TWNCHIEN<<KAI<YU<<<|3580240967TWN8109275F3109133X259044013<<<<90",
  source_files: "a1b2c3d4.png",
  passport_source: "a1b2c3d4.png",
};

const stateOf = (row, edits, key) => {
  const field = [...ALL_FIELDS, ...MRZ_FIELDS].find((f) => f.key === key);
  return w.fieldState(field, row, edits);
};

test("photo slots", () => {
  const cases = [
    ["passport only", { passport_source: "p.png", source_files: "p.png" }, ["p.png", ""]],
    ["permit only: passport slot stays empty", { taibaozheng_source: " t.jpg ", source_files: "t.jpg" }, ["", "t.jpg"]],
    ["both sides", { passport_source: "p.png", taibaozheng_source: "t.jpg", source_files: "t.jpg|p.png" }, ["p.png", "t.jpg"]],
    ["older row: source files in order", { source_files: "x.jpg|y.png|z.png" }, ["x.jpg", "y.png"]],
    ["older row with empty pieces", { source_files: "|x.jpg||" }, ["x.jpg", ""]],
    ["nothing at all", {}, ["", ""]],
  ];
  for (const [what, row, want] of cases) {
    const slots = w.photoSlots(row);
    assert.deepEqual(slots.map((s) => s.slot + s.label), ["P護照", "T臺胞證"], what);
    assert.deepEqual(slots.map((s) => s.file), want, what);
  }
});

test("manual MRZ with an empty identity number: only the passport number is locked", () => {
  const row = { ...passportRow, mrz_validated: "manual", id_number: "" };
  const locked = ["passport_number", "id_number", "date_of_birth", "passport_expiry_date", "mrz_raw", "chinese_name"]
    .filter((k) => stateOf(row, {}, k).locked);
  assert.deepEqual(locked, ["passport_number", "mrz_raw"]);
  // An edit that empties a locked-by-value field is what the lock sees next time.
  assert.equal(stateOf(row, { passport_number: "" }, "passport_number").locked, false);
});

test("field shows the edit or the formatted stored value", () => {
  const row = { ...passportRow, mrz_validated: "false" };
  assert.deepEqual(stateOf(row, {}, "date_of_birth"), { value: "1981/09/27", locked: false, edited: false, error: true });
  assert.deepEqual(stateOf(row, { date_of_birth: "1981/09/28" }, "date_of_birth"), {
    value: "1981/09/28", locked: false, edited: true, error: false,
  });
  assert.equal(stateOf(row, {}, "sex").value, "F");
  assert.equal(stateOf({ ...row, sex: "女" }, {}, "sex").value, "F");
});

test("a failed MRZ marks the four protected fields, and an edit of one of them lifts its warnings", () => {
  const row = { ...passportRow, mrz_validated: "false", field_review: "1" };
  const amber = (edits) => [...ALL_FIELDS, ...MRZ_FIELDS].filter((f) => w.fieldState(f, row, edits).error).map((f) => f.key);
  assert.deepEqual(amber({}), ["date_of_birth", "id_number", "passport_number", "passport_expiry_date"]);
  assert.deepEqual(amber({ passport_number: "358024097" }), ["date_of_birth", "id_number", "passport_expiry_date"]);

  const titles = (edits) => w.workspaceBanners(row, w.workspaceFlags(row, edits)).map((b) => b.title);
  assert.deepEqual(titles({}), ["需人工確認"]); // the field banner waits behind the MRZ one
  assert.deepEqual(titles({ passport_number: "358024097" }), []); // and stays hidden until saved
  assert.deepEqual(titles({ chinese_name: "簡凱" }), ["需人工確認"]);
});

test("banner flags against unsaved edits", () => {
  const cases = [
    // [what, row flags, edits, banner titles]
    ["clean row", {}, {}, []],
    ["field review alone", { field_review: "1" }, {}, ["部分欄位需確認"]],
    ["field review hides on any edit", { field_review: "1" }, { sex: "M" }, []],
    ["name review", { name_review: "1" }, {}, ["請人工核對姓名"]],
    ["name review hides when the name is edited", { name_review: "1" }, { chinese_name: "簡凱宇" }, []],
    ["name review stays for another edit", { name_review: "1" }, { sex: "M" }, ["請人工核對姓名"]],
    ["document type stays whatever is edited", { doc_type_review: "1" }, { passport_number: "1" }, ["證件類型可能有誤"]],
    [
      "most severe first",
      { mrz_validated: "false", doc_type_review: "1", name_review: "1", field_review: "1", field_corrected: "passport_id_swapped" },
      {},
      ["需人工確認", "證件類型可能有誤", "請人工核對姓名", "已自動修正"],
    ],
    ["reclassified", { field_corrected: "doc_type_reclassified" }, {}, ["已自動修正證件類型"]],
    ["unknown correction", { field_corrected: "other" }, {}, []],
  ];
  for (const [what, flags, edits, want] of cases) {
    const row = { ...passportRow, mrz_validated: "true", ...flags };
    const banners = w.workspaceBanners(row, w.workspaceFlags(row, edits));
    assert.deepEqual(banners.map((b) => b.title), want, what);
    for (const b of banners) assert.equal(b.tone, b.title.startsWith("已自動修正") ? "ok" : "warn", what);
  }
});

test("name review marks the unedited Chinese name only", () => {
  const row = { ...passportRow, mrz_validated: "true", name_review: "1" };
  assert.equal(stateOf(row, {}, "chinese_name").error, true);
  assert.equal(stateOf(row, { chinese_name: "簡凱宇" }, "chinese_name").error, false);
  assert.equal(stateOf(row, {}, "english_name").error, false);
});

test("field groups follow the stored row", () => {
  const keys = (row) => w.fieldGroups(row, w.workspaceFlags(row, {})).map((g) => [g.title, g.fields.length]);
  const cases = [
    ["passport with MRZ", passportRow, [["基本資料", 5], ["護照", 3]]],
    ["passport without MRZ", { ...passportRow, mrz_raw: "" }, [["基本資料", 5], ["護照", 2]]],
    ["permit only", { chinese_name: "王", taibaozheng_number: "12345678", mrz_raw: "" }, [["基本資料", 5], ["臺胞證", 2]]],
    ["MRZ without passport fields draws no group", { mrz_raw: "P<TWN|123" }, [["基本資料", 5]]],
    ["blank passport values count as absent", { passport_number: "  " }, [["基本資料", 5]]],
    ["both documents", { ...passportRow, taibaozheng_valid_until: "2030/01/01" }, [["基本資料", 5], ["護照", 3], ["臺胞證", 2]]],
  ];
  for (const [what, row, want] of cases) assert.deepEqual(keys(row), want, what);
  // Edits never add or remove a group: presence reads the stored row.
  const permit = { taibaozheng_number: "12345678" };
  assert.deepEqual(w.fieldGroups(permit, w.workspaceFlags(permit, { passport_number: "1" })).map((g) => g.title), ["基本資料", "臺胞證"]);
});

test("the name banner gives the reason that raised the flag", () => {
  const text = (reason) => {
    const row = { name_review: "1", name_review_reason: reason };
    return w.workspaceBanners(row, w.workspaceFlags(row, {})).find((b) => b.title === "請人工核對姓名").text;
  };
  assert.match(text("count"), /^中文姓名字數少於英文姓名音節/);
  assert.match(text("surname"), /^英文姓氏的拼法與中文姓氏的讀音不符/);
  assert.match(text("given"), /^英文名字的拼法與中文名字的讀音不符/);
  assert.match(text("stand_in"), /^辨識模型認不出「鍾」「傑」/);
  assert.match(text("uncommon"), /^中文姓名中有臺灣不常用的字形/);
  assert.match(text(undefined), /^中文姓名與英文姓名可能不一致/);
  for (const r of ["count", "surname", "given", undefined]) assert.match(text(r), /修正後儲存即可清除此提醒。$/);
});

test("a date the field check names stays editable under a passing MRZ, and the banner says why", () => {
  // The MRZ's year 98 read as 2098: the check digits pass, so the field would be locked.
  const row = {
    ...passportRow,
    mrz_validated: "true",
    passport_expiry_date: "2098.01.04",
    field_review: "1",
    field_review_reason: "date_range",
    field_review_fields: "passport_expiry_date",
  };
  const expiry = stateOf(row, {}, "passport_expiry_date");
  assert.equal(expiry.locked, false);
  assert.equal(expiry.error, true);
  assert.equal(stateOf(row, {}, "passport_number").locked, true);
  const banners = w.workspaceBanners(row, w.workspaceFlags(row, {}));
  assert.equal(banners.length, 1);
  assert.equal(banners[0].title, "日期不可能成立");
  assert.match(banners[0].text, /「護照有效日期」/);
  assert.match(banners[0].text, /1998 讀成 2098/);
  // Without a named field the lock stands.
  const plain = { ...row, field_review_fields: "" };
  assert.equal(stateOf(plain, {}, "passport_expiry_date").locked, true);
});

test("field banner by reason; a misread issue date is shown so it can be corrected", () => {
  const cases = [
    ["no_document", "", "可能不是證件"],
    ["missing", "id_number,passport_number", "缺少必填欄位"],
    ["unprinted_chinese_name", "chinese_name", "中文姓名不是證件上的"],
    ["permit_number", "taibaozheng_number", "臺胞證號碼格式不符"],
    [undefined, "", "部分欄位需確認"],
  ];
  for (const [reason, fields, title] of cases) {
    const b = w.fieldReviewBanner({ field_review_reason: reason, field_review_fields: fields });
    assert.equal(b.title, title, String(reason));
    assert.ok(b.text.length > 10);
  }
  assert.match(w.fieldReviewBanner({ field_review_reason: "missing", field_review_fields: "id_number,passport_number" }).text,
    /「身分證字號」、「護照號碼」/);
  const order = { ...passportRow, field_review: "1", field_review_reason: "date_order",
    field_review_fields: "passport_issue_date,passport_expiry_date", passport_issue_date: "2032.01.01" };
  const groups = w.fieldGroups(order, w.workspaceFlags(order, {}));
  assert.deepEqual(groups[1].fields.map((f) => f.key),
    ["passport_number", "passport_expiry_date", "passport_issue_date", "mrz_raw"]);
  assert.equal(w.fieldGroups(passportRow, w.workspaceFlags(passportRow, {}))[1].fields.length, 3);
});
