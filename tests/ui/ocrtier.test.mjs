import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { OCR_TIER_ENHANCED, OCR_TIER_BASE, ocrAccuracyTier, ocrTierView } = require(
  "../../frontend/js/ocrtier.js",
);

const ENHANCED = "高準確度模式已開啟：難件會自動以 Qwen 複核，辨識更準確。";
const BASE_DOWNLOADED = "目前為基礎準確度。開啟「高準確度模式」可讓難件改由 Qwen 複核。";
const BASE_NUDGE =
  "目前為基礎準確度（內建 PP-OCRv6，開箱即用）。下載準確度升級包可大幅提升中文姓名與難辨欄位的辨識。";

test("tier, dot and text for every combination of the three inputs", () => {
  // [qwenIsPrimary, hasDownloadedQwen, escalationEnabled] -> [tier, dot, text]
  const table = [
    [[false, false, false], [OCR_TIER_BASE, "mode-dot-base", BASE_NUDGE]],
    // Escalation on without the upgrade: the nudge to download, not the switch's text.
    [[false, false, true], [OCR_TIER_BASE, "mode-dot-base", BASE_NUDGE]],
    [[false, true, false], [OCR_TIER_BASE, "mode-dot-base", BASE_DOWNLOADED]],
    [[false, true, true], [OCR_TIER_ENHANCED, "mode-dot-local", ENHANCED]],
    // The upgrade as the primary engine is enhanced whatever the other two say.
    [[true, false, false], [OCR_TIER_ENHANCED, "mode-dot-local", ENHANCED]],
    [[true, true, false], [OCR_TIER_ENHANCED, "mode-dot-local", ENHANCED]],
    [[true, false, true], [OCR_TIER_ENHANCED, "mode-dot-local", ENHANCED]],
    [[true, true, true], [OCR_TIER_ENHANCED, "mode-dot-local", ENHANCED]],
  ];
  for (const [[qwenIsPrimary, hasDownloadedQwen, escalationEnabled], expected] of table) {
    const state = { qwenIsPrimary, hasDownloadedQwen, escalationEnabled };
    const view = ocrTierView(state);
    assert.deepEqual([view.tier, view.dot, view.text], expected, JSON.stringify(state));
    assert.equal(ocrAccuracyTier(state), expected[0]);
  }
});

test("missing inputs count as false", () => {
  assert.equal(ocrAccuracyTier(), OCR_TIER_BASE);
  assert.equal(ocrAccuracyTier({}), OCR_TIER_BASE);
  assert.equal(ocrAccuracyTier({ hasDownloadedQwen: true }), OCR_TIER_BASE);
  assert.equal(ocrTierView({ hasDownloadedQwen: true }).text, BASE_DOWNLOADED);
  assert.equal(ocrTierView(null).text, BASE_NUDGE);
  assert.equal(OCR_TIER_ENHANCED, "enhanced");
  assert.equal(OCR_TIER_BASE, "base");
});
