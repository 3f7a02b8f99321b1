import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const u = require("../../frontend/js/util.js");
const lock = require("../../frontend/js/fieldlock.js");

// The stored column keys as the C++ side names them.
const header = readFileSync(new URL("../../core/include/qjv/columns.hpp", import.meta.url), "utf8");
const columns = [...header.matchAll(/inline constexpr char [A-Z_]+\[\] = "([a-z_]+)";/g)].map((m) => m[1]);

test("every column the page shows or locks is a stored column", () => {
  assert.equal(columns.length, 26);
  const pageKeys = [
    ...u.ALL_FIELDS.map((f) => f.key),
    ...u.MRZ_FIELDS.map((f) => f.key),
    ...lock.MRZ_VERIFIED_FIELDS,
    ...lock.MRZ_MANUAL_LOCK_FIELDS,
  ];
  for (const key of pageKeys) assert.ok(columns.includes(key), key);
});
