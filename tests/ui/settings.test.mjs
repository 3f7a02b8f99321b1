import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const s = require("../../frontend/js/settings.js");
const { LICENSE_CATEGORIES } = require("../../frontend/js/licenses.js");

test("sections in order, opening on the OCR model", () => {
  assert.deepEqual(
    s.SETTINGS_SECTIONS.map((x) => [x.key, x.label, x.icon]),
    [
      ["vlm", "OCR 模型", "cpu"],
      ["security", "安全", "lock"],
      ["notify", "通知", "bell"],
      ["lan", "區網伺服器", "wifi"],
      ["about", "關於", "info"],
    ],
  );
});

test("accelerator note by what the machine reports", () => {
  const table = [
    [null, "升級包於本機離線推論。"],
    [{ kind: "CPU", description: "AMD EPYC", name: "CPU" }, "升級包於本機 CPU 離線推論。"],
    [{ kind: "GPU", description: "NVIDIA RTX 4060", name: "CUDA0" }, "升級包搭配 NVIDIA RTX 4060 加速、於本機離線推論。"],
    [{ kind: "GPU", description: "", name: "Vulkan0" }, "升級包搭配 Vulkan0 加速、於本機離線推論。"],
    [{ kind: "Accelerator", description: "", name: "" }, "升級包於本機離線推論。"],
  ];
  for (const [accel, text] of table) assert.equal(s.accelNote(accel), text);
});

const BASE = { id: "ppocr-v6", bundled: true, state: "Downloaded" };
const qwen = (state) => ({ id: "qwen3-vl-2b-q8", bundled: false, state });

test("tier inputs from the model list, the active id and the escalation flag", () => {
  const table = [
    // models, active id, escalation -> hasDownloadedQwen, qwenIsPrimary
    [[BASE, qwen("NotDownloaded")], "ppocr-v6", true, false, false],
    [[BASE, qwen("Downloading")], "ppocr-v6", false, false, false],
    [[BASE, qwen("Downloaded")], "ppocr-v6", false, true, false],
    [[BASE, qwen({ Error: "hash mismatch" })], "ppocr-v6", true, false, false],
    [[BASE, qwen("Downloaded")], "qwen3-vl-2b-q8", false, true, true],
    [[BASE, qwen("Downloaded")], "", true, true, false],
  ];
  for (const [models, active, esc, downloaded, primary] of table) {
    const t = s.modelTierInputs(models, active, esc);
    assert.deepEqual(
      [t.baseId, t.hasDownloadedQwen, t.qwenIsPrimary, t.escalationEnabled],
      ["ppocr-v6", downloaded, primary, esc],
      JSON.stringify([models[1].state, active, esc]),
    );
  }
  assert.deepEqual(s.modelState({ Error: "hash mismatch" }), { kind: "Error", message: "hash mismatch" });
  assert.deepEqual(s.modelState("Downloaded"), { kind: "Downloaded", message: "" });
});

test("model sizes as the cards show them", () => {
  assert.equal(s.modelSizeMb(69000000), 66);
  assert.equal(s.modelSizeGb(2279480352), "2.1");
});

test("model download progress text and bar", () => {
  const table = [
    [{ file_index: 0, total_files: 2, bytes_downloaded: 0, bytes_total: 0 }, 0, "檔案 1/2 · 0.0 / 0.0 MB（0%）"],
    [{ file_index: 1, total_files: 2, bytes_downloaded: 524288, bytes_total: 1048576 }, 50, "檔案 2/2 · 0.5 / 1.0 MB（50%）"],
    [{ file_index: 0, total_files: 1, bytes_downloaded: 2279480352, bytes_total: 2279480352 }, 100, "檔案 1/1 · 2173.9 / 2173.9 MB（100%）"],
  ];
  for (const [p, pct, text] of table) assert.deepEqual(s.modelProgressView(p), { pct, text });
});

test("update progress: megabytes with a percentage, or counting without a total", () => {
  const table = [
    [0, 10485760, 0, "0.0 / 10.0 MB（0%）"],
    [5242880, 10485760, 50, "5.0 / 10.0 MB（50%）"],
    [10485760, 10485760, 100, "10.0 / 10.0 MB（100%）"],
    [12000000, 10485760, 100, "11.4 / 10.0 MB（100%）"],
    [3250586, null, null, "3.1 MB…"],
    [3250586, undefined, null, "3.1 MB…"],
  ];
  for (const [d, t, pct, text] of table) assert.deepEqual(s.updateProgressView(d, t), { pct, text }, `${d}/${t}`);
});

test("port field: whole numbers from 1 to 65535 only", () => {
  const table = [["9898", 9898], [" 8080 ", 8080], ["1", 1], ["65535", 65535], ["", null], ["0", null],
    ["70000", null], ["80.5", null], ["-1", null], ["abc", null], [null, null]];
  for (const [v, want] of table) assert.equal(s.parsePort(v), want, String(v));
});

test("webhook links carry the upload address's token", () => {
  assert.deepEqual(s.webhookLinks("http://192.168.1.5:9898/?t=abc123"), [
    "• http://192.168.1.5:9898/api/projects/<專案ID>/export.json?t=abc123",
    "• http://192.168.1.5:9898/api/projects/<專案ID>/export.csv?t=abc123",
    "• http://192.168.1.5:9898/api/projects/<專案ID>/export.xlsx?t=abc123",
  ]);
  assert.equal(s.webhookLinks("http://10.0.0.2:9000/")[0], "• http://10.0.0.2:9000/api/projects/<專案ID>/export.json");
});

test("attribution categories in order, every row complete", () => {
  assert.deepEqual(
    LICENSE_CATEGORIES.map((c) => c.title.split(" (")[0]),
    ["AI Model", "App Framework", "LLM Inference", "Image Processing", "Data & Serialization", "Networking", "Other"],
  );
  for (const c of LICENSE_CATEGORIES) {
    assert.ok(c.rows.length > 0, c.title);
    for (const row of c.rows) assert.ok(row.length === 3 && row.every((x) => x.length > 0), row.join("|"));
  }
});
