// Content of the CSV and Excel exports, built from the rows the page shows with the same display
// formatting as the workspace. Pure: no page, no bridge; uses ALL_FIELDS and displayVal of util.js.

// In the page util.js is loaded first; under node its globals come from its exports.
const { ALL_FIELDS: EXPORT_FIELDS, displayVal: exportDisplayVal } =
  typeof ALL_FIELDS !== "undefined" ? { ALL_FIELDS, displayVal } : require("./util.js");

const EXPORT_HEADERS = ["#", ...EXPORT_FIELDS.map((f) => f.label), "MRZ"];

// Fields a spreadsheet would turn into numbers and strip of leading zeros.
const EXPORT_TEXT_KEYS = ["passport_number", "taibaozheng_number"];

// "manual" says the numbers agree with an MRZ whose check digits failed. Recognition sets it as
// often as an operator's correction does, so only a row the operator corrected is called
// corrected by hand.
function mrzExportText(row) {
  const v = row && row.mrz_validated;
  if (v === "true") return "PASS";
  if (v === "manual") return row.field_corrected === "operator_edited" ? "已人工修正" : "號碼相符";
  if (v === "false") return "FAIL";
  return "";
}

// Rows that hold something to export: a photo in which nothing was read would be a line of empty
// cells.
function exportableRows(rows) {
  return (rows || []).filter((row) => exportCells(row).some((cell) => cell !== ""));
}

function _pad2(n) {
  return String(n).padStart(2, "0");
}

function fmtExportTime(now) {
  return `${now.getFullYear()}-${_pad2(now.getMonth() + 1)}-${_pad2(now.getDate())} ${_pad2(now.getHours())}:${_pad2(now.getMinutes())}`;
}

function buildExportTitle(project, rowCount, now) {
  const name = (project && project.name) || "未命名專案";
  return `專案：${name}\u3000匯出時間：${fmtExportTime(now || new Date())}\u3000共 ${rowCount} 筆`;
}

function exportFileName(project, ext) {
  const base = (project && (project.name || project.id)) || "export";
  return `${base}.${ext}`;
}

// One line of display values: the nine fields, then the MRZ text.
function exportCells(row) {
  return [...EXPORT_FIELDS.map((f) => String(exportDisplayVal(f, row) ?? "")), mrzExportText(row)];
}

// A spreadsheet program runs a cell starting with one of these as a formula (a tab or a carriage
// return ahead of one is skipped over when the cell is read).
function neutraliseFormula(text) {
  return /^[=+\-@\t\r]/.test(text) ? "'" + text : text;
}

function csvQuote(text) {
  return '"' + neutraliseFormula(String(text)).replace(/"/g, '""') + '"';
}

function buildCsvContent(rows, title) {
  const lines = [csvQuote(title), "", EXPORT_HEADERS.map(csvQuote).join(",")];
  rows.forEach((row, i) => {
    const cells = EXPORT_FIELDS.map((f) => {
      let v = String(exportDisplayVal(f, row) ?? "");
      if (EXPORT_TEXT_KEYS.includes(f.key) && v && !v.startsWith("'")) v = "'" + v;
      return csvQuote(v);
    });
    lines.push([String(i + 1), ...cells, csvQuote(mrzExportText(row))].join(","));
  });
  return "\uFEFF" + lines.join("\n");
}

// Arguments of export_xlsx: every cell goes in as text, so nothing is neutralised here.
function buildXlsxPayload(rows, title) {
  return {
    title,
    headers: EXPORT_HEADERS.slice(),
    rows: rows.map((row, i) => [String(i + 1), ...exportCells(row)]),
  };
}

function baseName(path) {
  const s = String(path ?? "");
  return s.slice(s.lastIndexOf("/") + 1);
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {
    EXPORT_HEADERS, mrzExportText, exportableRows, buildExportTitle, exportFileName, exportCells,
    buildCsvContent, buildXlsxPayload, baseName,
  };
}
