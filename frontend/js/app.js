// Home page actions (projects, upload, runs, polling) and the start-up order.

var _statusVisible = false;
var _statusHideTimer = null;
var _booted = false;
const POLL_MS = 1500;

function stopPolling() {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
}

function startPolling(ms) {
  stopPolling();
  pollTimer = setInterval(pollStatus, ms || POLL_MS);
}

function showStatusBar(visible) {
  if (_statusHideTimer) clearTimeout(_statusHideTimer);
  _statusHideTimer = null;
  _statusVisible = visible;
  const bar = document.getElementById("statusBar");
  if (bar) bar.hidden = !visible;
}

async function loadProjects() {
  try {
    projects = (await invoke("list_projects")) || [];
  } catch (e) {
    projects = [];
  }
  if (!projects.some((p) => p.id === currentProject)) {
    const had = currentProject !== null;
    currentProject = projects.length ? projects[0].id : null;
    if (had || currentProject) {
      activeRowId = null;
      editedRows = {};
      results = [];
    }
    if (currentProject) await loadResults();
  }
  render();
}

async function loadResults() {
  if (!currentProject) return;
  const id = currentProject;
  let rows = [];
  let pending = 0;
  try {
    rows = (await invoke("get_results", { projectId: id })) || [];
  } catch (e) {
    rows = [];
  }
  try {
    pending = (await invoke("count_pending_images", { projectId: id })) || 0;
  } catch (e) {
    pending = 0;
  }
  if (id !== currentProject) return;
  results = rows;
  pendingCount = pending;
  if (activeRowId === null || !results.some((r) => String(r.row_id) === String(activeRowId))) {
    activeRowId = results.length ? results[0].row_id : null;
  }
}

async function selectProject(id) {
  stopPolling();
  _phaseState = null;
  _lastProcessed = 0;
  showStatusBar(false);
  currentProject = id;
  editedRows = {};
  activeRowId = null;
  results = [];
  clearImageCache();
  kebabOpen = null;
  await loadResults();
  render();
  await resumePollIfProcessing();
}

async function resumePollIfProcessing() {
  if (pollTimer || !currentProject) return;
  try {
    const st = await invoke("get_status", { projectId: currentProject });
    if (st && st.status === "processing" && !pollTimer) {
      _lastProcessed = st.processed || 0;
      _phaseState = phaseOf(st);
      showStatusBar(true);
      startPolling(POLL_MS);
      render();
    }
  } catch (e) {
    /* nothing to re-attach to */
  }
}

async function createProject(name) {
  try {
    const p = await invoke("create_project", { name });
    currentProject = p && p.id ? p.id : currentProject;
    editedRows = {};
    activeRowId = null;
    results = [];
    pendingCount = 0;
    clearImageCache();
    stopPolling();
    _phaseState = null;
    showStatusBar(false);
    await loadProjects();
    toast("專案已建立", "success");
    return true;
  } catch (e) {
    toast("建立失敗：" + operatorErrorText(e), "error");
    return String(e);
  }
}

// True when renamed; else the reason (empty when the back end gave none).
async function renameProject(id, name) {
  let outcome = true;
  try {
    const ok = await invoke("rename_project", { projectId: id, name });
    if (ok === false) outcome = "";
    toast(ok === false ? "重新命名失敗" : "已重新命名", ok === false ? "error" : "success");
  } catch (e) {
    toast("重新命名失敗：" + operatorErrorText(e), "error");
    outcome = String(e);
  }
  await loadProjects();
  return outcome;
}

async function doDeleteProject(id) {
  try {
    const ok = await invoke("delete_project", { projectId: id });
    if (ok === false) {
      toast("刪除失敗", "error");
      return;
    }
    if (id === currentProject) {
      stopPolling();
      _phaseState = null;
      showStatusBar(false);
      currentProject = null;
      results = [];
      activeRowId = null;
      editedRows = {};
    }
    toast("專案已刪除", "info");
  } catch (e) {
    toast("刪除失敗：" + operatorErrorText(e), "error");
  }
  await loadProjects();
}

async function openFileDialog() {
  if (!currentProject) {
    toast("請先選擇或建立專案", "error");
    return;
  }
  let picked;
  try {
    picked = await window.__QJV__.dialog.open({
      multiple: true,
      filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png"] }],
    });
  } catch (e) {
    toast("選取失敗", "error");
    return;
  }
  if (!picked) return;
  await uploadByPaths([].concat(picked));
}

function imagePaths(paths) {
  return (paths || []).filter((p) => /\.(jpe?g|png)$/i.test(String(p)));
}

function redrawStatusBar() {
  const bar = document.getElementById("statusBar");
  if (bar) bar.replaceWith(renderStatusBar());
}

// The project whose picked files are being copied in, while upload_files runs.
var _uploadingProject = null;

// `upload-progress`: the bar follows the copy of the open project's files, unless a run of it is
// followed already.
function onUploadProgress(event) {
  const p = (event && event.payload) || {};
  if (p.projectId !== _uploadingProject || p.projectId !== currentProject || pollTimer) return;
  _phaseState = uploadPhase(p.done || 0, p.total || 0);
  showStatusBar(true);
  redrawStatusBar();
}

async function uploadByPaths(paths) {
  const picked = (paths || []).map(String);
  const images = imagePaths(picked);
  if (!images.length) {
    toast("沒有支援的圖片格式", "info");
    return;
  }
  const id = currentProject;
  try {
    _uploadingProject = id;
    if (!pollTimer) {
      _phaseState = uploadPhase(0, images.length);
      showStatusBar(true);
      redrawStatusBar();
    }
    let r;
    try {
      r = await invoke("upload_files", { projectId: id, filePaths: images });
    } finally {
      _uploadingProject = null;
      if (_phaseState && _phaseState.phase === "upload") {
        _phaseState = null;
        showStatusBar(false);
      }
    }
    const report = uploadReport(r, picked.filter((p) => !images.includes(p)));
    toast(report.message, report.kind);
    if (report.refused.length) openUploadRefusals(report.refused);
    await loadResults();
    render();
    if (r && r.uploaded > 0) await startProcess();
  } catch (e) {
    toast("上傳失敗：" + operatorErrorText(e), "error");
  }
}

async function startProcess() {
  if (!currentProject) return;
  try {
    const active = await invoke("is_local_model_active");
    _localModelActive = !!active;
    if (active === false) {
      toast("請先至「設定」頁面下載並啟用本地 OCR 模型", "error");
      return;
    }
  } catch (e) {
    /* an unknown model state must not block a run */
  }
  _lastProcessed = 0;
  try {
    const r = await invoke("start_processing", { projectId: currentProject });
    const total = (r && r.total) || 0;
    if (!total) return;
    // The bar counts against the queued images from the start, not "0/0" until the first poll.
    _phaseState = phaseOf({ status: "processing", total });
    showStatusBar(true);
    toast(`開始辨識 ${total} 張照片`, "info");
    startPolling(POLL_MS);
    render();
  } catch (e) {
    toast("辨識失敗：" + operatorErrorText(e), "error");
  }
}

function doneToast(st) {
  const notes = [];
  if (st.skipped) notes.push(`${st.skipped} 張非護照/臺胞證已跳過`);
  if (st.failed) notes.push(`${st.failed} 張辨識失敗，可重新辨識`);
  return {
    text: "辨識完成！" + (notes.length ? "（" + notes.join("，") + "）" : ""),
    kind: st.failed ? "info" : "success",
  };
}

async function pollStatus() {
  if (!currentProject) {
    stopPolling();
    _phaseState = null;
    return;
  }
  const id = currentProject;
  let st;
  try {
    st = await invoke("get_status", { projectId: id });
  } catch (e) {
    console.error("get_status failed", e);
    return;
  }
  if (id !== currentProject) return;
  if (!st || st.status === "idle") {
    stopPolling();
    _phaseState = null;
    _lastProcessed = 0;
    showStatusBar(false);
    render();
    return;
  }
  _phaseState = phaseOf(st);
  const grew = (st.processed || 0) > _lastProcessed;
  _lastProcessed = st.processed || 0;
  if (st.status === "done") {
    stopPolling();
    const t = doneToast(st);
    toast(t.text, t.kind);
    await loadResults();
    render();
    // The finished bar stays for a moment: a redraw meanwhile must still show it finished.
    _statusHideTimer = setTimeout(() => {
      _statusHideTimer = null;
      _phaseState = null;
      showStatusBar(false);
    }, 4000);
    return;
  }
  if (grew) {
    await loadResults();
    render();
  } else {
    redrawStatusBar();
  }
}

async function removeRow(rowId) {
  const sure = await window.__QJV__.dialog.ask("確定移除此筆記錄？將永久移除照片與辨識結果。", { kind: "warning" });
  if (!sure) return;
  try {
    const ok = await invoke("delete_result", { projectId: currentProject, rowId });
    if (ok === false) {
      toast("刪除失敗：找不到該筆記錄", "error");
      return;
    }
    delete editedRows[rowId];
    await loadResults();
    render();
  } catch (e) {
    toast("刪除失敗：" + operatorErrorText(e), "error");
  }
}

async function onLanUpload(event) {
  const p = (event && event.payload) || {};
  toast(`區網上傳：${p.uploaded || 0} 張已加入「${p.projectName || "專案"}」辨識排程`, "success");
  if (p.projectId && p.projectId === currentProject) {
    await loadResults();
    await resumePollIfProcessing();
    render();
  } else {
    await loadProjects();
  }
}

function wireDragAndDrop() {
  // The tile strip, and the drop area of a project without rows.
  const tint = (on) => {
    for (const id of ["tileStrip", "wsDrop"]) {
      const el = document.getElementById(id);
      if (el) el.classList.toggle("dragover", on);
    }
  };
  window.addEventListener("dragover", (e) => {
    e.preventDefault();
    if (currentProject) tint(true);
  });
  window.addEventListener("dragleave", (e) => {
    if (!e.relatedTarget) tint(false);
  });
  window.addEventListener("drop", (e) => {
    e.preventDefault();
    tint(false);
  });
  // The shell takes drags of files from outside, so it tells when they come and go.
  window.__QJV__.listen("qjv://file-drag", (event) => {
    tint(!!(event && event.payload && event.payload.over) && !!currentProject);
  });
  window.__QJV__.listen("qjv://file-drop", (event) => {
    tint(false);
    const paths = (event && event.payload && event.payload.paths) || [];
    if (currentProject && paths.length) uploadByPaths(paths);
  });
}

async function bootApp() {
  if (_booted) return;
  _booted = true;
  try {
    _localModelActive = !!(await invoke("is_local_model_active"));
  } catch (e) {
    /* ignored */
  }
  invoke("check_for_update")
    .then((info) => {
      if (info && (info.available === undefined || info.available)) {
        _updateInfo = info;
        renderTopNav();
      }
    })
    .catch(() => {});
  await loadProjects();
  document.body.dataset.booted = "1";
  const tour = typeof shouldShowOnboarding === "function" && (await shouldShowOnboarding());
  // The decision, readable before the tour appears: "tour" when it is due, else "none".
  document.body.dataset.onboarding = tour ? "tour" : "none";
  if (tour) setTimeout(startOnboarding, 400);
}

(function start() {
  document.addEventListener("contextmenu", (e) => e.preventDefault());
  document.addEventListener("click", () => {
    if (kebabOpen !== null) {
      kebabOpen = null;
      renderSidebar();
    }
  });
  const bridgeReady = window.__QJV__;
  if (bridgeReady) {
    window.__QJV__.listen("local-model-progress", (e) => {
      if (typeof onLocalModelProgress === "function") onLocalModelProgress(e);
    });
    window.__QJV__.listen("lan-upload-scheduled", onLanUpload);
    window.__QJV__.listen("upload-progress", onUploadProgress);
    wireDragAndDrop();
  }
  // A narrower window narrows the tile strip: the selected tile stays in view.
  window.addEventListener("resize", () => revealActiveTile());
  document.getElementById("lightbox").addEventListener("click", () => {
    document.getElementById("lightbox").classList.remove("open");
  });
  renderTopNav();
  invoke("auth_status")
    .then(() => (document.body.dataset.boot = "ready"))
    .catch(() => (document.body.dataset.boot = "error"));
  initAuthGate();
})();
