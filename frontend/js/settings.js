// The settings page: the frame with its section list, the OCR model section, and the notification,
// LAN server and About sections with the software update panel. The security section is drawn by
// auth.js. Pure helpers are exported for node tests.

const SETTINGS_SECTIONS = [
  { key: "vlm", label: "OCR 模型", icon: "cpu" },
  { key: "security", label: "安全", icon: "lock" },
  { key: "notify", label: "通知", icon: "bell" },
  { key: "lan", label: "區網伺服器", icon: "wifi" },
  { key: "about", label: "關於", icon: "info" },
];

const MIB = 1048576;
const GIB = 1073741824;
const LAN_DEFAULT_PORT = 9898;
const LAN_STATUS_FALLBACK = {
  enabled: false,
  running: false,
  port: LAN_DEFAULT_PORT,
  webhookUrl: null,
  ips: [],
  url: "",
  qrSvg: "",
  locked: false,
};
const TECH_STACK = "C++20 · GTK 3 + WebKitGTK 4.1";

// ---- pure helpers -----------------------------------------------------------------------------

function fmtMb(bytes) {
  return ((Number(bytes) || 0) / MIB).toFixed(1);
}

// The accelerator note after the OCR section's subtitle.
function accelNote(accelerator) {
  if (!accelerator) return "升級包於本機離線推論。";
  if (accelerator.kind === "CPU") return "升級包於本機 CPU 離線推論。";
  const desc = accelerator.description || accelerator.name || "";
  return desc ? "升級包搭配 " + desc + " 加速、於本機離線推論。" : "升級包於本機離線推論。";
}

// "NotDownloaded", "Downloading", "Downloaded" or "Error" with its message.
function modelState(state) {
  if (state && typeof state === "object" && "Error" in state) {
    return { kind: "Error", message: String(state.Error ?? "") };
  }
  return { kind: String(state || "NotDownloaded"), message: "" };
}

// What the tier banner and the cards need from the three replies of the model commands.
function modelTierInputs(models, activeId, escalationEnabled) {
  const list = models || [];
  const base = list.find((m) => m.bundled);
  const baseId = base ? base.id : "";
  return {
    baseId,
    hasDownloadedQwen: list.some((m) => !m.bundled && modelState(m.state).kind === "Downloaded"),
    qwenIsPrimary: !!activeId && activeId !== baseId,
    escalationEnabled: !!escalationEnabled,
  };
}

function modelSizeMb(bytes) {
  return Math.round((Number(bytes) || 0) / MIB);
}

function modelSizeGb(bytes) {
  return ((Number(bytes) || 0) / GIB).toFixed(1);
}

// The bar and text of a `local-model-progress` event.
function modelProgressView(p) {
  const total = Number(p && p.bytes_total) || 0;
  const done = Number(p && p.bytes_downloaded) || 0;
  const pct = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
  const index = (Number(p && p.file_index) || 0) + 1;
  const files = Number(p && p.total_files) || 0;
  return { pct, text: `檔案 ${index}/${files} · ${fmtMb(done)} / ${fmtMb(total)} MB（${pct}%）` };
}

// The bar and text of an `update://progress` event; pct is null without a known total.
function updateProgressView(downloaded, total) {
  const done = Number(downloaded) || 0;
  if (total === null || total === undefined || !(Number(total) > 0)) {
    return { pct: null, text: `${fmtMb(done)} MB…` };
  }
  const pct = Math.min(100, Math.round((done / Number(total)) * 100));
  return { pct, text: `${fmtMb(done)} / ${fmtMb(total)} MB（${pct}%）` };
}

// The port field as a whole number from 1 to 65535, else null.
function parsePort(value) {
  const s = String(value ?? "").trim();
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= 65535 ? n : null;
}

// The three export links a webhook receives, each carrying the upload address's access token.
function webhookLinks(url) {
  const s = String(url || "");
  const q = s.indexOf("?");
  const base = q < 0 ? s : s.slice(0, q);
  const query = q < 0 ? "" : s.slice(q);
  return ["export.json", "export.csv", "export.xlsx"].map(
    (f) => "• " + base + "api/projects/<專案ID>/" + f + query
  );
}

// ---- shared pieces ----------------------------------------------------------------------------

function settingsHead(title, sub) {
  return [makeEl("h2", { cls: "sec-title", text: title }), makeEl("p", { cls: "sec-sub", text: sub })];
}

// A switch: a checkbox styled as a toggle; onChange(checked, input) runs after each flip.
function settingsSwitch(id, checked, onChange, label) {
  const input = makeEl("input", { type: "checkbox", id, "aria-label": label || null });
  input.checked = !!checked;
  input.addEventListener("change", () => onChange(input.checked, input));
  return makeEl("label", { cls: "switch" }, [input, makeEl("span", { cls: "switch-track" })]);
}

function settingsRow(label, value, control) {
  return makeEl("div", { cls: "set-row" }, [
    makeEl("div", { cls: "set-label" }, [
      makeEl("div", { text: label }),
      value !== undefined && value !== null ? makeEl("div", { cls: "set-value", text: value }) : null,
    ]),
    control || null,
  ]);
}

// ---- page frame -------------------------------------------------------------------------------

function renderSettings(pane) {
  const root = pane || document.getElementById("settingsPane");
  if (!root) return;
  // Texts that depend on the machine fill in once its description arrives.
  ensureSystemInfo(() => {
    if (route === "settings") renderMain();
  });
  let nav = root.querySelector(".settings-nav");
  let content = root.querySelector(".settings-content");
  if (!nav || !content) {
    nav = makeEl("nav", { cls: "settings-nav" });
    content = makeEl("section", { cls: "settings-content" });
    root.replaceChildren(nav, content);
  }
  renderSettingsNav(nav);
  const col = makeEl("div", { cls: "settings-col", id: "settingsSection", "data-section": settingsSection });
  content.replaceChildren(col);
  renderSettingsSection(col);
}

function renderSettingsNav(nav) {
  const el = nav || document.querySelector("#settingsPane .settings-nav");
  if (!el) return;
  const items = [makeEl("div", { cls: "settings-nav-label", text: "設定" })];
  for (const s of SETTINGS_SECTIONS) {
    const btn = makeEl(
      "button",
      {
        cls: "settings-nav-item" + (s.key === settingsSection ? " active" : ""),
        type: "button",
        "data-section": s.key,
        onclick: () => {
          settingsSection = s.key;
          renderSettings();
        },
      },
      [makeEl("span", { html: icon(s.icon) }), makeEl("span", { text: s.label })]
    );
    if (s.key === "about" && _updateInfo) btn.append(makeEl("span", { cls: "nav-dot", title: "有可用更新" }));
    items.push(btn);
  }
  el.replaceChildren(...items);
}

function renderSettingsSection(col) {
  switch (settingsSection) {
    case "security":
      return renderSecuritySettings(col);
    case "notify":
      return renderNotifySettings(col);
    case "lan":
      return renderLanSettings(col);
    case "about":
      return renderAboutSettings(col);
    default:
      return renderVlmSettings(col);
  }
}

// ---- OCR model section ------------------------------------------------------------------------

var _primaryUpgradeTried = false;

function renderVlmSettings(col) {
  col.replaceChildren(
    ...settingsHead(
      "OCR 模型",
      "內建引擎開箱即用、可立即辨識。下載準確度升級包後會自動開啟高準確度模式，大幅提升中文姓名與難辨欄位的準確度。" +
        accelNote(_sysInfo && _sysInfo.accelerator)
    ),
    makeEl("div", { cls: "tier-banner", id: "ocrTierBanner" }),
    makeEl("div", { cls: "model-list", id: "modelList" })
  );
  loadLocalModels();
}

async function loadLocalModels() {
  let models;
  let activeId;
  try {
    models = (await invoke("list_local_models")) || [];
    activeId = (await invoke("get_active_local_model_id")) || "";
  } catch (e) {
    return;
  }
  let escalation = false;
  try {
    escalation = !!(await invoke("get_escalation_enabled"));
  } catch (e) {
    escalation = false;
  }
  const tier = modelTierInputs(models, activeId, escalation);
  _localModelActive = tier.qwenIsPrimary;

  // An older configuration let the upgrade read every document: turn it into the base engine
  // with the upgrade as reviewer, once per page load.
  if (tier.qwenIsPrimary && !_primaryUpgradeTried) {
    _primaryUpgradeTried = true;
    try {
      await invoke("deactivate_local_model");
      await invoke("set_escalation_enabled", { enabled: true });
      toast("已改為基礎引擎＋高準確度複核（原全程 Qwen 設定已升級）", "success");
    } catch (e) {
      toast("自動升級設定失敗：" + operatorErrorText(e), "error");
    }
    loadLocalModels();
    return;
  }

  const banner = document.getElementById("ocrTierBanner");
  const list = document.getElementById("modelList");
  if (!banner || !list) return;
  drawTierBanner(banner, tier);
  list.replaceChildren(...models.map((m) => (m.bundled ? baseModelCard(m, tier) : upgradeModelCard(m))));
}

function drawTierBanner(banner, tier) {
  const view = ocrTierView(tier);
  const items = [
    makeEl("span", { cls: "mode-dot " + view.dot }),
    makeEl("span", { cls: "tier-text", id: "ocrTierText", "data-tier": view.tier, text: view.text }),
  ];
  if (tier.hasDownloadedQwen) {
    items.push(
      makeEl("span", { cls: "tier-switch" }, [
        makeEl("span", { text: "高準確度模式" }),
        settingsSwitch(
          "escalationSwitch",
          tier.escalationEnabled,
          async (on, input) => {
            try {
              await invoke("set_escalation_enabled", { enabled: on });
              toast(on ? "已開啟高準確度模式" : "已關閉高準確度模式", "success");
              loadLocalModels();
            } catch (e) {
              input.checked = !on;
              toast(operatorErrorText(e), "error");
            }
          },
          "高準確度模式"
        ),
      ])
    );
  }
  banner.replaceChildren(...items);
}

function baseModelCard(m, tier) {
  let action;
  if (tier.qwenIsPrimary) {
    action = makeEl(
      "button",
      {
        cls: "btn btn-sm",
        type: "button",
        id: "useBaseEngineBtn",
        onclick: async () => {
          try {
            await invoke("deactivate_local_model");
            toast("本地模型已停用", "success");
            renderSettings();
          } catch (e) {
            toast("停用失敗：" + operatorErrorText(e), "error");
          }
        },
      },
      [makeEl("span", { html: icon("refresh-cw", 14) }), "改用基礎引擎"]
    );
  } else {
    action = makeEl("span", { cls: "badge-soft ok" }, [makeEl("span", { html: icon("zap", 12) }), "使用中"]);
  }
  return makeEl("div", { cls: "model-card", "data-model-id": m.id }, [
    makeEl("div", { cls: "model-head" }, [
      makeEl("span", { cls: "model-name", text: m.name }),
      makeEl("span", { cls: "tag", text: "基礎" }),
    ]),
    makeEl("div", { cls: "model-meta", text: `~${modelSizeMb(m.total_size_bytes)} MB · 內建，開箱即用` }),
    m.description ? makeEl("div", { cls: "model-desc", text: m.description }) : null,
    makeEl("div", { cls: "model-actions" }, [action]),
  ]);
}

function upgradeModelCard(m) {
  const st = modelState(m.state);
  const last = _lastProgress[m.id];
  const actions = makeEl("div", { cls: "model-actions" });
  const download = (label, iconName) =>
    makeEl(
      "button",
      { cls: "btn btn-primary btn-sm", type: "button", "data-action": "download", onclick: () => startModelDownload(m.id) },
      [makeEl("span", { html: icon(iconName, 14) }), label]
    );
  if (st.kind === "Downloading") {
    actions.append(
      makeEl("span", { cls: "badge-soft", text: "下載中…" }),
      makeEl(
        "button",
        { cls: "btn btn-sm", type: "button", id: "cancelDownloadBtn", "data-action": "cancel", onclick: () => cancelModelDownload(m.id) },
        [makeEl("span", { html: icon("x", 14) }), "取消下載"]
      ),
      // A card drawn again keeps the progress shown; until the first bytes arrive the text says
      // the hub is being reached, not an empty line.
      makeEl("div", { cls: "lm-prog", id: "lm-prog-" + m.id }, last ? [progressFill(last.pct)] : []),
      makeEl("div", { cls: "lm-prog-text", id: "lm-prog-text-" + m.id, text: last ? last.text : "連線中…" })
    );
  } else if (st.kind === "Downloaded") {
    actions.append(
      makeEl("span", { cls: "badge-soft ok" }, [makeEl("span", { html: icon("check", 12) }), "已下載"]),
      makeEl(
        "button",
        {
          cls: "btn btn-sm",
          type: "button",
          "data-action": "delete",
          onclick: async () => {
            try {
              await invoke("delete_local_model", { modelId: m.id });
              toast("模型已刪除", "success");
              loadLocalModels();
            } catch (e) {
              toast("刪除失敗：" + operatorErrorText(e), "error");
            }
          },
        },
        [makeEl("span", { html: icon("trash", 14) }), "刪除"]
      )
    );
  } else if (st.kind === "Error") {
    actions.append(makeEl("span", { cls: "badge-soft danger", text: operatorErrorText(st.message) }), download("重試", "refresh-cw"));
  } else {
    actions.append(download("下載升級包", "download"));
  }
  return makeEl("div", { cls: "model-card upgrade", "data-model-id": m.id, "data-state": st.kind }, [
    makeEl("div", { cls: "model-head" }, [
      makeEl("span", { cls: "model-name", text: m.name }),
      makeEl("span", { cls: "tag accent", text: "準確度升級" }),
      m.quantization ? makeEl("span", { cls: "tag", text: m.quantization }) : null,
    ]),
    makeEl("div", { cls: "model-line", text: "大幅提升中文姓名與難辨欄位的辨識準確度" }),
    makeEl("div", {
      cls: "model-meta",
      text: `~${modelSizeGb(m.total_size_bytes)} GB · 建議 ${m.min_ram_gb}GB+ RAM`,
    }),
    m.description ? makeEl("div", { cls: "model-desc", text: m.description }) : null,
    actions,
  ]);
}

// The back end's text for a download the operator stopped.
const DOWNLOAD_CANCELLED = "已取消下載";
// The last progress view per model, so a redrawn card does not fall back to "連線中…".
var _lastProgress = {};

function progressFill(pct) {
  return makeEl("div", { cls: "lm-prog-fill", style: `width:${pct}%` });
}

async function startModelDownload(id) {
  toast("開始下載升級包…", "info");
  delete _lastProgress[id];
  const call = invoke("start_model_download", { modelId: id });
  setTimeout(loadLocalModels, 500);
  try {
    await call;
    try {
      await invoke("set_escalation_enabled", { enabled: true });
      toast("升級包已下載，已自動開啟高準確度模式", "success");
    } catch (e) {
      toast("升級包已下載；自動開啟高準確度模式失敗：" + operatorErrorText(e), "error");
    }
  } catch (e) {
    if (String(e) === DOWNLOAD_CANCELLED) toast(DOWNLOAD_CANCELLED, "info");
    else toast("下載失敗：" + operatorErrorText(e), "error");
  }
  delete _lastProgress[id];
  loadLocalModels();
}

async function cancelModelDownload(id) {
  const btn = document.getElementById("cancelDownloadBtn");
  if (btn) btn.disabled = true;
  try {
    // The download's own call then ends with the cancellation and redraws the card.
    if (!(await invoke("cancel_model_download", { modelId: id }))) loadLocalModels();
  } catch (e) {
    if (btn) btn.disabled = false;
    toast("取消失敗：" + operatorErrorText(e), "error");
  }
}

// The `local-model-progress` listener (registered at start-up by app.js).
function onLocalModelProgress(event) {
  const p = (event && event.payload) || {};
  let bar = document.getElementById("lm-prog-" + p.model_id);
  let text = document.getElementById("lm-prog-text-" + p.model_id);
  if (!bar && !text) {
    // The card was redrawn under another id meanwhile: the first progress elements on the page.
    const found = document.querySelectorAll('[id^="lm-prog-"]');
    bar = found[0] || null;
    text = found[1] || null;
  }
  const view = modelProgressView(p);
  if (p.model_id) _lastProgress[p.model_id] = view;
  if (bar) {
    const fill = bar.querySelector(".lm-prog-fill");
    if (fill) fill.style.width = view.pct + "%";
    else bar.append(progressFill(view.pct));
  }
  if (text) text.textContent = view.text;
}

// ---- notifications ----------------------------------------------------------------------------

async function renderNotifySettings(col) {
  let enabled = true;
  let permission = "unknown";
  try {
    enabled = !!(await invoke("get_notifications_enabled"));
  } catch (e) {
    enabled = true;
  }
  try {
    permission = (await invoke("notification_permission")) || "unknown";
  } catch (e) {
    permission = "unknown";
  }
  const sw = settingsSwitch(
    "notifySwitch",
    enabled,
    async (on, input) => {
      try {
        await invoke("set_notifications_enabled", { enabled: on });
        toast(on ? "已開啟辨識完成通知" : "已關閉辨識完成通知", "success");
        renderNotifySettings(col);
      } catch (e) {
        input.checked = !on;
        toast(operatorErrorText(e), "error");
      }
    },
    "辨識完成時通知"
  );
  const card = makeEl("div", { cls: "set-card" }, [settingsRow("辨識完成時通知", null, sw)]);
  if (enabled && (permission === "denied" || permission === "prompt")) {
    card.append(
      makeEl("div", { cls: "set-warn", id: "notifyWarning" }, [
        makeEl("span", { text: "通知已被系統關閉，開關開啟仍不會顯示。" }),
        makeEl("button", {
          cls: "btn btn-sm",
          type: "button",
          text: "前往系統設定",
          onclick: () => invoke("open_notification_settings").catch(() => {}),
        }),
      ])
    );
  }
  col.replaceChildren(
    ...settingsHead("通知", "辨識整批完成時發送系統通知，彙總辨識張數與需複查筆數；點擊通知可把視窗帶回前景。"),
    card
  );
}

// ---- LAN server -------------------------------------------------------------------------------

function qrImage(svg) {
  // The SVG is shown as an image, so nothing in it can run or reach the page.
  return makeEl("img", {
    cls: "lan-qr-img",
    id: "lanQrImg",
    alt: "QR code",
    src: svg ? "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg) : null,
  });
}

async function copyText(text) {
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch (e) {
    /* fall back below */
  }
  const area = makeEl("textarea", { cls: "offscreen" });
  area.value = text;
  document.body.append(area);
  area.select();
  let done = false;
  try {
    done = document.execCommand("copy");
  } catch (e) {
    done = false;
  }
  area.remove();
  return done;
}

async function renderLanSettings(col) {
  let st;
  try {
    st = Object.assign({}, LAN_STATUS_FALLBACK, (await invoke("lan_status")) || {});
  } catch (e) {
    st = Object.assign({}, LAN_STATUS_FALLBACK);
  }
  const ips = Array.isArray(st.ips) ? st.ips : [];
  const parts = [
    ...settingsHead(
      "區網伺服器",
      "在區域網路開一個上傳服務：手機／電腦掃 QR code 或輸入網址即可選專案、上傳護照或臺胞證並加入辨識排程；辨識完成可觸發 webhook 串接自動化。"
    ),
  ];
  if (st.locked) {
    parts.push(makeEl("div", { cls: "set-warn", id: "lanLockedNotice", text: "App 目前為鎖定狀態，區網裝置在解鎖前無法選專案或上傳。" }));
  }

  const port = makeEl("input", { cls: "set-input", id: "lanPort", type: "number", min: "1", max: "65535" });
  port.value = String(st.port || LAN_DEFAULT_PORT);
  const webhook = makeEl("input", {
    cls: "set-input",
    id: "lanWebhook",
    type: "url",
    placeholder: "https://example.com/webhook",
  });
  webhook.value = st.webhookUrl || "";
  let sw;
  const apply = async (enabled, input) => {
    const p = parsePort(port.value);
    if (p === null) {
      if (input) input.checked = !enabled;
      toast("連接埠需介於 1–65535", "error");
      return;
    }
    const hook = webhook.value.trim();
    try {
      await invoke("lan_set_config", { enabled, port: p, webhookUrl: hook ? hook : null });
      toast("已套用區網伺服器設定", "success");
    } catch (e) {
      toast(operatorErrorText(e), "error");
    }
    renderLanSettings(col);
  };
  sw = settingsSwitch("lanEnabled", st.enabled, (on, input) => apply(on, input), "啟用區網伺服器");
  parts.push(
    makeEl("div", { cls: "set-card", id: "lanSettingsCard" }, [
      settingsRow("啟用區網伺服器", st.running ? `執行中 · 埠 ${st.port}` : "未啟用", sw),
      makeEl("label", { cls: "set-field" }, [makeEl("span", { text: "連接埠（預設 9898）" }), port]),
      makeEl("label", { cls: "set-field" }, [makeEl("span", { text: "Webhook URL（辨識完成時通知，可留空）" }), webhook]),
      makeEl("div", { cls: "set-actions" }, [
        makeEl("button", {
          cls: "btn btn-primary",
          id: "lanSave",
          type: "button",
          text: "儲存設定",
          onclick: () => apply(sw.querySelector("input").checked, null),
        }),
      ]),
    ])
  );

  const links = makeEl("div", { cls: "lan-links", id: "lanWebhookLinks" });
  const drawLinks = (url) => links.replaceChildren(...webhookLinks(url).map((t) => makeEl("div", { cls: "mono", text: t })));
  if (st.running && ips.length) {
    const qrBox = makeEl("div", { cls: "lan-qr", id: "lanQr" }, [qrImage(st.qrSvg)]);
    const urlText = makeEl("code", { cls: "lan-url", id: "lanUrl", text: st.url });
    const side = makeEl("div", { cls: "lan-side" });
    if (ips.length > 1) {
      const select = makeEl(
        "select",
        { cls: "set-input", id: "lanIpSelect" },
        ips.map((ip, i) => makeEl("option", { value: ip, text: i === 0 ? ip + "（建議）" : ip }))
      );
      select.addEventListener("change", async () => {
        try {
          const r = await invoke("lan_qr", { ip: select.value });
          qrBox.replaceChildren(qrImage(r && r.qrSvg));
          urlText.textContent = (r && r.url) || "";
          drawLinks(urlText.textContent);
        } catch (e) {
          toast(operatorErrorText(e), "error");
        }
      });
      side.append(
        makeEl("div", { cls: "set-note", text: "手機連不到？這台電腦有多個網路，請選與手機同一個 Wi-Fi／網段的位址：" }),
        select
      );
    }
    side.append(
      makeEl("div", { cls: "set-note", text: "用手機掃描 QR code，或在區網裝置瀏覽器開啟：" }),
      makeEl("div", { cls: "lan-url-row" }, [
        urlText,
        makeEl("button", {
          cls: "btn-icon",
          id: "lanCopy",
          type: "button",
          title: "複製網址",
          html: icon("copy"),
          onclick: async () => {
            if (await copyText(urlText.textContent)) toast("已複製網址", "success");
          },
        }),
      ])
    );
    parts.push(
      makeEl("div", { cls: "set-card", id: "lanConnectCard" }, [
        makeEl("h3", { cls: "set-card-title", text: "區網連線" }),
        makeEl("div", { cls: "lan-connect" }, [qrBox, side]),
      ])
    );
  }
  if (st.webhookUrl) {
    drawLinks(st.url);
    parts.push(
      makeEl("div", { cls: "set-card", id: "lanWebhookCard" }, [
        makeEl("h3", { cls: "set-card-title", text: "Webhook 下載連結" }),
        makeEl("div", { cls: "set-note", text: "辨識完成後 webhook 會收到 JSON，內含該專案的下載連結（自動化可直接抓取）：" }),
        links,
      ])
    );
  }
  col.replaceChildren(...parts);
}

// ---- About and software update -----------------------------------------------------------------

function renderAboutSettings(col) {
  const version = _sysInfo && _sysInfo.version;
  const rows = [
    ["應用程式", "文卡速錄"],
    ["版本", version || "…"],
    ["技術棧", TECH_STACK],
    ["平台", osLabel()],
    ["硬體加速", accelDesc() || "偵測中…"],
  ];
  const panel = makeEl("div", { cls: "update-panel", id: "updatePanel" });
  col.replaceChildren(
    ...settingsHead("關於", "本機部署的證件 OCR 辨識系統。"),
    makeEl(
      "div",
      { cls: "set-card about-rows", id: "aboutRows" },
      rows.map(([k, v]) => makeEl("div", { cls: "about-row" }, [makeEl("span", { cls: "about-key", text: k }), makeEl("span", { cls: "about-val", text: v })]))
    ),
    makeEl("div", { cls: "set-actions" }, [
      makeEl("button", { cls: "btn", id: "openLicensesBtn", type: "button", onclick: () => openLicenseModal() }, [
        makeEl("span", { html: icon("doc") }),
        "第三方授權聲明",
      ]),
      makeEl(
        "button",
        {
          cls: "btn",
          id: "replayTourBtn",
          type: "button",
          onclick: () => {
            route = "home";
            render();
            setTimeout(() => typeof startOnboarding === "function" && startOnboarding(), 300);
          },
        },
        [makeEl("span", { html: icon("play") }), "重新播放導覽"]
      ),
    ]),
    makeEl("h3", { cls: "set-card-title update-title", text: "軟體更新" }),
    makeEl("p", { cls: "sec-sub", text: "手動檢查是否有新版本；下載安裝後可選擇立即或稍後重新啟動。" }),
    panel
  );
  renderUpdatePanel(panel);
}

function renderUpdatePanel(panel) {
  const version = _sysInfo && _sysInfo.version;
  const check = makeEl("button", { cls: "btn", id: "updateCheckBtn", type: "button" }, [
    makeEl("span", { html: icon("refresh-cw") }),
    "檢查更新",
  ]);
  const status = makeEl("span", { cls: "update-status", id: "updateStatus", text: version ? `目前版本 v${version}` : "" });
  const offer = makeEl("div", { cls: "update-offer", id: "updateOffer" });
  panel.replaceChildren(makeEl("div", { cls: "update-row" }, [check, status]), offer);

  const redrawDots = () => {
    renderTopNav();
    renderSettingsNav();
  };

  const showRestart = (newVersion, buttons) => {
    status.textContent = `已更新到 v${newVersion}，重新啟動以套用新版本。`;
    const now = makeEl("button", { cls: "btn btn-primary", id: "restartNowBtn", type: "button", text: "立即重新啟動" });
    const later = makeEl("button", { cls: "btn", id: "restartLaterBtn", type: "button", text: "稍後" });
    now.addEventListener("click", async () => {
      now.disabled = later.disabled = true;
      status.textContent = "重新啟動中…";
      try {
        await invoke("restart_app");
      } catch (e) {
        now.disabled = later.disabled = false;
        status.textContent = "重啟失敗：" + operatorErrorText(e);
        toast(operatorErrorText(e), "error");
      }
    });
    later.addEventListener("click", () => {
      toast("下次啟動時將套用新版本", "success");
      renderUpdatePanel(panel);
    });
    buttons.replaceChildren(now, later);
  };

  const showOffer = (info) => {
    status.textContent = `發現新版本 v${info.version}` + (info.notes ? "：" + info.notes : "");
    const install = makeEl("button", { cls: "btn btn-primary", id: "updateInstallBtn", type: "button", text: `立即更新到 v${info.version}` });
    const buttons = makeEl("div", { cls: "set-actions" }, [install]);
    const fill = makeEl("div", { cls: "progress-fill", style: "width:0%" });
    const bar = makeEl("div", { cls: "progress-track update-bar", id: "updateBar" }, [fill]);
    const text = makeEl("div", { cls: "update-prog-text", id: "updateProgText" });
    bar.hidden = true;
    text.hidden = true;
    offer.replaceChildren(buttons, bar, text);
    install.addEventListener("click", async () => {
      install.disabled = check.disabled = true;
      bar.hidden = false;
      fill.style.width = "0%";
      text.hidden = false;
      text.textContent = "準備下載…";
      status.textContent = "下載並安裝中，請勿關閉視窗…";
      let unlisten = null;
      try {
        unlisten = await window.__QJV__.listen("update://progress", (e) => {
          const p = (e && e.payload) || {};
          const view = updateProgressView(p.downloaded, p.total);
          if (view.pct !== null) fill.style.width = view.pct + "%";
          text.textContent = view.text;
        });
      } catch (e) {
        unlisten = null;
      }
      const stop = () => {
        if (typeof unlisten === "function") unlisten();
      };
      try {
        await invoke("download_and_install_update");
      } catch (e) {
        stop();
        install.disabled = check.disabled = false;
        bar.hidden = true;
        text.hidden = true;
        status.textContent = "更新失敗：" + operatorErrorText(e);
        toast(operatorErrorText(e), "error");
        return;
      }
      stop();
      fill.style.width = "100%";
      _updateInfo = null;
      redrawDots();
      showRestart(info.version, buttons);
    });
  };

  check.addEventListener("click", async () => {
    check.disabled = true;
    status.textContent = "檢查中…";
    offer.replaceChildren();
    let info;
    try {
      info = await invoke("check_for_update");
    } catch (e) {
      status.textContent = "檢查失敗：" + operatorErrorText(e);
      toast(operatorErrorText(e), "error");
      check.disabled = false;
      return;
    }
    check.disabled = false;
    if (!info) {
      _updateInfo = null;
      redrawDots();
      status.textContent = "已是最新版本" + (version ? `（v${version}）` : "");
      toast("已是最新版本", "success");
      return;
    }
    _updateInfo = info;
    redrawDots();
    showOffer(info);
  });

  if (_updateInfo) showOffer(_updateInfo);
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {
    SETTINGS_SECTIONS,
    accelNote,
    modelState,
    modelTierInputs,
    modelSizeMb,
    modelSizeGb,
    modelProgressView,
    updateProgressView,
    parsePort,
    webhookLinks,
  };
}
