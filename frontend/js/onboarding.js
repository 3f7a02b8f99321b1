// The five-step welcome tour: a dimmed layer with a clear rounded hole around one element and a
// card with the step's text. Ending it in any way records it as done.

const TOUR_CARD_WIDTH = 340;
const TOUR_MARGIN = 12;
const TOUR_HOLE_PAD = 6;
const TOUR_CARD_HEIGHT_BUDGET = 200;

const TOUR_STEPS = [
  {
    target: null,
    position: "center",
    title: "歡迎使用文卡速錄",
    text: "這是一套本機部署的證件 OCR 辨識工具，支援護照與臺胞證。讓我們快速了解主要功能。",
  },
  {
    target: () => {
      const tabs = document.querySelectorAll("#topnav .nav-tab");
      return tabs.length ? tabs[tabs.length - 1] : null;
    },
    position: "below",
    title: "辨識準確度",
    text:
      "App 內建 OCR 引擎，開箱即用、可立即辨識。想大幅提升準確度（特別是中文姓名與難辨欄位），" +
      "可到「設定 › OCR 模型」下載準確度升級包；下載後會自動開啟高準確度模式，全程離線" +
      "（有 GPU 自動加速，無 GPU 以 CPU 運算）。",
  },
  {
    target: () => document.getElementById("newProjectBtn"),
    position: "right",
    title: "建立專案",
    text: "所有辨識工作以「專案」為單位管理。點擊此處建立你的第一個專案。",
  },
  {
    // The card goes beside the main area, not over the middle of it where its content is: it
    // falls back to the window's left margin, over the sidebar.
    target: () => document.getElementById("mainContent"),
    position: "left",
    title: "上傳與辨識",
    text: "建立專案後，直接拖拉證件照片至主區域，或點擊「上傳照片」按鈕。系統會自動開始 OCR 辨識。",
  },
  {
    target: null,
    position: "center",
    title: "準備就緒！",
    text: "辨識完成後可逐筆檢視、編輯欄位，並匯出為 CSV 或 Excel。開始使用吧！",
  },
];

// Where the hole and the card go for an element's box (left, top, right, bottom, width, height)
// in a window of the given size. `rect` null: no hole, card centred. The card's left and top are
// null when it is centred.
function tourLayout(position, rect, winW, winH) {
  if (!rect) return { hole: null, left: null, top: null, centered: true };
  const hole = {
    x: rect.left - TOUR_HOLE_PAD,
    y: rect.top - TOUR_HOLE_PAD,
    w: rect.width + 2 * TOUR_HOLE_PAD,
    h: rect.height + 2 * TOUR_HOLE_PAD,
  };
  const cardW = Math.min(TOUR_CARD_WIDTH, winW - 2 * TOUR_MARGIN);
  const clampTop = (top) =>
    Math.max(TOUR_MARGIN, Math.min(top, winH - TOUR_CARD_HEIGHT_BUDGET - TOUR_MARGIN));
  if (position === "below") {
    const left = Math.max(TOUR_MARGIN, Math.min(rect.left, winW - cardW - TOUR_MARGIN));
    return { hole, left, top: rect.bottom + TOUR_MARGIN, centered: false };
  }
  if (position === "right" || position === "left") {
    const toRight = rect.right + TOUR_MARGIN;
    const toLeft = rect.left - TOUR_MARGIN - cardW;
    const fitsRight = toRight + cardW + TOUR_MARGIN <= winW;
    const fitsLeft = toLeft >= TOUR_MARGIN;
    let left;
    if (position === "right") {
      left = fitsRight ? toRight : toLeft;
    } else {
      left = fitsLeft ? toLeft : fitsRight ? toRight : TOUR_MARGIN;
    }
    return { hole, left: Math.max(TOUR_MARGIN, left), top: clampTop(rect.top), centered: false };
  }
  return { hole, left: null, top: null, centered: true };
}

async function shouldShowOnboarding() {
  try {
    return !(await window.__QJV__.invoke("is_onboarding_done"));
  } catch (_) {
    return false;
  }
}

function markOnboardingDone() {
  return window.__QJV__.invoke("mark_onboarding_done").catch(() => {});
}

let _tour = null;

const SVG_NS = "http://www.w3.org/2000/svg";

function _svg(tag, attrs) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) el.setAttribute(k, String(v));
  return el;
}

function startOnboarding() {
  if (_tour) _endTour(false);
  const svg = _svg("svg", { class: "tour-svg", width: "100%", height: "100%" });
  const mask = _svg("mask", { id: "tourMask" });
  mask.append(
    _svg("rect", { x: 0, y: 0, width: "100%", height: "100%", fill: "white" }),
  );
  const hole = _svg("rect", { id: "tourHole", rx: 8, ry: 8, fill: "black", width: 0, height: 0 });
  mask.append(hole);
  const defs = _svg("defs");
  defs.append(mask);
  svg.append(
    defs,
    _svg("rect", {
      x: 0,
      y: 0,
      width: "100%",
      height: "100%",
      fill: "rgba(10, 10, 8, 0.55)",
      mask: "url(#tourMask)",
    }),
  );
  const card = makeEl("div", { cls: "tour-card", id: "tourCard" }, [
    makeEl("h3", { cls: "tour-title", id: "tourTitle" }),
    makeEl("p", { cls: "tour-text", id: "tourText" }),
    makeEl("div", { cls: "tour-foot" }, [
      makeEl("span", { cls: "tour-progress", id: "tourProgress" }),
      makeEl("div", { cls: "tour-buttons", id: "tourButtons" }),
    ]),
  ]);
  const overlay = makeEl("div", { cls: "tour-overlay", id: "tourOverlay" }, [svg, card]);
  document.body.append(overlay);
  const onResize = () => _showTourStep(_tour.step);
  window.addEventListener("resize", onResize);
  _tour = { overlay, hole, card, step: 0, onResize };
  _showTourStep(0);
}

function _showTourStep(index) {
  if (!_tour) return;
  _tour.step = index;
  const step = TOUR_STEPS[index];
  const last = index === TOUR_STEPS.length - 1;
  document.getElementById("tourTitle").textContent = step.title;
  document.getElementById("tourText").textContent = step.text;
  document.getElementById("tourProgress").textContent = `${index + 1} / ${TOUR_STEPS.length}`;

  const buttons = document.getElementById("tourButtons");
  buttons.replaceChildren();
  if (index === 0) {
    const skip = makeEl("button", { cls: "btn btn-ghost", id: "tourSkip", type: "button", text: "跳過導覽" });
    skip.addEventListener("click", () => _endTour(true));
    buttons.append(skip);
  } else {
    const back = makeEl("button", { cls: "btn btn-ghost", id: "tourBack", type: "button", text: "上一步" });
    back.addEventListener("click", () => _showTourStep(index - 1));
    buttons.append(back);
  }
  const next = makeEl("button", {
    cls: "btn btn-primary",
    id: "tourNext",
    type: "button",
    text: last ? "開始使用" : "下一步",
  });
  next.addEventListener("click", () => (last ? _endTour(true) : _showTourStep(index + 1)));
  buttons.append(next);

  const el = step.target ? step.target() : null;
  const rect = el && el.isConnected ? el.getBoundingClientRect() : null;
  const usable = rect && (rect.width > 0 || rect.height > 0) ? rect : null;
  const layout = tourLayout(step.position, usable, window.innerWidth, window.innerHeight);
  const hole = _tour.hole;
  if (layout.hole) {
    hole.setAttribute("x", layout.hole.x);
    hole.setAttribute("y", layout.hole.y);
    hole.setAttribute("width", layout.hole.w);
    hole.setAttribute("height", layout.hole.h);
  } else {
    hole.setAttribute("width", 0);
    hole.setAttribute("height", 0);
  }
  const card = _tour.card;
  card.classList.toggle("centered", layout.centered);
  card.style.left = layout.centered ? "" : `${layout.left}px`;
  card.style.top = layout.centered ? "" : `${layout.top}px`;
}

function _endTour(record) {
  const tour = _tour;
  if (!tour) return;
  _tour = null;
  if (record) markOnboardingDone();
  window.removeEventListener("resize", tour.onResize);
  tour.overlay.classList.add("leaving");
  setTimeout(() => tour.overlay.remove(), 250);
}

if (typeof module !== "undefined") {
  module.exports = { TOUR_STEPS, tourLayout };
}
