import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { pinFormatError, sanitizePinInput, AUTH_STATUS_FALLBACK, lockoutSeconds, wrongPinMessage } = require("../../frontend/js/auth.js");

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

test("the lockout refusal is read for its seconds; other errors name none", () => {
  const cases = [
    ["嘗試次數過多，請於 30 秒後再試", 30],
    ["嘗試次數過多，請於 1 秒後再試", 1],
    ["目前的 PIN 碼不正確", null],
    ["尚未設定 PIN 碼", null],
  ];
  for (const [text, seconds] of cases) assert.equal(lockoutSeconds(text), seconds, text);
});

test("a wrong PIN says how many tries are left from the third in a row", () => {
  const cases = [
    [4, "PIN 碼錯誤"],
    [3, "PIN 碼錯誤"],
    [2, "PIN 碼錯誤，還可再試 2 次"],
    [1, "PIN 碼錯誤，還可再試 1 次"],
    [0, "PIN 碼錯誤"],
    [undefined, "PIN 碼錯誤"],
  ];
  for (const [left, shown] of cases) assert.equal(wrongPinMessage(left), shown, String(left));
});
