import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { fieldIsLocked } = require("../../frontend/js/fieldlock.js");
const { ALL_FIELDS, MRZ_FIELDS } = require("../../frontend/js/util.js");

const byKey = Object.fromEntries([...ALL_FIELDS, ...MRZ_FIELDS].map((f) => [f.key, f]));

test("lock decision by MRZ state, field and value", () => {
  // [field, mrz_validated, shown value non-empty, locked]
  const cases = [
    // passed check digits: the four vouched values, empty or not
    ["passport_number", "true", true, true],
    ["passport_expiry_date", "true", true, true],
    ["date_of_birth", "true", false, true],
    ["id_number", "true", false, true],
    ["chinese_name", "true", true, false],
    ["english_name", "true", true, false],
    ["taibaozheng_number", "true", true, false],
    ["taibaozheng_valid_until", "true", true, false],
    // corroborated numbers: only the two numbers, only when they hold a value
    ["passport_number", "manual", true, true],
    ["id_number", "manual", true, true],
    ["passport_number", "manual", false, false],
    ["id_number", "manual", false, false],
    ["date_of_birth", "manual", true, false],
    ["passport_expiry_date", "manual", true, false],
    // failed, empty or missing state locks nothing
    ["passport_number", "false", true, false],
    ["id_number", "", true, false],
    ["date_of_birth", undefined, true, false],
    ["passport_number", "TRUE", true, false],
    // read-only in the schema whatever the state
    ["mrz_raw", "false", true, true],
    ["mrz_raw", "", false, true],
  ];
  for (const [key, state, hasValue, want] of cases) {
    const what = `${key} ${state} ${hasValue}`;
    assert.equal(fieldIsLocked(byKey[key], state, hasValue), want, what);
    if (key !== "mrz_raw") assert.equal(fieldIsLocked(key, state, hasValue), want, what + " (bare key)");
  }
});

test("a computed field is locked like a read-only one", () => {
  assert.equal(fieldIsLocked({ key: "person_key", computed: true }, "false", false), true);
});
