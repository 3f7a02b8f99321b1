// First page: asks the back end for the lock state and shows the answer.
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
})();
