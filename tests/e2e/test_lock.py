"""The lock screen and the onboarding tour in the real window."""

import re

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys


def _type(app, element_id, text, enter=False):
    field = app.driver.find_element(By.ID, element_id)
    field.clear()
    field.send_keys(text + (Keys.ENTER if enter else ""))
    return field


def _error_line(app):
    return app.js(
        "const e = document.getElementById('lockError'); return e && !e.hidden ? e.textContent : '';"
    )


def _set_up_pin(app, pin):
    app.wait_for("document.querySelector('#lockScreen[data-mode=setup]')")
    _type(app, "lockPin", pin)
    _type(app, "lockPin2", pin, enter=True)
    app.wait_for("!document.getElementById('lockScreen')")


def test_first_start_sets_a_pin_then_a_restart_asks_for_it(app_factory):
    app = app_factory()
    app.wait_for("document.querySelector('#lockScreen[data-mode=setup]')")
    # The back end is unlocked without a PIN, yet the set-up screen comes first.
    assert app.invoke("auth_status")["unlocked"] is True
    # The field takes the focus a moment after the screen appears.
    app.wait_for("document.activeElement && document.activeElement.id === 'lockPin'")
    app.screenshot("lock-setup")

    # Format and match are checked in the page; the fields keep digits only, at most eight.
    field = _type(app, "lockPin", "12a")
    assert field.get_attribute("value") == "12"
    app.driver.find_element(By.ID, "lockMainBtn").click()
    assert _error_line(app) == "PIN 碼長度需為 4–8 位數字"
    _type(app, "lockPin", "1234567890")
    assert app.driver.find_element(By.ID, "lockPin").get_attribute("value") == "12345678"
    _type(app, "lockPin", "2468")
    _type(app, "lockPin2", "2469", enter=True)
    assert _error_line(app) == "兩次輸入的 PIN 碼不一致"
    app.screenshot("lock-setup-error")
    assert not (app.data_dir / ".pin_hash").exists()

    _type(app, "lockPin2", "2468", enter=True)
    app.wait_for("!document.getElementById('lockScreen')")
    pin_file = app.data_dir / ".pin_hash"
    assert pin_file.read_text().startswith("$argon2id$v=19$m=19456,t=2,p=1$")
    assert pin_file.stat().st_mode & 0o777 == 0o600

    # First start: the tour follows the unlock; skipping it records it as done.
    app.wait_for("document.getElementById('tourOverlay')")
    assert app.js("return document.getElementById('tourTitle').textContent;") == "歡迎使用文卡速錄"
    assert app.js("return document.getElementById('tourProgress').textContent;") == "1 / 5"
    app.screenshot("tour-first-step")
    app.driver.find_element(By.ID, "tourSkip").click()
    app.wait_for("!document.getElementById('tourOverlay')")
    assert app.invoke("is_onboarding_done") is True
    app.stop()

    # A restart with the PIN stored: locked, unlock screen.
    app = app_factory()
    app.wait_for("document.querySelector('#lockScreen[data-mode=unlock]')")
    assert app.invoke("auth_status")["unlocked"] is False
    app.screenshot("lock-unlock")

    _type(app, "lockPin", "1357", enter=True)
    app.wait_for("document.getElementById('lockError') && !document.getElementById('lockError').hidden")
    assert _error_line(app) == "PIN 碼錯誤"
    assert app.driver.find_element(By.ID, "lockPin").get_attribute("value") == ""
    assert app.invoke("auth_status")["unlocked"] is False
    app.screenshot("lock-wrong-pin")

    _type(app, "lockPin", "2468", enter=True)
    app.wait_for("!document.getElementById('lockScreen')")
    assert app.invoke("auth_status")["unlocked"] is True
    # The tour was skipped on the first start: it does not come back.
    assert app.wait_for("document.body.dataset.onboarding") == "none"
    assert app.js("return !document.getElementById('tourOverlay');")
    app.screenshot("unlocked")


def test_tour_walks_its_five_steps_and_ends_done(app_factory):
    app = app_factory()
    _set_up_pin(app, "8642")
    app.wait_for("document.getElementById('tourOverlay')")
    titles = []
    for step in range(1, 6):
        titles.append(app.js("return document.getElementById('tourTitle').textContent;"))
        assert app.js("return document.getElementById('tourProgress').textContent;") == f"{step} / 5"
        if step == 2:
            assert app.js("return document.getElementById('tourBack').textContent;") == "上一步"
        if step < 5:
            app.driver.find_element(By.ID, "tourNext").click()
    assert titles == ["歡迎使用文卡速錄", "辨識準確度", "建立專案", "上傳與辨識", "準備就緒！"]
    assert app.js("return document.getElementById('tourNext').textContent;") == "開始使用"
    app.screenshot("tour-last-step")
    app.driver.find_element(By.ID, "tourNext").click()
    app.wait_for("!document.getElementById('tourOverlay')")
    assert app.invoke("is_onboarding_done") is True


SIZES = ((1280, 800), (900, 600), (1920, 1080))


def _screenshots(app, name):
    for width, height in SIZES:
        app.resize(width, height)
        app.screenshot(f"{name}-{width}x{height}")


def test_lockout_says_the_tries_left_counts_down_and_outlives_a_restart(app_factory):
    app = app_factory()
    _set_up_pin(app, "1111")
    app.stop()
    app = app_factory()
    app.wait_for("document.querySelector('#lockScreen[data-mode=unlock]')")
    # Wrong PINs typed in the window: each is refused and cleared, so none is appended to; from
    # the third in a row the line says how many tries are left.
    for line in ("PIN 碼錯誤", "PIN 碼錯誤", "PIN 碼錯誤，還可再試 2 次", "PIN 碼錯誤，還可再試 1 次"):
        _type(app, "lockPin", "0000", enter=True)
        app.wait_for("document.getElementById('lockPin').value === '' && "
                     f"document.getElementById('lockError').textContent === {line!r}")
        if line.endswith("1 次"):
            _screenshots(app, "lock-one-try-left")
        app.js("document.getElementById('lockError').textContent = '';")
    # The fifth starts the lockout: counted down in Chinese, the unlock button waiting.
    _type(app, "lockPin", "0000", enter=True)
    app.wait_for("/秒後再試/.test(document.getElementById('lockError').textContent)")
    first = _error_line(app)
    assert re.fullmatch(r"嘗試次數過多，請於 (30|29) 秒後再試", first), first
    assert app.driver.find_element(By.ID, "lockPin").get_attribute("value") == ""
    assert app.js("return document.getElementById('lockMainBtn').disabled;")
    app.screenshot("lock-lockout")
    app.wait_for(f"document.getElementById('lockError').textContent !== {first!r}", timeout=3)
    later = int(re.search(r"(\d+) 秒", _error_line(app)).group(1))
    assert later < int(re.search(r"(\d+) 秒", first).group(1))
    app.stop()

    # Quitting does not lift it: the next start counts down what is left, and the back end
    # refuses even the right PIN until it ends.
    app = app_factory()
    app.wait_for("document.querySelector('#lockScreen[data-mode=unlock]') && "
                 "/秒後再試/.test(document.getElementById('lockError').textContent)")
    left = int(re.search(r"(\d+) 秒", _error_line(app)).group(1))
    assert 0 < left < later, (left, later)
    assert app.js("return document.getElementById('lockMainBtn').disabled;")
    _screenshots(app, "lock-lockout-after-restart")
    refused = app.invoke_raw("verify_pin", {"pin": "1111"})
    assert not refused["ok"] and "秒後再試" in refused["error"], refused
    assert app.invoke("auth_status")["unlocked"] is False


def test_a_damaged_pin_file_is_said_and_a_new_pin_replaces_it(app_factory):
    app = app_factory()
    _set_up_pin(app, "1111")
    app.stop()
    pin_file = app.data_dir / ".pin_hash"
    pin_file.write_text(pin_file.read_text()[:40])  # cut, as a full disk or a crash leaves it
    app = app_factory()
    app.wait_for("document.querySelector('#lockScreen[data-mode=setup]')")
    assert "PIN 碼檔案已損毀" in app.js("return document.querySelector('.lock-sub').textContent;")
    _screenshots(app, "lock-damaged-pin-file")
    _type(app, "lockPin", "2468")
    _type(app, "lockPin2", "2468", enter=True)
    app.wait_for("!document.getElementById('lockScreen')")
    assert pin_file.read_text().startswith("$argon2id$v=19$")
    assert app.invoke("verify_pin", {"pin": "2468"}) is True


def test_security_settings_and_the_change_pin_dialog(app_factory):
    app = app_factory()
    _set_up_pin(app, "1234")
    app.wait_for("document.getElementById('tourOverlay')")
    app.driver.find_element(By.ID, "tourSkip").click()
    app.wait_for("!document.getElementById('tourOverlay')")
    app.js_async(
        "const box = document.createElement('section'); box.id = 'secTest';"
        "document.body.append(box); renderSecuritySettings(box).then(() => done(true));"
    )
    rows = app.js(
        "return [...document.querySelectorAll('#secTest .sec-row')].map(r => r.textContent);"
    )
    assert rows == ["PIN 碼已啟用修改", "生物辨識登入此裝置不支援"]
    assert "生物辨識保護辨識資料" in app.js("return document.querySelector('#secTest .settings-sub').textContent;")
    app.screenshot("security-settings")

    app.driver.find_element(By.ID, "secChangePin").click()
    app.wait_for("document.getElementById('pinModal').classList.contains('open')")
    app.wait_for("document.activeElement && document.activeElement.id === 'pinOld'")
    _type(app, "pinOld", "9999")
    _type(app, "pinNew", "5678")
    _type(app, "pinNew2", "5678")
    app.screenshot("change-pin-dialog")
    app.driver.find_element(By.ID, "pinSave").click()
    app.wait_for("[...document.querySelectorAll('.toast')].some(t => t.textContent === '目前的 PIN 碼不正確')")
    assert app.js("return document.getElementById('pinModal').classList.contains('open');")

    _type(app, "pinOld", "1234", enter=True)
    app.wait_for("[...document.querySelectorAll('.toast')].some(t => t.textContent === 'PIN 碼已更新')")
    assert not app.js("return document.getElementById('pinModal').classList.contains('open');")
    assert app.invoke("verify_pin", {"pin": "5678"}) is True
