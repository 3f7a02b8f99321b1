// The small dialogs: new/edit project, removal confirmation, image lightbox.

function _modalFrame(modalId, boxId, title, subtitle, body, buttons) {
  const modal = document.getElementById(modalId);
  const box = document.getElementById(boxId);
  const close = () => closeModal(modalId);
  box.replaceChildren(
    makeEl("div", { cls: "modal-head" }, [
      makeEl("div", {}, [makeEl("h3", { text: title }), makeEl("p", { cls: "modal-sub", text: subtitle })]),
      makeEl("button", { cls: "btn-icon modal-close", type: "button", title: "關閉", html: icon("x"), onclick: close }),
    ]),
    makeEl("div", { cls: "modal-body" }, body),
    makeEl("div", { cls: "modal-foot" }, buttons)
  );
  modal.onclick = (e) => {
    if (e.target === modal) close();
  };
  modal.classList.add("open");
  return close;
}

function closeModal(modalId) {
  const modal = document.getElementById(modalId);
  if (modal) modal.classList.remove("open");
}

function openProjectModal(mode, project) {
  const editing = mode === "edit";
  const input = makeEl("input", {
    id: "projectNameInput",
    type: "text",
    placeholder: "例：2026-05 入境團",
    maxlength: String(PROJECT_NAME_MAX),
  });
  input.value = editing && project ? project.name : "";
  const error = makeEl("div", { cls: "field-error", id: "projectNameError", role: "alert" });
  error.hidden = true;
  const showError = (text) => {
    error.textContent = text;
    error.hidden = !text;
  };
  input.addEventListener("input", () => showError(""));
  let saving = false;
  const save = async () => {
    // One dialog saves once: a second Enter, while the call is out or after the dialog closed
    // with the field still focused, would create the project twice. Only a refusal allows
    // another try.
    if (saving) return;
    const problem = projectNameError(input.value);
    if (problem) {
      showError(problem);
      input.focus();
      return;
    }
    saving = true;
    const name = input.value.trim();
    const outcome = editing ? await renameProject(project.id, name) : await createProject(name);
    // A refusal with a reason keeps the dialog open for another try; the toast told the rest.
    if (outcome === true || !outcome) {
      closeModal("projectModal");
      return;
    }
    saving = false;
    showError(outcome);
  };
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") save();
  });
  _modalFrame(
    "projectModal",
    "projectModalBox",
    editing ? "編輯專案" : "新增專案",
    editing ? "修改專案名稱。" : "建立一個新的辨識專案。",
    [makeEl("label", { for: "projectNameInput", text: "專案名稱" }), input, error],
    [
      makeEl("button", { cls: "btn", type: "button", text: "取消", onclick: () => closeModal("projectModal") }),
      makeEl("button", { cls: "btn btn-primary", id: "projectSaveBtn", type: "button", text: editing ? "儲存" : "建立", onclick: save }),
    ]
  );
  setTimeout(() => input.focus(), 100);
}

function openConfirmModal(project) {
  _modalFrame(
    "confirmModal",
    "confirmModalBox",
    "移除專案",
    "「" + project.name + "」將被永久移除，包含所有記錄。此操作無法復原。",
    [],
    [
      makeEl("button", { cls: "btn", type: "button", text: "取消", onclick: () => closeModal("confirmModal") }),
      makeEl("button", {
        cls: "btn btn-danger",
        id: "confirmRemoveBtn",
        type: "button",
        text: "確認移除",
        onclick: async () => {
          await doDeleteProject(project.id);
          closeModal("confirmModal");
        },
      }),
    ]
  );
}

// The files an upload did not add, each with its reason.
function openUploadRefusals(refused) {
  const list = makeEl(
    "ul",
    { cls: "refused-list", id: "uploadRefusedList" },
    refused.map((r) =>
      makeEl("li", {}, [makeEl("span", { cls: "refused-name", text: r.name }), makeEl("span", { cls: "refused-reason", text: r.reason })])
    )
  );
  _modalFrame(
    "uploadReportModal",
    "uploadReportModalBox",
    "部分檔案未加入",
    `以下 ${refused.length} 個檔案未加入專案，原因列在檔名下方。`,
    [list],
    [makeEl("button", { cls: "btn btn-primary", id: "uploadReportOk", type: "button", text: "知道了", onclick: () => closeModal("uploadReportModal") })]
  );
}

function showLightbox(src) {
  document.getElementById("lightboxImg").src = src;
  document.getElementById("lightbox").classList.add("open");
}

// ---- export preview and the two exports --------------------------------------------------------

var _exportFormat = "csv";
const EXPORT_FORMATS = { csv: "CSV", xlsx: "Excel" };

function currentProjectRecord() {
  return projects.find((p) => p.id === currentProject) || null;
}

function closeExportModal() {
  closeModal("exportModal");
}

function _exportCell(field, row) {
  const v = String(displayVal(field, row) ?? "");
  if (!v) return makeEl("td", { cls: "xp-empty", text: "—" });
  return makeEl("td", { cls: field.mono ? "mono" : null, text: v });
}

function _mrzChip(row) {
  const text = mrzExportText(row);
  if (!text) return makeEl("td", { cls: "xp-empty", text: "—" });
  return makeEl("td", {}, [makeEl("span", { cls: "xp-chip" + (text === "FAIL" ? " warn" : ""), text })]);
}

function openExportModal() {
  if (!results.length) return;
  _exportFormat = "csv";
  const modal = document.getElementById("exportModal");
  const project = currentProjectRecord();
  const rows = exportableRows(results);
  const blank = results.length - rows.length;
  const fileName = makeEl("span", { cls: "xp-file mono", id: "exportFileName" });
  const download = makeEl("button", { cls: "btn btn-primary", id: "exportDownloadBtn", type: "button" });
  const pills = {};
  const choose = (fmt) => {
    _exportFormat = fmt;
    for (const [k, el] of Object.entries(pills)) el.classList.toggle("active", k === fmt);
    fileName.textContent = exportFileName(project, fmt);
    download.replaceChildren(makeEl("span", { html: icon("download") }), "下載 " + EXPORT_FORMATS[fmt]);
  };
  for (const fmt of Object.keys(EXPORT_FORMATS)) {
    pills[fmt] = makeEl("button", {
      cls: "xp-pill",
      type: "button",
      "data-format": fmt,
      text: EXPORT_FORMATS[fmt],
      onclick: () => choose(fmt),
    });
  }
  download.addEventListener("click", () => {
    const fmt = _exportFormat;
    closeExportModal();
    if (fmt === "xlsx") exportXLSX();
    else exportCSV();
  });
  choose("csv");

  const head = makeEl("tr", {}, [
    makeEl("th", { cls: "xp-num", text: "#" }),
    ...ALL_FIELDS.map((f) => makeEl("th", { text: f.label })),
    makeEl("th", { text: "MRZ" }),
  ]);
  const body = rows.map((row, i) =>
    makeEl("tr", {}, [makeEl("td", { cls: "xp-num mono", text: String(i + 1) }), ...ALL_FIELDS.map((f) => _exportCell(f, row)), _mrzChip(row)])
  );
  const review = rows.filter(rowNeedsReview).length;

  const box = makeEl("div", { cls: "modal-box xp-box", id: "exportModalBox" }, [
    makeEl("div", { cls: "modal-head" }, [
      makeEl("div", {}, [
        makeEl("h3", { text: "匯出預覽" }),
        makeEl("p", { cls: "modal-sub", text: `將匯出 ${rows.length} 筆 · 共 ${ALL_FIELDS.length + 1} 個欄位 · 確認後點下方按鈕儲存。` }),
      ]),
      makeEl("button", { cls: "btn-icon modal-close", type: "button", title: "關閉", html: icon("x"), onclick: closeExportModal }),
    ]),
    makeEl("div", { cls: "xp-options" }, [makeEl("span", { cls: "xp-label", text: "格式" }), pills.csv, pills.xlsx, fileName]),
    makeEl("div", { cls: "xp-scroll" }, [makeEl("table", { cls: "xp-table", id: "exportTable" }, [makeEl("thead", {}, [head]), makeEl("tbody", {}, body)])]),
    makeEl("div", { cls: "modal-foot xp-foot" }, [
      review > 0 ? makeEl("span", { cls: "xp-review", text: `${review} 筆需人工確認` }) : null,
      blank > 0 ? makeEl("span", { cls: "xp-blank", id: "exportBlankNote", text: `${blank} 筆沒有讀到任何欄位，不匯出` }) : null,
      download,
    ]),
  ]);
  modal.replaceChildren(box);
  modal.onclick = (e) => {
    if (e.target === modal) closeExportModal();
  };
  modal.classList.add("open");
}

// Asks for the path; null when the operator cancelled (or the dialog could not open, toasted).
async function _askSavePath(project, fmt) {
  try {
    const path = await window.__QJV__.dialog.save({
      defaultPath: exportFileName(project, fmt),
      filters: [{ name: EXPORT_FORMATS[fmt], extensions: [fmt] }],
    });
    return path || null;
  } catch (e) {
    toast("匯出失敗：" + operatorErrorText(e), "error");
    return null;
  }
}

async function exportCSV() {
  const rows = exportableRows(results);
  if (!rows.length) return;
  const project = currentProjectRecord();
  const path = await _askSavePath(project, "csv");
  if (!path) return;
  try {
    await invoke("export_csv", { savePath: path, content: buildCsvContent(rows, buildExportTitle(project, rows.length)) });
    toast("CSV 已匯出至 " + baseName(path), "success");
  } catch (e) {
    toast("匯出失敗：" + operatorErrorText(e), "error");
  }
}

async function exportXLSX() {
  const rows = exportableRows(results);
  if (!rows.length) return;
  const project = currentProjectRecord();
  const path = await _askSavePath(project, "xlsx");
  if (!path) return;
  try {
    await invoke("export_xlsx", { savePath: path, ...buildXlsxPayload(rows, buildExportTitle(project, rows.length)) });
    toast("Excel 已匯出至 " + baseName(path), "success");
  } catch (e) {
    toast("匯出失敗：" + operatorErrorText(e), "error");
  }
}
