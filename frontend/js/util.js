// Shared page state, field schema and helpers. Loaded first; every later script uses these globals.
// The pure helpers are also exported for node tests.

const SHARED = [
  { key: "chinese_name", label: "中文姓名", group: "基本資料", mono: false },
  { key: "english_name", label: "英文姓名", group: "基本資料", mono: true },
  { key: "sex", label: "性別", group: "基本資料", mono: false },
  { key: "date_of_birth", label: "出生日期", group: "基本資料", mono: true },
  { key: "id_number", label: "身分證字號", group: "基本資料", mono: true },
];
const PP = [
  { key: "passport_number", label: "護照號碼", group: "護照", mono: true },
  { key: "passport_expiry_date", label: "有效日期", group: "護照", mono: true },
];
const TB = [
  { key: "taibaozheng_number", label: "臺胞證號碼", group: "臺胞證", mono: true },
  { key: "taibaozheng_valid_until", label: "有效日期", group: "臺胞證", mono: true },
];
const MRZ_FIELDS = [
  { key: "mrz_raw", label: "MRZ", group: "護照", mono: true, locked: true, wide: true },
];
const ALL_FIELDS = [...SHARED, ...PP, ...TB];

const PROJECT_DOTS = ["#0f766e", "#b45309", "#3b6cd0", "#7a5af0", "#0891b2", "#65a30d", "#d97706", "#be185d"];

// Page state lives in memory only: every start begins fresh.
var route = "home";
var projects = [];
var currentProject = null;
var results = [];
var activeRowId = null;
var editedRows = {};
var _editSeq = 0;

// The edits of one row, made on its first edit. Saving goes in the order rows were first edited:
// object keys alone would put all-digit row ids first.
function rowEdits(rowId) {
  if (!editedRows[rowId]) {
    editedRows[rowId] = {};
    Object.defineProperty(editedRows[rowId], "seq", { value: ++_editSeq });
  }
  return editedRows[rowId];
}
var pollTimer = null;
var _lastProcessed = 0;
var _phaseState = null;
var pendingCount = 0;
var sidebarCollapsed = false;
var kebabOpen = null;
var settingsSection = "vlm";
var _localModelActive = false;
var _updateInfo = null;
var _sysInfo = null;
var _imgCache = {};

function bridge() {
  return typeof window !== "undefined" ? window.__QJV__ : undefined;
}

function invoke(cmd, args) {
  return bridge().invoke(cmd, args || {});
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

function pad2(n) {
  return String(n).padStart(2, "0");
}

// A date whose day or month is out of range is shown as stored: rolling 1990/04/31 over to
// 1990/05/01 would put a date on screen and in exports that the document never had.
function fmtDate(value) {
  if (value === null || value === undefined) return "";
  const text = String(value);
  const s = text.trim();
  if (!s) return text;
  let y, m, d;
  let match = /^(\d{1,2}) ([A-Za-z]{3}) (\d{4})$/.exec(s);
  if (match) {
    const idx = MONTHS.indexOf(match[2].toLowerCase());
    y = +match[3];
    m = idx < 0 ? 1 : idx + 1;
    d = +match[1];
  } else if ((match = /^(\d{4})(\d{2})(\d{2})$/.exec(s))) {
    [y, m, d] = [+match[1], +match[2], +match[3]];
  } else if ((match = /^(\d{4})[/.-](\d{1,2})[/.-](\d{1,2})$/.exec(s))) {
    [y, m, d] = [+match[1], +match[2], +match[3]];
  } else {
    return text;
  }
  const days = new Date(Date.UTC(y, m, 0)).getUTCDate();
  if (m < 1 || m > 12 || d < 1 || d > days) return text;
  return `${String(y).padStart(4, "0")}/${pad2(m)}/${pad2(d)}`;
}

function fmtSex(value) {
  const s = String(value ?? "").trim().toUpperCase();
  if (s === "男" || s === "MALE" || s === "M") return "M";
  if (s === "女" || s === "FEMALE" || s === "F") return "F";
  return s;
}

function displayVal(field, row) {
  const key = typeof field === "string" ? field : field.key;
  const v = (row && row[key]) ?? "";
  if (/date|expiry|issue|valid/.test(key)) return fmtDate(v);
  if (key === "sex") return fmtSex(v);
  return v;
}

function fmtProjectMtime(value) {
  const s = String(value ?? "");
  let m = /^(\d{4})-(\d{2})-(\d{2})/.exec(s);
  if (m) return `${m[1]}/${m[2]}/${m[3]}`;
  m = /^(\d{4})(\d{2})(\d{2})/.exec(s);
  if (m) return `${m[1]}/${m[2]}/${m[3]}`;
  return s.slice(0, 10);
}

function rowNeedsReview(row) {
  if (!row) return false;
  return (
    row.mrz_validated === "false" ||
    row.name_review === "1" ||
    row.field_review === "1" ||
    row.doc_type_review === "1"
  );
}

function h(value) {
  return String(value ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function makeEl(tag, attrs, children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "cls") el.className = v;
    else if (k === "text") el.textContent = v;
    else if (k === "html") el.innerHTML = v;
    else if (k.startsWith("on") && typeof v === "function") el.addEventListener(k.slice(2), v);
    else el.setAttribute(k, v === true ? "" : v);
  }
  for (const c of [].concat(children || [])) {
    if (c === null || c === undefined || c === false) continue;
    el.append(typeof c === "string" || typeof c === "number" ? document.createTextNode(String(c)) : c);
  }
  return el;
}

const ICONS = {
  plus: '<path d="M12 5v14M5 12h14"/>',
  folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  edit: '<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13 7l4 4"/>',
  trash: '<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/>',
  play: '<path d="M7 5l12 7-12 7z"/>',
  save: '<path d="M5 4h11l3 3v13H5z"/><path d="M8 4v5h8V4M8 20v-6h8v6"/>',
  download: '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>',
  upload: '<path d="M12 20V9M7 14l5-5 5 5M5 4h14"/>',
  home: '<path d="M4 11l8-7 8 7v9H4z"/><path d="M10 20v-6h4v6"/>',
  bell: '<path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4z"/><path d="M10 20a2 2 0 0 0 4 0"/>',
  cog: '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>',
  sidebar: '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M9 4v16"/>',
  x: '<path d="M6 6l12 12M18 6L6 18"/>',
  kebab: '<circle cx="12" cy="5" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="12" cy="19" r="1"/>',
  "chevron-r": '<path d="M9 6l6 6-6 6"/>',
  check: '<path d="M5 12l5 5 9-10"/>',
  lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
  fingerprint: '<path d="M12 11v3a7 7 0 0 1-2 5"/><path d="M8 8a5 5 0 0 1 9 3v2"/><path d="M5 11a7 7 0 0 1 12-5"/>',
  doc: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4M9 13h6M9 17h6"/>',
  image: '<rect x="3" y="5" width="18" height="14" rx="2"/><circle cx="9" cy="10" r="1.5"/><path d="M21 16l-5-5-9 8"/>',
  copy: '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3"/>',
  cpu: '<rect x="6" y="6" width="12" height="12" rx="1"/><path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4"/>',
  "refresh-cw": '<path d="M20 4v6h-6M4 20v-6h6"/><path d="M18 10a7 7 0 0 0-12-3M6 14a7 7 0 0 0 12 3"/>',
  zap: '<path d="M13 2L4 14h7l-1 8 9-12h-7z"/>',
  external: '<path d="M14 4h6v6M20 4l-9 9M18 14v6H4V6h6"/>',
  key: '<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M17 6l3 3"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.5"/>',
  wifi: '<path d="M2 9a15 15 0 0 1 20 0M5 12.5a10 10 0 0 1 14 0M8.5 16a5 5 0 0 1 7 0"/><circle cx="12" cy="19" r=".5"/>',
};

function icon(name, size) {
  const s = size || 16;
  return `<svg width="${s}" height="${s}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${ICONS[name] || ""}</svg>`;
}

function sdot(status) {
  return makeEl("span", { cls: "sdot sdot-" + status });
}

function toast(message, kind) {
  const stack = document.getElementById("toastStack");
  const el = makeEl("div", { cls: "toast toast-" + (kind || "info"), role: "status" }, [
    makeEl("span", { cls: "toast-dot" }),
    makeEl("span", { text: String(message) }),
  ]);
  (stack || document.body).append(el);
  setTimeout(() => {
    el.classList.add("toast-out");
    setTimeout(() => el.remove(), 300);
  }, 2500);
  return el;
}

async function getImageDataUrl(projectId, fileName) {
  const key = projectId + "\u0000" + fileName;
  if (_imgCache[key]) return _imgCache[key];
  try {
    const url = await invoke("get_image_data", { projectId, filename: fileName });
    if (url) _imgCache[key] = url;
    return url || "";
  } catch (e) {
    return "";
  }
}

function clearImageCache() {
  _imgCache = {};
}

let _sysInfoPromise = null;
function ensureSystemInfo(redraw) {
  if (_sysInfo || _sysInfoPromise) return;
  _sysInfoPromise = invoke("get_system_info")
    .then((v) => (_sysInfo = v || {}))
    .catch(() => (_sysInfo = { os: "", arch: "", accelerator: null, devices: [] }))
    .then(() => redraw && redraw());
}

function osLabel() {
  if (!_sysInfo) return "偵測中…";
  const os = _sysInfo.os || "";
  return { macos: "macOS", windows: "Windows", linux: "Linux" }[os] || os || "未知";
}

function accelDesc() {
  const a = _sysInfo && _sysInfo.accelerator;
  if (!a) return "";
  return a.description || a.name || "";
}

function accelIsCpu() {
  const a = _sysInfo && _sysInfo.accelerator;
  return !!a && a.kind === "CPU";
}

async function openExternal(url) {
  try {
    await invoke("open_external_url", { url });
  } catch (e) {
    toast("無法開啟連結：" + operatorErrorText(e), "error");
  }
}

// What the operator reads for a failure: the back end's and the libraries' texts are partly
// English, so a known one is said in Chinese with the system's text after it in brackets, and
// any other English text gets a Chinese lead. Chinese texts pass unchanged.
const ERROR_TEXTS = [
  [/^network error: no data received/, "下載停滯：伺服器超過 30 秒沒有傳來任何資料，已停止。請檢查網路後重試"],
  [/^network error: HTTP status 404/, "伺服器上找不到檔案"],
  [/^network error: HTTP status/, "伺服器拒絕了下載要求"],
  [/^network error: .*(resolve|connect|Connection refused|Couldn't|unreachable)/i, "無法連線到下載伺服器，請檢查網路連線"],
  [/^network error: .*(timed out|timeout)/i, "連線逾時，請檢查網路後重試"],
  [/^network error: /, "網路錯誤，下載中斷"],
  [/^hash mismatch: /, "下載的檔案校驗不符，已刪除，請重試"],
  [/^IO error: .*(No space|space left)/i, "磁碟空間不足，無法寫入檔案"],
  [/^IO error: /, "無法寫入檔案"],
  [/^file not found: /, "找不到檔案"],
  [/^no SHA-256 digest for /, "無法確認下載檔案的完整性，未保留檔案"],
  [/^Model not found$/, "找不到此模型"],
  [/^Failed to load model/, "無法載入模型，檔案可能不完整或不是有效的模型"],
  [/^locked$/, "程式已鎖定，請先解鎖"],
  [/^Project not found$/, "找不到此專案"],
  [/^Invalid project ID$/, "專案代碼無效"],
  [/^Invalid path$/, "路徑無效"],
  [/^the update check failed: /, "無法連線到更新服務，請檢查網路連線"],
  [/^the update service answered with status/, "更新服務回應錯誤"],
  [/^Download request failed with status/, "更新檔下載失敗"],
  [/^release .* has no build for /, "新版本沒有此平台的安裝檔"],
  [/signature|minisign/i, "更新檔簽章驗證失敗，未安裝"],
];

function operatorErrorText(error) {
  const text = String(error ?? "").trim();
  if (!text || /[㐀-鿿]/.test(text)) return text;
  const known = ERROR_TEXTS.find(([pattern]) => pattern.test(text));
  return `${known ? known[1] : "發生錯誤"}（${text}）`;
}

const PROJECT_NAME_MAX = 100;

// Why a project name cannot be saved (the back end checks the same), or "" when it can.
function projectNameError(name) {
  const trimmed = String(name ?? "").trim();
  if (!trimmed) return "請輸入專案名稱";
  if (/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/.test(trimmed)) return "專案名稱不可包含換行或控制字元";
  if ([...trimmed].length > PROJECT_NAME_MAX) return `專案名稱最多 ${PROJECT_NAME_MAX} 個字`;
  return "";
}

// The back end refuses a picked file that is no image in the same words (image_check.cpp).
const UPLOAD_EXTENSION_REASON = "不是可辨識的圖片檔（可用 JPG、JPEG、PNG）";

// What an upload tells the operator: the toast (text and kind) and every file not added with its
// reason. `filteredOut`: the picked paths the page did not send for their extension.
function uploadReport(reply, filteredOut) {
  const uploaded = (reply && reply.uploaded) || 0;
  const skipped = (reply && reply.skipped) || 0;
  const name = (p) => String(p).split(/[\\/]/).pop() || String(p);
  const refused = (filteredOut || [])
    .map((p) => ({ name: name(p), reason: UPLOAD_EXTENSION_REASON }))
    .concat(((reply && reply.refused) || []).map((r) => ({ name: name(r.file), reason: String(r.reason || "") })));
  let message = `已上傳 ${uploaded} 張照片` + (skipped ? `（${skipped} 張重複已略過）` : "");
  let kind = "success";
  if (refused.length) {
    message += `，${refused.length} 個檔案未加入`;
    kind = uploaded ? "info" : "error";
  }
  if (!uploaded && !skipped && refused.length) {
    message = `沒有加入任何照片：${refused.length} 個檔案無法使用`;
  }
  return { message, kind, refused };
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {
    SHARED, PP, TB, MRZ_FIELDS, ALL_FIELDS, PROJECT_DOTS,
    fmtDate, fmtSex, displayVal, fmtProjectMtime, rowNeedsReview, h, uploadReport, projectNameError,
    operatorErrorText,
  };
}
