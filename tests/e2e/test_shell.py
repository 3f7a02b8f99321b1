"""The application window end to end: embedded pages, the bridge, its guards."""

import time

import pytest

from conftest import CommandError


def test_page_loads_from_the_embedded_scheme(app):
    assert app.driver.current_url == "qjv://app/index.html"
    assert app.driver.title == "文卡速錄"
    app.wait_for("document.body.dataset.boot === 'ready'")
    app.screenshot("shell-first-page")


def test_auth_status_resolves_with_the_four_keys(app):
    # Key order as the page sees it (WebDriver's own serialisation does not keep it).
    text = app.js_async(
        "window.__QJV__.invoke('auth_status').then(v => done(JSON.stringify(v)));"
    )
    assert text == (
        '{"pin_set":false,"biometric_available":false,"biometric_enabled":false,"unlocked":true}'
    )


def test_unknown_command_rejects_with_not_found(app):
    with pytest.raises(CommandError) as err:
        app.invoke("Auth_status")
    assert str(err.value) == "Command Auth_status not found"


def test_argument_errors_reach_the_page(app):
    with pytest.raises(CommandError) as err:
        app.invoke("get_status", {})
    assert str(err.value) == (
        "invalid args `projectId` for command `get_status`: "
        "command get_status missing required key projectId"
    )


def test_message_without_the_launch_key_is_refused(app):
    reply = app.js_async(
        "window.webkit.messageHandlers.qjv.postMessage("
        "JSON.stringify({key: 'x'.repeat(20), cmd: 'auth_status', args: {}}))"
        ".then(r => done(r), e => done('rejected: ' + e));"
    )
    assert '"ok":false' in reply and "invalid invoke key" in reply


def test_navigation_away_from_the_scheme_is_refused(app):
    app.js("location.href = 'data:text/html,<p>elsewhere</p>';")
    time.sleep(0.3)
    assert app.js("return location.href;") == "qjv://app/index.html"
    # The page is still ours and can still invoke.
    assert app.invoke("auth_status")["unlocked"] is True


def test_content_security_policy_applies(app):
    verdict = app.js(
        "try { new Function('return 1')(); return 'eval allowed'; }"
        " catch (e) { return 'eval blocked'; }"
    )
    assert verdict == "eval blocked"


def test_a_pin_file_starts_the_application_locked(app_factory, tmp_path):
    data = tmp_path / "home" / "com.qjvocr.desktop"
    data.mkdir(parents=True)
    (data / ".pin_hash").write_text("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaA")
    app = app_factory(data_home=tmp_path / "home")
    status = app.invoke("auth_status")
    assert status["pin_set"] is True and status["unlocked"] is False
    app.wait_for("document.body.dataset.boot === 'ready'")
    app.screenshot("shell-locked")
