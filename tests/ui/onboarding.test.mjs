import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { TOUR_STEPS, tourLayout } = require("../../frontend/js/onboarding.js");

const box = (left, top, width, height) => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});

test("five steps with their titles and card positions", () => {
  assert.deepEqual(
    TOUR_STEPS.map((s) => [s.title, s.position, s.target === null]),
    [
      ["歡迎使用文卡速錄", "center", true],
      ["辨識準確度", "below", false],
      ["建立專案", "right", false],
      ["上傳與辨識", "left", false],
      ["準備就緒！", "center", true],
    ],
  );
});

test("no element: no hole, card centred", () => {
  for (const pos of ["below", "right", "left", "center"]) {
    const l = tourLayout(pos, null, 1280, 800);
    assert.equal(l.hole, null);
    assert.equal(l.centered, true);
  }
});

test("hole is the element's box grown by 6 px", () => {
  const l = tourLayout("center", box(100, 50, 200, 30), 1280, 800);
  assert.deepEqual(l.hole, { x: 94, y: 44, w: 212, h: 42 });
  assert.equal(l.centered, true);
});

test("card placement", () => {
  const cases = [
    // below: 12 px under, left aligned, kept 12 px inside the window
    ["below, room", "below", box(200, 10, 60, 30), 1280, 800, { left: 200, top: 52 }],
    ["below, near the right edge", "below", box(1200, 10, 60, 30), 1280, 800, { left: 928, top: 52 }],
    ["below, near the left edge", "below", box(4, 10, 60, 30), 1280, 800, { left: 12, top: 52 }],
    // right: 12 px right of it, level with its top
    ["right, room", "right", box(20, 100, 200, 40), 1280, 800, { left: 232, top: 100 }],
    ["right, no room: to the left", "right", box(1000, 100, 200, 40), 1280, 800, { left: 648, top: 100 }],
    ["right, nowhere: left margin", "right", box(100, 100, 300, 40), 420, 800, { left: 12, top: 100 }],
    ["right, top clamped up", "right", box(20, 2, 200, 40), 1280, 800, { left: 232, top: 12 }],
    ["right, top clamped down", "right", box(20, 700, 200, 40), 1280, 800, { left: 232, top: 588 }],
    // left: the mirror image
    ["left, room", "left", box(800, 100, 100, 40), 1280, 800, { left: 448, top: 100 }],
    ["left, no room: to the right", "left", box(100, 100, 100, 40), 1280, 800, { left: 212, top: 100 }],
    ["left, nowhere: left margin", "left", box(100, 100, 300, 40), 420, 800, { left: 12, top: 100 }],
  ];
  for (const [what, pos, rect, w, h, want] of cases) {
    const l = tourLayout(pos, rect, w, h);
    assert.equal(l.centered, false, what);
    assert.deepEqual({ left: l.left, top: l.top }, want, what);
  }
});
