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
  });
  input.value = editing && project ? project.name : "";
  const save = async () => {
    const name = input.value.trim();
    if (!name) return;
    if (editing) await renameProject(project.id, name);
    else await createProject(name);
    closeModal("projectModal");
  };
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") save();
  });
  _modalFrame(
    "projectModal",
    "projectModalBox",
    editing ? "編輯專案" : "新增專案",
    editing ? "修改專案名稱。" : "建立一個新的辨識專案。",
    [makeEl("label", { for: "projectNameInput", text: "專案名稱" }), input],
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

function showLightbox(src) {
  document.getElementById("lightboxImg").src = src;
  document.getElementById("lightbox").classList.add("open");
}
