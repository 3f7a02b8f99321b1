import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { pinFormatError, sanitizePinInput, AUTH_STATUS_FALLBACK, lockoutSeconds, pinErrorText } = require("../../frontend/js/auth.js");

test("PIN format: digits first, then 4 to 8 of them", () => {
  const digits = "PIN 碼只能包含數字";
  const length = "PIN 碼長度需為 4–8 位數字";
  const cases = [
    ["1234", ""],
    ["12345678", ""],
    ["123", length],
    ["", length],
    ["123456789", length],
    ["12a", digits],
    ["12a4", digits],
    ["１２３４", digits],
    [" 1234", digits],
  ];
  for (const [pin, want] of cases) assert.equal(pinFormatError(pin), want, JSON.stringify(pin));
});

test("PIN fields keep only digits, at most eight", () => {
  const cases = [
    ["12ab34", "1234"],
    ["1234567890", "12345678"],
    ["１２3", "3"],
    ["", ""],
    ["9 8-7.6", "9876"],
  ];
  for (const [typed, kept] of cases) assert.equal(sanitizePinInput(typed), kept, typed);
});

test("a failed auth_status counts as no PIN, no biometrics, unlocked", () => {
  assert.deepEqual({ ...AUTH_STATUS_FALLBACK }, {
    pin_set: false,
    biometric_available: false,
    biometric_enabled: false,
    unlocked: true,
  });
});

test("the lockout refusal is read for its seconds and told in Chinese; other errors pass as they are", () => {
  const cases = [
    ["Too many attempts. Try again in 30s", 30, "嘗試次數過多，請於 30 秒後再試"],
    ["Too many attempts. Try again in 1s", 1, "嘗試次數過多，請於 1 秒後再試"],
    ["目前的 PIN 碼不正確", null, "目前的 PIN 碼不正確"],
    ["尚未設定 PIN 碼", null, "尚未設定 PIN 碼"],
  ];
  for (const [text, seconds, shown] of cases) {
    assert.equal(lockoutSeconds(text), seconds, text);
    assert.equal(pinErrorText(text), shown, text);
  }
});
