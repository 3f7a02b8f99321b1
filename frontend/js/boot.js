// First page: asks the back end for the lock state, shows the answer, then runs the lock gate.
// The page shell's helpers (makeEl, icon, toast, bootApp) take over when they are loaded; until
// then these small stand-ins serve the lock screen and the tour.
window.makeEl =
  window.makeEl ||
  function (tag, attrs, children) {
    const el = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "cls") el.className = v;
      else if (k === "text") el.textContent = v;
      else if (k === "html") el.innerHTML = v;
      else if (k.startsWith("on") && typeof v === "function") el.addEventListener(k.slice(2), v);
      else el.setAttribute(k, v);
    }
    for (const c of children || []) el.append(typeof c === "string" ? document.createTextNode(c) : c);
    return el;
  };
window.icon =
  window.icon ||
  function (name, size) {
    const s = size || 16;
    const paths = {
      lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
      fingerprint: '<path d="M12 11v3a7 7 0 0 1-2 5"/><path d="M8 8a5 5 0 0 1 9 3v2"/><path d="M5 11a7 7 0 0 1 12-5"/>',
      x: '<path d="M6 6l12 12M18 6L6 18"/>',
    };
    return `<svg width="${s}" height="${s}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">${paths[name] || ""}</svg>`;
  };
window.toast =
  window.toast ||
  function (message, kind) {
    const el = document.createElement("div");
    el.className = "toast toast-" + (kind || "info");
    el.textContent = message;
    document.body.append(el);
    setTimeout(() => el.remove(), 2800);
  };
window.bootApp =
  window.bootApp ||
  async function () {
    document.body.dataset.booted = "1";
    if (await shouldShowOnboarding()) setTimeout(startOnboarding, 400);
  };

(async () => {
  const state = document.getElementById("boot-state");
  const out = document.getElementById("auth-status");
  try {
    const status = await window.__QJV__.invoke("auth_status");
    state.textContent = status.unlocked ? "已解鎖" : "已鎖定";
    out.textContent = JSON.stringify(status, null, 2);
    document.body.dataset.boot = "ready";
  } catch (e) {
    state.textContent = "啟動失敗";
    out.textContent = String(e);
    out.className = "error";
    document.body.dataset.boot = "error";
  }
  initAuthGate();
})();
