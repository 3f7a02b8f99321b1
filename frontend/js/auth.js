// Lock screen (PIN set-up and unlock, biometric unlock), the security settings section and the
// change-PIN dialog. Uses the shared page helpers (makeEl, icon, toast) and bootApp.

const PIN_MIN = 4;
const PIN_MAX = 8;

// The page's own check before any call: digits first, then the length.
function pinFormatError(pin) {
  if (!/^[0-9]*$/.test(pin)) return "PIN 碼只能包含數字";
  if (pin.length < PIN_MIN || pin.length > PIN_MAX) return "PIN 碼長度需為 4–8 位數字";
  return "";
}

// What a PIN field keeps of typed or pasted text: its digits, at most eight.
function sanitizePinInput(text) {
  return String(text).replace(/[^0-9]/g, "").slice(0, PIN_MAX);
}

// The back end's refusal during a lockout names the seconds left; the page counts them down.
function lockoutSeconds(errorText) {
  const m = /請於 (\d+) 秒後再試/.exec(String(errorText));
  return m ? Number(m[1]) : null;
}

function lockoutMessage(seconds) {
  return `嘗試次數過多，請於 ${seconds} 秒後再試`;
}

// Of the five wrong PINs in a row before a lockout, from the third on the line says how many are
// left.
const PIN_WARN_ATTEMPTS_LEFT = 2;

function wrongPinMessage(attemptsLeft) {
  return attemptsLeft >= 1 && attemptsLeft <= PIN_WARN_ATTEMPTS_LEFT
    ? `PIN 碼錯誤，還可再試 ${attemptsLeft} 次`
    : "PIN 碼錯誤";
}

// The auth_status answer the page works from when the call fails.
const AUTH_STATUS_FALLBACK = Object.freeze({
  pin_set: false,
  biometric_available: false,
  biometric_enabled: false,
  unlocked: true,
});

async function fetchAuthStatus() {
  try {
    const st = await window.__QJV__.invoke("auth_status");
    return { ...AUTH_STATUS_FALLBACK, ...st };
  } catch (_) {
    return { ...AUTH_STATUS_FALLBACK };
  }
}

// The first screen: PIN set-up, unlock, or straight to the application.
async function initAuthGate() {
  const st = await fetchAuthStatus();
  // Without a PIN the back end is unlocked, but a PIN is required before anything loads.
  if (!st.pin_set || st.pin_damaged) {
    showLockScreen("setup", st);
    return;
  }
  if (st.unlocked) {
    bootApp();
    return;
  }
  showLockScreen("unlock", st);
  if (st.biometric_available && st.biometric_enabled) {
    setTimeout(() => _tryBiometric(false), 350);
  }
}

function makePinInput(placeholder, id) {
  const input = makeEl("input", {
    type: "password",
    id,
    cls: "pin-input",
    inputmode: "numeric",
    autocomplete: "off",
    maxlength: String(PIN_MAX),
    placeholder,
    spellcheck: "false",
  });
  input.addEventListener("input", () => {
    const clean = sanitizePinInput(input.value);
    if (clean !== input.value) input.value = clean;
  });
  return input;
}

let _lockScreen = null;

function showLockScreen(mode, st) {
  if (_lockScreen) _lockScreen.remove();
  const setup = mode === "setup";
  const fields = setup
    ? [makePinInput("輸入 PIN 碼", "lockPin"), makePinInput("再次輸入 PIN 碼", "lockPin2")]
    : [makePinInput("PIN 碼", "lockPin")];
  const error = makeEl("div", { cls: "lock-error", id: "lockError", role: "alert" });
  error.hidden = true;
  const main = makeEl("button", {
    cls: "btn btn-primary lock-main",
    id: "lockMainBtn",
    type: "button",
    text: setup ? "建立並進入" : "解鎖",
  });
  const buttons = [main];
  if (!setup && st.biometric_available && st.biometric_enabled) {
    const bio = makeEl("button", { cls: "btn lock-bio", id: "lockBioBtn", type: "button" });
    bio.append(makeEl("span", { cls: "lock-bio-icon", html: icon("fingerprint", 18) }));
    bio.append(document.createTextNode("使用 Touch ID"));
    bio.addEventListener("click", () => _tryBiometric(true));
    buttons.push(bio);
  }
  const card = makeEl("div", { cls: "lock-card", id: "lockCard" }, [
    makeEl("div", { cls: "lock-brand" }, [
      makeEl("span", { cls: "lock-brand-icon", html: icon("lock", 18) }),
      makeEl("span", { text: "文卡速錄" }),
    ]),
    makeEl("h1", { cls: "lock-title", text: setup ? "設定 PIN 碼" : "解鎖" }),
    makeEl("p", {
      cls: "lock-sub",
      text: !setup
        ? "輸入 PIN 碼以載入加密的專案與辨識結果。"
        : st.pin_damaged
          ? "PIN 碼檔案已損毀，無法驗證原本的 PIN 碼。請設定新的 4–8 位數字 PIN 碼。"
          : "首次使用請設定 4–8 位數字 PIN 碼，用於保護你的辨識資料。",
    }),
    makeEl("div", { cls: "lock-fields" }, fields),
    error,
    makeEl("div", { cls: "lock-actions" }, buttons),
  ]);
  const overlay = makeEl("div", { cls: "lock-screen", id: "lockScreen", "data-mode": mode }, [
    card,
  ]);
  main.addEventListener("click", () => (setup ? _submitSetup() : _submitUnlock()));
  for (const f of fields) {
    f.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        main.click();
      }
    });
  }
  document.body.append(overlay);
  _lockScreen = overlay;
  setTimeout(() => fields[0].focus(), 80);
  // A lockout outlives a restart: the screen counts down what is left of it.
  if (!setup && st.pin_lockout_seconds > 0) _startLockoutCountdown(st.pin_lockout_seconds);
}

function _lockError(text) {
  const line = document.getElementById("lockError");
  const card = document.getElementById("lockCard");
  if (!line || !card) return;
  line.textContent = text;
  line.hidden = false;
  // Restart the shake even when the previous one is still running.
  card.classList.remove("shake");
  void card.offsetWidth;
  card.classList.add("shake");
}

let _lockBusy = false;

async function _submitSetup() {
  if (_lockBusy) return;
  const pin = document.getElementById("lockPin").value;
  const again = document.getElementById("lockPin2").value;
  const formatError = pinFormatError(pin);
  if (formatError) return _lockError(formatError);
  if (pin !== again) return _lockError("兩次輸入的 PIN 碼不一致");
  _lockBusy = true;
  try {
    await window.__QJV__.invoke("setup_pin", { pin });
    _unlockSuccess();
  } catch (e) {
    _lockError("設定失敗：" + String(e));
  } finally {
    _lockBusy = false;
  }
}

let _lockoutTimer = null;

// Counts the lockout down on the error line; the unlock button waits until it ends.
function _startLockoutCountdown(seconds) {
  clearInterval(_lockoutTimer);
  const main = document.getElementById("lockMainBtn");
  const ends = Date.now() + seconds * 1000;
  const tick = () => {
    const left = Math.ceil((ends - Date.now()) / 1000);
    const line = document.getElementById("lockError");
    if (!line || left <= 0) {
      clearInterval(_lockoutTimer);
      _lockoutTimer = null;
      if (main) main.disabled = false;
      if (line) line.textContent = "可以再次輸入 PIN 碼";
      return;
    }
    line.textContent = lockoutMessage(left);
  };
  if (main) main.disabled = true;
  _lockError(lockoutMessage(seconds));
  _lockoutTimer = setInterval(tick, 250);
}

async function _submitUnlock() {
  if (_lockBusy || _lockoutTimer) return;
  const field = document.getElementById("lockPin");
  const pin = field.value;
  if (!pin) return _lockError("請輸入 PIN 碼");
  _lockBusy = true;
  try {
    const ok = await window.__QJV__.invoke("verify_pin", { pin });
    if (ok === true) {
      _unlockSuccess();
      return;
    }
    const st = await fetchAuthStatus();
    if (st.pin_lockout_seconds > 0) _startLockoutCountdown(st.pin_lockout_seconds);
    else _lockError(wrongPinMessage(st.pin_attempts_left));
  } catch (e) {
    const seconds = lockoutSeconds(e);
    if (seconds !== null) _startLockoutCountdown(seconds);
    else _lockError("驗證失敗：" + String(e));
  } finally {
    _lockBusy = false;
  }
  // A refused PIN never stays in the field, so the next one is typed afresh.
  field.value = "";
  field.focus();
}

async function _tryBiometric(fromButton) {
  try {
    const ok = await window.__QJV__.invoke("biometric_unlock");
    if (ok === true) {
      _unlockSuccess();
      return;
    }
    if (fromButton) _lockError("Touch ID 驗證未通過，請改用 PIN 碼");
  } catch (_) {
    if (fromButton) _lockError("Touch ID 目前無法使用");
  }
}

function _unlockSuccess() {
  const overlay = _lockScreen;
  _lockScreen = null;
  if (overlay) {
    overlay.classList.add("leaving");
    setTimeout(() => overlay.remove(), 220);
  }
  bootApp();
}

// ---- security settings ------------------------------------------------------------------

async function renderSecuritySettings(container) {
  // A failed call counts as no PIN and no biometrics.
  const st = await fetchAuthStatus();
  const bioName = typeof _sysInfo !== "undefined" && _sysInfo && _sysInfo.os === "macos"
    ? "Touch ID"
    : "生物辨識";
  container.replaceChildren();
  container.append(
    makeEl("h2", { cls: "settings-title", text: "安全" }),
    makeEl("p", {
      cls: "settings-sub",
      text: "使用 PIN 碼與" + bioName + "保護辨識資料；登入後才會載入加密內容。",
    }),
  );
  const list = makeEl("div", { cls: "sec-rows", id: "securityRows" });
  container.append(list);

  const pinRow = makeEl("div", { cls: "sec-row", id: "secPinRow" }, [
    makeEl("div", { cls: "sec-label", text: "PIN 碼" }),
    makeEl("div", { cls: "sec-value", text: st.pin_set ? "已啟用" : "未設定" }),
  ]);
  if (st.pin_set) {
    const change = makeEl("button", {
      cls: "btn btn-sm",
      id: "secChangePin",
      type: "button",
      text: "修改",
    });
    change.addEventListener("click", openChangePinModal);
    pinRow.append(change);
  }
  list.append(pinRow);

  if (st.biometric_available) {
    const input = makeEl("input", { type: "checkbox", id: "secBioSwitch" });
    input.checked = !!st.biometric_enabled;
    input.addEventListener("change", async () => {
      const enabled = input.checked;
      try {
        await window.__QJV__.invoke("set_biometric_enabled", { enabled });
        toast(enabled ? "已啟用 Touch ID 登入" : "已停用 Touch ID 登入", "success");
      } catch (e) {
        input.checked = !enabled;
        toast(String(e), "error");
      }
    });
    list.append(
      makeEl("div", { cls: "sec-row", id: "secBioRow" }, [
        makeEl("div", { cls: "sec-label", text: "Touch ID 登入" }),
        makeEl("label", { cls: "switch" }, [input, makeEl("span", { cls: "switch-track" })]),
      ]),
    );
  } else {
    list.append(
      makeEl("div", { cls: "sec-row", id: "secBioRow" }, [
        makeEl("div", { cls: "sec-label", text: "生物辨識登入" }),
        makeEl("div", { cls: "sec-value", text: "此裝置不支援" }),
      ]),
      makeEl("p", {
        cls: "sec-note",
        text: "此裝置不支援生物辨識登入，請使用 PIN 碼保護辨識資料。",
      }),
    );
  }
}

// ---- change-PIN dialog ------------------------------------------------------------------

function _pinModalParts() {
  let modal = document.getElementById("pinModal");
  if (!modal) {
    modal = makeEl("div", { id: "pinModal", cls: "modal" });
    document.body.append(modal);
  }
  let box = document.getElementById("pinModalBox");
  if (!box) {
    box = makeEl("div", { id: "pinModalBox", cls: "modal-box" });
    modal.append(box);
  }
  return { modal, box };
}

function closeChangePinModal() {
  const { modal, box } = _pinModalParts();
  modal.classList.remove("open");
  box.replaceChildren();
}

function openChangePinModal() {
  const { modal, box } = _pinModalParts();
  const oldPin = makePinInput("目前 PIN 碼", "pinOld");
  const newPin = makePinInput("新 PIN 碼", "pinNew");
  const newPin2 = makePinInput("確認新 PIN 碼", "pinNew2");
  const close = makeEl("button", {
    cls: "btn-icon modal-close",
    id: "pinModalClose",
    type: "button",
    title: "關閉",
    html: icon("x", 16),
  });
  const cancel = makeEl("button", { cls: "btn", id: "pinCancel", type: "button", text: "取消" });
  const save = makeEl("button", {
    cls: "btn btn-primary",
    id: "pinSave",
    type: "button",
    text: "儲存",
  });
  // The frame of the page's other dialogs: padded head and body, buttons on the right of the
  // tinted footer.
  box.replaceChildren(
    makeEl("div", { cls: "modal-head" }, [
      makeEl("div", {}, [
        makeEl("h3", { cls: "modal-title", text: "修改 PIN 碼" }),
        makeEl("p", { cls: "modal-sub", text: "請先輸入目前的 PIN 碼，再設定新的 4–8 位數字 PIN 碼。" }),
      ]),
      close,
    ]),
    makeEl("div", { cls: "modal-body pin-modal-fields" }, [
      makeEl("label", { cls: "pin-field" }, [makeEl("span", { text: "目前 PIN 碼" }), oldPin]),
      makeEl("label", { cls: "pin-field" }, [makeEl("span", { text: "新 PIN 碼" }), newPin]),
      makeEl("label", { cls: "pin-field" }, [makeEl("span", { text: "確認新 PIN 碼" }), newPin2]),
    ]),
    makeEl("div", { cls: "modal-foot" }, [cancel, save]),
  );
  let busy = false;
  save.addEventListener("click", async () => {
    if (busy) return;
    const formatError = pinFormatError(newPin.value);
    if (formatError) return toast(formatError, "error");
    if (newPin.value !== newPin2.value) return toast("兩次輸入的新 PIN 碼不一致", "error");
    busy = true;
    try {
      await window.__QJV__.invoke("change_pin", { oldPin: oldPin.value, newPin: newPin.value });
      closeChangePinModal();
      toast("PIN 碼已更新", "success");
    } catch (e) {
      toast(String(e), "error");
      oldPin.value = "";
      oldPin.focus();
    } finally {
      busy = false;
    }
  });
  for (const f of [oldPin, newPin, newPin2]) {
    f.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        save.click();
      }
    });
  }
  cancel.addEventListener("click", closeChangePinModal);
  close.addEventListener("click", closeChangePinModal);
  modal.onclick = (e) => {
    if (e.target === modal) closeChangePinModal();
  };
  modal.classList.add("open");
  setTimeout(() => oldPin.focus(), 100);
}

if (typeof module !== "undefined") {
  module.exports = {
    pinFormatError, sanitizePinInput, AUTH_STATUS_FALLBACK, lockoutSeconds, lockoutMessage, wrongPinMessage,
  };
}
