// Drawing of the top navigation, the sidebar and the home page. Actions live in app.js.

function render() {
  renderTopNav();
  renderSidebar();
  renderMain();
}

function renderTopNav() {
  const nav = document.getElementById("topnav");
  if (!nav) return;
  const tab = (name, label, iconName) => {
    const btn = makeEl(
      "button",
      {
        cls: "nav-tab" + (route === name ? " active" : ""),
        type: "button",
        "data-route": name,
        onclick: () => {
          route = name;
          render();
        },
      },
      [makeEl("span", { html: icon(iconName) }), label]
    );
    if (name === "settings" && _updateInfo) btn.append(makeEl("span", { cls: "nav-dot", title: "有可用更新" }));
    return btn;
  };
  nav.replaceChildren(
    makeEl("span", { cls: "brand", text: "文卡速錄" }),
    makeEl("span", { cls: "nav-divider" }),
    makeEl("nav", { cls: "nav-tabs" }, [tab("home", "主頁", "home"), tab("settings", "設定", "cog")])
  );
}

function projectColor(id) {
  const idx = Math.max(0, projects.findIndex((p) => p.id === id));
  return PROJECT_DOTS[idx % PROJECT_DOTS.length];
}

function renderSidebar() {
  const body = document.getElementById("appBody");
  const side = document.getElementById("sidebar");
  if (!side || !body) return;
  body.classList.toggle("no-sidebar", route !== "home");
  body.classList.toggle("collapsed", sidebarCollapsed);
  const toggle = makeEl("button", {
    cls: "btn-icon sb-toggle",
    type: "button",
    title: sidebarCollapsed ? "展開側邊欄" : "收合側邊欄",
    html: icon("sidebar", 18),
    onclick: () => {
      sidebarCollapsed = !sidebarCollapsed;
      renderSidebar();
    },
  });
  if (sidebarCollapsed) {
    side.replaceChildren(toggle);
    return;
  }
  const items = [
    toggle,
    makeEl(
      "button",
      { cls: "sb-new", id: "newProjectBtn", type: "button", onclick: () => openProjectModal("new") },
      [makeEl("span", { html: icon("plus") }), "新增專案"]
    ),
    makeEl("div", { cls: "sb-section" }, [makeEl("span", { text: "專案" }), makeEl("span", { text: String(projects.length) })]),
  ];
  if (!projects.length) {
    items.push(makeEl("div", { cls: "sb-empty" }, [makeEl("div", { text: "尚無專案" }), makeEl("div", { text: "點上方「新增專案」開始。" })]));
  }
  projects.forEach((p, i) => items.push(sidebarItem(p, i)));
  side.replaceChildren(...items);
}

function sidebarItem(p, index) {
  const count = p.id === currentProject ? results.length : p.record_count || 0;
  const when = fmtProjectMtime(p.updated_at || p.created_at || p.id);
  const kebab = makeEl("button", {
    cls: "btn-icon sb-kebab",
    type: "button",
    html: icon("kebab"),
    onclick: (e) => {
      e.stopPropagation();
      kebabOpen = kebabOpen === p.id ? null : p.id;
      renderSidebar();
    },
  });
  const item = makeEl(
    "div",
    {
      cls: "sb-item" + (p.id === currentProject ? " active" : ""),
      "data-project-id": p.id,
      onclick: () => selectProject(p.id),
    },
    [
      makeEl("div", { cls: "sb-row" }, [
        makeEl("span", { cls: "proj-dot", style: `background:${PROJECT_DOTS[index % PROJECT_DOTS.length]}` }),
        makeEl("span", { cls: "sb-name", text: p.name, title: p.name }),
        kebab,
      ]),
      makeEl("div", { cls: "sb-meta", text: `${count} 筆記錄 · ${when}` }),
    ]
  );
  if (kebabOpen === p.id) {
    item.append(
      makeEl("div", { cls: "kebab-menu", onclick: (e) => e.stopPropagation() }, [
        makeEl("button", { type: "button", text: "編輯", onclick: () => { kebabOpen = null; renderSidebar(); openProjectModal("edit", p); } }),
        makeEl("button", { type: "button", cls: "danger", text: "移除", onclick: () => { kebabOpen = null; renderSidebar(); openConfirmModal(p); } }),
      ])
    );
  }
  return item;
}

function renderMain() {
  const main = document.getElementById("mainContent");
  if (!main) return;
  const typing = captureTyping();
  if (route !== "home") {
    main.className = "single";
    const pane = makeEl("div", { cls: "settings-pane", id: "settingsPane" }, [
      makeEl("nav", { cls: "settings-nav" }),
      makeEl("section", { cls: "settings-content" }),
    ]);
    main.replaceChildren(makeEl("div", { cls: "workspace-cell" }, [pane]));
    if (typeof renderSettings === "function") renderSettings(pane);
    return;
  }
  const project = projects.find((p) => p.id === currentProject);
  if (!project) {
    main.className = "single";
    main.replaceChildren(
      makeEl("div", { cls: "home-empty" }, [
        makeEl("h2", { text: "還沒有專案" }),
        makeEl("p", { text: "建立一個專案開始辨識證件照片。" }),
        makeEl("button", { cls: "btn btn-primary", type: "button", onclick: () => openProjectModal("new") }, [
          makeEl("span", { html: icon("plus") }),
          "新增專案",
        ]),
      ])
    );
    return;
  }
  main.className = "";
  // A redraw keeps the strip where the operator scrolled it.
  const oldStrip = document.getElementById("tileStrip");
  const stripLeft = oldStrip ? oldStrip.scrollLeft : 0;
  main.replaceChildren(renderHomeHeader(project), makeEl("div", { cls: "workspace-cell", id: "workspaceCell" }));
  const strip = document.getElementById("tileStrip");
  if (strip) strip.scrollLeft = stripLeft;
  revealActiveTile();
  renderWorkspace();
  restoreTyping(typing);
}

// Photos behind a row: one per document side it was read from, else the stored source files
// (joined with "|", the separator the row table uses for merged rows).
function rowPhotoCount(row) {
  const pass = String(row.passport_source || "").trim();
  const tb = String(row.taibaozheng_source || "").trim();
  if (pass || tb) return (pass ? 1 : 0) + (tb ? 1 : 0);
  return String(row.source_files || "")
    .split("|")
    .filter((s) => s.trim()).length;
}

function editedRowIds() {
  return Object.keys(editedRows)
    .filter((id) => Object.keys(editedRows[id] || {}).length)
    .sort((a, b) => (editedRows[a].seq || 0) - (editedRows[b].seq || 0));
}

function renderHomeHeader(project) {
  const photos = results.reduce((n, r) => n + rowPhotoCount(r), 0);
  const review = results.filter(rowNeedsReview).length;
  const edited = editedRowIds();
  const editedPhotos = results.filter((r) => edited.includes(String(r.row_id))).reduce((n, r) => n + rowPhotoCount(r), 0);
  const counts = makeEl("span", { cls: "home-counts", id: "homeCounts" }, [`${results.length} 筆記錄 · 已辨識 ${photos} 張`]);
  if (review > 0) counts.append(makeEl("span", { cls: "warn", text: ` · 需確認 ${review} 張` }));
  if (edited.length > 0) counts.append(makeEl("span", { cls: "edit", text: ` · 已編輯 ${editedPhotos} 張` }));

  const actions = makeEl("div", { cls: "home-actions" });
  if (pendingCount > 0 && !pollTimer) {
    actions.append(
      makeEl("button", { cls: "btn btn-primary", id: "startBtn", type: "button", onclick: () => startProcess() }, [
        makeEl("span", { html: icon("play") }),
        `辨識(${pendingCount})`,
      ])
    );
  }
  actions.append(
    makeEl("button", { cls: "btn", id: "uploadBtn", type: "button", onclick: () => openFileDialog() }, [
      makeEl("span", { html: icon("upload") }),
      "上傳照片",
    ])
  );
  const save = makeEl(
    "button",
    { cls: "btn", id: "saveEditsBtn", type: "button", disabled: edited.length === 0, onclick: () => saveAll() },
    [makeEl("span", { html: icon("save") }), "儲存編輯"]
  );
  if (edited.length) save.append(makeEl("span", { cls: "badge", text: String(edited.length) }));
  actions.append(
    save,
    makeEl(
      "button",
      { cls: "btn", id: "exportBtn", type: "button", disabled: results.length === 0, onclick: () => typeof openExportModal === "function" && openExportModal() },
      [makeEl("span", { html: icon("download") }), "匯出"]
    )
  );

  return makeEl("div", { cls: "home-head", id: "homeHead" }, [
    makeEl("div", { cls: "home-title" }, [
      makeEl("span", { cls: "proj-dot", style: `background:${projectColor(project.id)}` }),
      makeEl("h2", { text: project.name }),
      counts,
      actions,
    ]),
    renderStatusBar(),
    renderTileStrip(),
  ]);
}

// Recognition takes most of an image's time: preprocessing fills this share of the bar and
// recognition the rest.
const PREPROCESS_SHARE = 0.25;

// The status bar's phase, label, counter and fill for one get_status reply. The fill covers the
// whole run and only grows: both counts only grow, so the bar never drops back when
// recognition starts after preprocessing.
function phaseOf(st) {
  const total = st.total || 0;
  const done = PREPROCESS_SHARE * (st.preprocessed || 0) + (1 - PREPROCESS_SHARE) * (st.processed || 0);
  const pct = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
  if (st.status === "done") {
    return { phase: "done", label: "辨識完成", counter: `${total} / ${total}`, pct: 100 };
  }
  if (total > 0 && (st.preprocessed || 0) >= total) {
    let counter = `${st.processed || 0} / ${total}`;
    if (st.skipped) counter += ` (跳過 ${st.skipped})`;
    if (st.failed) counter += ` (失敗 ${st.failed})`;
    return { phase: "ocr", label: "辨識中...", counter, pct };
  }
  return { phase: "pp", label: "預處理中...", counter: `${st.preprocessed || 0} / ${total}`, pct };
}

// The status bar while picked files are copied into the project, before any run.
function uploadPhase(done, total) {
  const pct = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
  return { phase: "upload", label: "加入照片中...", counter: `${done} / ${total}`, pct };
}

function renderStatusBar() {
  const st = _phaseState || { phase: "pp", label: "預處理中...", counter: "0/0", pct: 0 };
  const chip = (n, text, state) => makeEl("span", { cls: "step-chip " + state, text: `${n} ${text}` });
  const s1 = st.phase === "upload" ? "" : st.phase === "pp" ? "active" : "done";
  const s2 = st.phase === "upload" || st.phase === "pp" ? "" : st.phase === "ocr" ? "active" : "done";
  const bar = makeEl("div", { cls: "statusbar statusbar-wrap" + (st.phase === "done" ? " done" : ""), id: "statusBar" }, [
    sdot(st.phase === "done" ? "done" : "running"),
    makeEl("span", { cls: "status-label", id: "statusLabel", text: st.label }),
    chip(1, "預處理", s1),
    chip(2, "辨識", s2),
    makeEl("span", { cls: "status-count", id: "statusCount", text: st.counter }),
    makeEl("div", { cls: "progress-track" }, [makeEl("div", { cls: "progress-fill", style: `width:${st.pct}%` })]),
  ]);
  bar.hidden = !_statusVisible;
  return bar;
}

function tileStatus(row) {
  const edits = editedRows[row.row_id];
  if (edits && Object.keys(edits).length) return "edited";
  if (rowNeedsReview(row)) return "review";
  if (row.mrz_validated === "true" || row.mrz_validated === "manual") return "done";
  return "queue";
}

// A wheel turned over the strip moves it sideways, whichever way the wheel turns: a mouse has
// only the vertical one. Lines and pages are turned into pixels as the browser would scroll.
function stripWheelDelta(event, pageWidth) {
  const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
  if (event.deltaMode === 1) return delta * 40;
  if (event.deltaMode === 2) return delta * pageWidth;
  return delta;
}

function onStripWheel(event) {
  const strip = event.currentTarget;
  if (strip.scrollWidth <= strip.clientWidth) return;
  const delta = stripWheelDelta(event, strip.clientWidth);
  if (!delta) return;
  event.preventDefault();
  strip.scrollLeft += delta;
}

// Keeps the active row's tile inside the strip's visible part.
function revealActiveTile() {
  const tile = document.querySelector("#tileStrip .tile.active");
  if (tile) tile.scrollIntoView({ block: "nearest", inline: "nearest" });
}

function renderTileStrip() {
  const strip = makeEl("div", { cls: "tile-strip", id: "tileStrip" });
  strip.addEventListener("wheel", onStripWheel, { passive: false });
  for (const row of results) {
    const status = tileStatus(row);
    const tile = makeEl(
      "div",
      {
        cls: "tile" + (String(row.row_id) === String(activeRowId) ? " active" : ""),
        "data-row-id": row.row_id,
        onclick: () => {
          activeRowId = row.row_id;
          document.querySelectorAll("#tileStrip .tile").forEach((t) => t.classList.toggle("active", t.dataset.rowId === String(row.row_id)));
          revealActiveTile();
          renderWorkspace();
        },
      },
      [sdot(status), makeEl("span", { cls: "tile-name", text: row.chinese_name || row.english_name || "未命名" })]
    );
    if (status === "edited") tile.append(makeEl("span", { cls: "tile-edit" }));
    tile.append(
      makeEl("button", {
        cls: "tile-del",
        type: "button",
        title: "移除",
        html: icon("x", 12),
        onclick: (e) => {
          e.stopPropagation();
          removeRow(row.row_id);
        },
      })
    );
    strip.append(tile);
  }
  return strip;
}

function renderWorkspace() {
  const cell = document.getElementById("workspaceCell");
  if (!cell) return;
  const typing = captureTyping();
  renderReviewWorkspace(cell);
  restoreTyping(typing);
}

if (typeof module !== "undefined" && module.exports) module.exports = { rowPhotoCount, stripWheelDelta, phaseOf };
