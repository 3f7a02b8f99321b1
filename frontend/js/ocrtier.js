// Accuracy tier of the OCR model section: the built-in engine (base) or the downloaded upgrade
// re-checking hard documents (enhanced). Pure: no page, no bridge.

const OCR_TIER_ENHANCED = "enhanced";
const OCR_TIER_BASE = "base";

// qwenIsPrimary: the upgrade model reads every document (an older configuration);
// hasDownloadedQwen: the upgrade is downloaded; escalationEnabled: high-accuracy mode is on.
function ocrAccuracyTier(state) {
  const s = state || {};
  if (s.qwenIsPrimary) return OCR_TIER_ENHANCED;
  if (s.hasDownloadedQwen && s.escalationEnabled) return OCR_TIER_ENHANCED;
  return OCR_TIER_BASE;
}

function ocrTierView(state) {
  const tier = ocrAccuracyTier(state);
  if (tier === OCR_TIER_ENHANCED) {
    return {
      tier,
      dot: "mode-dot-local",
      text: "高準確度模式已開啟：難件會自動以 Qwen 複核，辨識更準確。",
    };
  }
  if (state && state.hasDownloadedQwen) {
    return {
      tier,
      dot: "mode-dot-base",
      text: "目前為基礎準確度。開啟「高準確度模式」可讓難件改由 Qwen 複核。",
    };
  }
  return {
    tier,
    dot: "mode-dot-base",
    text: "目前為基礎準確度（內建 PP-OCRv6，開箱即用）。下載準確度升級包可大幅提升中文姓名與難辨欄位的辨識。",
  };
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = { OCR_TIER_ENHANCED, OCR_TIER_BASE, ocrAccuracyTier, ocrTierView };
}
