// The review workspace: the active row's photos, its banners and editable fields, saving the
// edits and sending one row back through recognition. The derivations at the top are pure and
// exported for node tests; the drawing below them needs the page.

// Image names of a row; merged rows join several with "|".
function rowSourceFiles(row) {
  return String((row && row.source_files) || "")
    .split("|")
    .map((s) => s.trim())
    .filter(Boolean);
}

// The passport slot on top, the permit slot below. Only a row that records neither side (older
// rows) falls back to its source files in order, so a permit never lands in the passport slot.
function photoSlots(row) {
  const pass = String((row && row.passport_source) || "").trim();
  const tb = String((row && row.taibaozheng_source) || "").trim();
  let files = [pass, tb];
  if (!pass && !tb) {
    const src = rowSourceFiles(row);
    files = [src[0] || "", src[1] || ""];
  }
  return [
    { slot: "P", label: "護照", file: files[0] },
    { slot: "T", label: "臺胞證", file: files[1] },
  ];
}

function _filled(row, fields) {
  return fields.some((f) => String((row && row[f.key]) || "").trim() !== "");
}

function _edited(edits, key) {
  return !!edits && Object.prototype.hasOwnProperty.call(edits, key);
}

// Which warnings the active row shows, given its unsaved edits (field key to text).
function workspaceFlags(row, edits) {
  const r = row || {};
  const anyEdit = !!edits && Object.keys(edits).length > 0;
  const mrzFailure = r.mrz_validated === "false" && !MRZ_VERIFIED_FIELDS.some((k) => _edited(edits, k));
  return {
    mrzFailure,
    nameReview: r.name_review === "1" && !_edited(edits, "chinese_name"),
    fieldReview: r.field_review === "1" && !anyEdit && !mrzFailure,
    docTypeReview: r.doc_type_review === "1",
    hasPassport: _filled(r, PP),
    hasPermit: _filled(r, TB),
  };
}

// The name banner names the comparison that raised the flag (`name_review_reason` of the row as
// get_results answers it).
const NAME_REVIEW_CAUSES = {
  count: "中文姓名字數少於英文姓名音節，可能漏字。",
  surname: "英文姓氏的拼法與中文姓氏的讀音不符，可能認錯字。",
  given: "英文名字的拼法與中文名字的讀音不符，可能認錯字。",
  stand_in: "辨識模型認不出「鍾」「傑」，常讀成讀音相同的「鐘」「杰」，請確認是哪一字。",
  uncommon: "中文姓名中有臺灣不常用的字形（如日文的「顔」），可能是讀音相同的另一字，請確認。",
};

function nameReviewText(reason) {
  const cause = NAME_REVIEW_CAUSES[reason] || "中文姓名與英文姓名可能不一致。";
  return cause + "請對照證件上的中文姓名，修正後儲存即可清除此提醒。";
}

// The fields the row's field check names (`field_review_fields` of the row as get_results
// answers it).
function reviewedFields(row) {
  return String((row && row.field_review_fields) || "")
    .split(",")
    .map((s) => s.trim())
    .filter(Boolean);
}

// Fields the workspace does not show unless the field check names them: a misread issue date
// could otherwise never be corrected.
const REVIEW_EXTRA_FIELDS = {
  passport_issue_date: { key: "passport_issue_date", label: "簽發日期", group: "護照", mono: true },
  taibaozheng_valid_from: { key: "taibaozheng_valid_from", label: "起始日期", group: "臺胞證", mono: true },
};

const REVIEW_FIELD_NAMES = {
  passport_expiry_date: "護照有效日期",
  taibaozheng_valid_until: "臺胞證有效日期",
  passport_issue_date: "護照簽發日期",
  taibaozheng_valid_from: "臺胞證起始日期",
};

function reviewFieldNames(keys) {
  const label = (key) => REVIEW_FIELD_NAMES[key] || (ALL_FIELDS.find((f) => f.key === key) || {}).label || key;
  return keys.map((k) => "「" + label(k) + "」").join("、");
}

const FIELD_REVIEW_SAVE = "修正後儲存即可清除此提醒。";

// The field banner names the check that raised the flag (`field_review_reason`); an older row
// without one gets the general text.
function fieldReviewBanner(row) {
  const names = reviewFieldNames(reviewedFields(row));
  switch (row && row.field_review_reason) {
    case "no_document":
      return {
        title: "可能不是證件",
        text: "這張照片沒有讀到任何證件欄位。不是證件請用上方縮圖的 × 移除此筆；是證件請點「重新辨識本筆」，或直接填入欄位後儲存。",
      };
    case "missing":
      return { title: "缺少必填欄位", text: `證件上應有的 ${names} 是空的。請對照證件填入，${FIELD_REVIEW_SAVE}` };
    case "date_invalid":
      return { title: "日期格式異常", text: `${names} 不是有效的日期。請對照證件修正，${FIELD_REVIEW_SAVE}` };
    case "date_order":
      return { title: "日期先後不合理", text: `${names} 的先後順序不可能成立。請對照證件修正，${FIELD_REVIEW_SAVE}` };
    case "date_range":
      return {
        title: "日期不可能成立",
        text:
          `${names} 不可能是證件上的日期（出生日期晚於今天，或有效期超過十年）。` +
          `機器可讀區只印年份末兩位，可能被讀成錯的世紀（例如 1998 讀成 2098）。請對照證件修正，${FIELD_REVIEW_SAVE}`,
      };
    case "sex":
      return { title: "性別無法辨認", text: `性別應為 M 或 F。請對照證件修正，${FIELD_REVIEW_SAVE}` };
    case "same_number":
      return { title: "號碼重複", text: `護照號碼與身分證字號相同，可能同一個號碼填進了兩欄。請對照證件修正，${FIELD_REVIEW_SAVE}` };
    case "id_checksum":
      return { title: "身分證字號檢查碼不符", text: `身分證字號可能有字元認錯。請對照證件修正，${FIELD_REVIEW_SAVE}` };
    case "permit_number":
      return { title: "臺胞證號碼格式不符", text: `臺胞證號碼應為 8 位數字。請對照證件修正，${FIELD_REVIEW_SAVE}` };
    case "unprinted_chinese_name":
      return {
        title: "中文姓名不是證件上的",
        text: "這本護照的簽發國不在護照上印中文姓名，中文姓名欄的文字是誤讀。請清空中文姓名後儲存。",
      };
    default:
      return {
        title: "部分欄位需確認",
        text: "偵測到必填欄位缺漏、日期格式異常、或號碼重複。請核對下方欄位，修正後儲存即可清除此提醒。",
      };
  }
}

// Banners, most severe first: amber for a needed check, green for a correction to confirm.
function workspaceBanners(row, flags) {
  const out = [];
  const amber = (title, text) => out.push({ tone: "warn", title, text });
  if (flags.mrzFailure) {
    amber("需人工確認", "MRZ 校驗未通過。請核對下方欄位，修正後儲存即可清除此警告。");
  }
  if (flags.docTypeReview) {
    amber(
      "證件類型可能有誤",
      "號碼格式與判定的證件類型不符（護照與臺胞證可能判斷顛倒），整筆資料可能填錯。請確認證件類型，必要時點「重新辨識本筆」。"
    );
  }
  if (flags.nameReview) {
    amber("請人工核對姓名", nameReviewText(row && row.name_review_reason));
  }
  if (flags.fieldReview) {
    const b = fieldReviewBanner(row);
    amber(b.title, b.text);
  }
  const corrected = row && row.field_corrected;
  if (corrected === "passport_id_swapped") {
    out.push({
      tone: "ok",
      title: "已自動修正",
      text: "偵測到護照號碼與身分證字號填寫位置顛倒，已自動交換回正確欄位。請核對下方兩欄是否正確。",
    });
  } else if (corrected === "doc_type_reclassified") {
    out.push({
      tone: "ok",
      title: "已自動修正證件類型",
      text: "偵測到證件類型判斷有誤，已依號碼格式自動改判並重新辨識。請核對下方資料是否正確。",
    });
  }
  return out;
}

// Field groups drawn for the row: the shared fields always, a document's group only when the
// stored row holds any of its fields, the MRZ line only when there is one.
function fieldGroups(row, flags) {
  const extra = reviewedFields(row)
    .map((k) => REVIEW_EXTRA_FIELDS[k])
    .filter(Boolean);
  const groups = [{ title: "基本資料", fields: SHARED }];
  if (flags.hasPassport) {
    const mrz = String((row && row.mrz_raw) || "").trim() !== "";
    const pp = [...PP, ...extra.filter((f) => f.group === "護照")];
    groups.push({ title: "護照", fields: mrz ? [...pp, ...MRZ_FIELDS] : pp });
  }
  if (flags.hasPermit) groups.push({ title: "臺胞證", fields: [...TB, ...extra.filter((f) => f.group === "臺胞證")] });
  return groups;
}

// What one input shows and how: the unsaved edit or the formatted stored value, locked by the
// shown value's emptiness, blue when edited, amber when an unedited value is under suspicion.
function fieldState(field, row, edits) {
  const edited = _edited(edits, field.key);
  const value = edited ? String(edits[field.key]) : String(displayVal(field, row) ?? "");
  const r = row || {};
  const reviewed = r.field_review === "1" && reviewedFields(r).includes(field.key);
  const suspect =
    (r.mrz_validated === "false" && MRZ_VERIFIED_FIELDS.includes(field.key)) ||
    (field.key === "chinese_name" && r.name_review === "1") ||
    reviewed;
  return {
    value,
    locked: fieldIsLocked(field, r.mrz_validated, value !== "", reviewed),
    edited,
    error: !edited && suspect,
  };
}

// ---- drawing --------------------------------------------------------------------------------

function activeRow() {
  return results.find((r) => String(r.row_id) === String(activeRowId)) || null;
}

// A redraw while the operator is typing (rows arriving during a run redraw the page) would drop
// the text not yet committed by a change event: captureTyping records it as an edit before the
// redraw, and restoreTyping hands the focus back to the same field when the same row is drawn.
function captureTyping() {
  const input = document.activeElement;
  if (!input || !input.classList || !input.classList.contains("field-input")) return null;
  const ws = input.closest("#workspace");
  const rowId = ws && ws.dataset.rowId;
  const key = input.dataset.key;
  if (!rowId || !key) return null;
  if (!input.readOnly && input.value !== input.dataset.shown) {
    rowEdits(rowId)[key] = input.value;
  }
  return { rowId, key, start: input.selectionStart, end: input.selectionEnd };
}

function restoreTyping(typing) {
  if (!typing) return;
  const ws = document.getElementById("workspace");
  if (!ws || ws.dataset.rowId !== typing.rowId) return;
  const input = document.getElementById("field-" + typing.key);
  if (!input || input.readOnly) return;
  input.focus();
  if (typing.start !== null) input.setSelectionRange(typing.start, typing.end);
}

function renderReviewWorkspace(cell) {
  if (!results.length) {
    cell.replaceChildren(
      makeEl("div", { cls: "ws-empty", id: "workspace" }, [
        makeEl("button", { cls: "ws-drop", id: "wsDrop", type: "button", onclick: () => openFileDialog() }, [
          makeEl("span", { cls: "ws-drop-icon", html: icon("upload", 32) }),
          makeEl("strong", { text: "上傳證件照片以開始" }),
          makeEl("span", {}, ["拖拉照片至此，或", makeEl("span", { cls: "accent", text: "點擊選檔" })]),
          makeEl("small", { text: "支援 JPG / PNG · 護照 · 臺胞證 (本式 / 卡式)" }),
        ]),
      ])
    );
    return;
  }
  const row = activeRow();
  if (!row) {
    cell.replaceChildren(
      makeEl("div", { cls: "ws-empty", id: "workspace" }, [
        makeEl("div", { cls: "ws-none" }, [
          makeEl("strong", { text: "尚未選擇記錄" }),
          makeEl("span", { text: "從上方縮圖點選一筆證件，或新增一張照片。" }),
          makeEl("button", { cls: "btn", type: "button", onclick: () => openFileDialog() }, [
            makeEl("span", { html: icon("upload") }),
            "上傳照片",
          ]),
        ]),
      ])
    );
    return;
  }
  const edits = editedRows[row.row_id] || {};
  const flags = workspaceFlags(row, edits);
  cell.replaceChildren(
    makeEl("div", { cls: "workspace", id: "workspace", "data-row-id": row.row_id }, [
      makeEl("div", { cls: "ws-images" }, photoSlots(row).map((s) => renderPhotoSlot(s))),
      renderFieldColumn(row, edits, flags),
    ])
  );
}

function renderPhotoSlot(slot) {
  const head = makeEl("div", { cls: "slot-head" }, [
    makeEl("span", { cls: "slot-badge", text: slot.slot }),
    makeEl("span", { cls: "slot-label", text: slot.label }),
    slot.file ? makeEl("span", { cls: "slot-file", text: slot.file, title: slot.file }) : null,
  ]);
  if (!slot.file) {
    return makeEl("section", { cls: "slot", "data-slot": slot.slot }, [
      head,
      makeEl("div", { cls: "slot-empty" }, [
        makeEl("span", { html: icon("upload", 22) }),
        makeEl("span", { text: "尚未上傳" + slot.label + "照片" }),
        makeEl("button", { cls: "btn btn-small", type: "button", onclick: () => openFileDialog() }, [
          makeEl("span", { html: icon("upload", 14) }),
          "上傳照片",
        ]),
      ]),
    ]);
  }
  const card = makeEl("div", { cls: "slot-card" }, [makeEl("span", { cls: "slot-placeholder", html: icon("image", 48) })]);
  const projectId = currentProject;
  getImageDataUrl(projectId, slot.file).then((url) => {
    // The slot may have been redrawn for another row or project meanwhile.
    if (!url || !card.isConnected || projectId !== currentProject) return;
    card.replaceChildren(
      makeEl("img", { cls: "slot-img", src: url, alt: slot.label, onclick: () => showLightbox(url) })
    );
  });
  return makeEl("section", { cls: "slot", "data-slot": slot.slot }, [head, card]);
}

function renderFieldColumn(row, edits, flags) {
  const col = makeEl("div", { cls: "ws-fields" });
  const banners = workspaceBanners(row, flags);
  if (banners.length) {
    col.append(
      makeEl(
        "div",
        { cls: "banners" },
        banners.map((b) =>
          makeEl("div", { cls: "banner banner-" + b.tone }, [
            makeEl("span", { cls: "banner-icon", html: icon(b.tone === "ok" ? "check" : "x") }),
            makeEl("div", {}, [makeEl("strong", { text: b.title }), makeEl("p", { text: b.text })]),
          ])
        )
      )
    );
  }
  col.append(
    makeEl("div", { cls: "ws-actions" }, [
      makeEl("button", { cls: "btn", id: "reOcrBtn", type: "button", onclick: () => reOcrRow(row.row_id) }, [
        makeEl("span", { html: icon("refresh-cw") }),
        "重新辨識本筆",
      ]),
    ])
  );
  for (const group of fieldGroups(row, flags)) {
    col.append(
      makeEl("section", { cls: "field-group" }, [
        makeEl("h4", { cls: "group-head", text: group.title }),
        makeEl("div", { cls: "field-grid" }, group.fields.map((f) => renderField(f, row, edits))),
      ])
    );
  }
  return col;
}

function renderField(field, row, edits) {
  const st = fieldState(field, row, edits);
  const id = "field-" + field.key;
  // The read-only MRZ shows its two lines one above the other, each whole.
  const twoLines = field.key === "mrz_raw";
  const input = makeEl(twoLines ? "textarea" : "input", {
    id,
    type: twoLines ? null : "text",
    rows: twoLines ? "2" : null,
    wrap: twoLines ? "off" : null,
    "data-key": field.key,
    spellcheck: "false",
    autocomplete: "off",
    readonly: st.locked,
    cls: ["field-input", field.mono ? "mono" : "", st.locked ? "locked" : "", st.edited ? "edited" : "", st.error ? "error" : ""]
      .filter(Boolean)
      .join(" "),
  });
  input.value = twoLines ? st.value.split("|").join("\n") : st.value;
  input.dataset.shown = st.value;
  const rowId = row.row_id;
  input.addEventListener("change", () => {
    if (input.readOnly) return;
    rowEdits(rowId)[field.key] = input.value;
    input.classList.add("edited");
    input.classList.remove("error");
    updateEditIndicators(rowId);
  });
  const label = makeEl("label", { for: id, cls: "field-label" }, [
    st.locked ? makeEl("span", { cls: "lock-icon", html: icon("lock", 11) }) : null,
    field.label,
  ]);
  return makeEl("div", { cls: "field-row" + (field.wide ? " wide" : "") }, [label, input]);
}

// After an edit: the save button's badge and the row's tile, without redrawing the workspace
// (a redraw would lose the focus that the Tab key is moving on).
function updateEditIndicators(rowId) {
  const count = editedRowIds().length;
  const save = document.getElementById("saveEditsBtn");
  if (save) {
    save.disabled = count === 0;
    let badge = save.querySelector(".badge");
    if (count && !badge) save.append((badge = makeEl("span", { cls: "badge" })));
    if (badge) {
      if (count) badge.textContent = String(count);
      else badge.remove();
    }
  }
  const tile = [...document.querySelectorAll("#tileStrip .tile")].find((t) => t.dataset.rowId === String(rowId));
  if (!tile) return;
  const dot = tile.querySelector(".sdot");
  if (dot) dot.className = "sdot sdot-edited";
  if (!tile.querySelector(".tile-edit")) {
    const marker = makeEl("span", { cls: "tile-edit" });
    const del = tile.querySelector(".tile-del");
    if (del) tile.insertBefore(marker, del);
    else tile.append(marker);
  }
}

// ---- actions --------------------------------------------------------------------------------

async function saveAll() {
  const ids = editedRowIds();
  if (!ids.length) {
    toast("沒有修改需要儲存", "info");
    return;
  }
  const projectId = currentProject;
  let failure = null;
  for (const rowId of ids) {
    const sent = { ...editedRows[rowId] };
    try {
      const ok = await invoke("update_result", { projectId, rowId: String(rowId), updates: sent });
      if (ok === false) throw "找不到要更新的記錄";
    } catch (e) {
      failure = e;
      break;
    }
    forgetSentEdits(rowId, sent);
  }
  if (projectId !== currentProject) return;
  // Reloaded after a failure too: rows written before it hold the back end's re-derived flags.
  await loadResults();
  render();
  if (failure === null) toast("已儲存修改", "success");
  else toast("儲存失敗：" + failure, "error");
}

// A written row's edits are stored now and must not be sent again; an edit typed while the
// write was on its way stays.
function forgetSentEdits(rowId, sent) {
  const now = editedRows[rowId];
  if (!now) return;
  for (const [key, value] of Object.entries(sent)) if (now[key] === value) delete now[key];
  if (!Object.keys(now).length) delete editedRows[rowId];
}

async function reOcrRow(rowId) {
  const sure = await window.__QJV__.dialog.ask(
    "重新辨識本筆？將刪除目前的辨識結果並用最新的預處理 / 模型重跑 OCR。原始照片保留。",
    { kind: "warning" }
  );
  if (!sure) return;
  const projectId = currentProject;
  let removed = false;
  let failure = null;
  try {
    const ok = await invoke("delete_row", { projectId, rowId: String(rowId) });
    if (ok === false) {
      toast("找不到該筆記錄", "error");
      return;
    }
    removed = true;
    delete editedRows[rowId];
    if (String(activeRowId) === String(rowId)) activeRowId = null;
    const started = await invoke("start_processing", { projectId });
    if (!pollTimer) {
      _lastProcessed = 0;
      _phaseState = phaseOf({ status: "processing", total: (started && started.total) || 0 });
      showStatusBar(true);
      startPolling(800);
    }
  } catch (e) {
    failure = e;
  }
  // The row is gone from the store even when the start failed: never keep showing it.
  if (removed && projectId === currentProject) {
    await loadResults();
    render();
  }
  if (failure === null) toast("已加入重新辨識佇列", "success");
  else toast("重新辨識失敗：" + failure, "error");
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {
    rowSourceFiles, photoSlots, workspaceFlags, workspaceBanners, fieldGroups, fieldState, nameReviewText,
    fieldReviewBanner,
  };
}
