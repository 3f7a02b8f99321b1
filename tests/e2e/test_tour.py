"""The tour's highlighted elements are the page's own: the settings tab and the sidebar's
new-project button."""

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

HOLE_AND_TARGET = """
const hole = document.getElementById('tourHole');
const h = ['x', 'y', 'width', 'height'].map(a => Number(hole.getAttribute(a)));
const el = arguments[0] ? document.querySelector(arguments[0]) : null;
const r = el ? el.getBoundingClientRect() : null;
return {hole: h, target: r ? [r.left - 6, r.top - 6, r.width + 12, r.height + 12] : null,
        centered: document.getElementById('tourCard').classList.contains('centered')};
"""


def _start_tour(app):
    app.wait_for("document.querySelector('#lockScreen[data-mode=setup]')")
    app.driver.find_element(By.ID, "lockPin").send_keys("1470")
    app.driver.find_element(By.ID, "lockPin2").send_keys("1470" + Keys.ENTER)
    app.wait_for("document.getElementById('tourOverlay')")


def _step(app, selector=None):
    return app.js(HOLE_AND_TARGET, selector)


def _close(a, b):
    return all(abs(x - y) < 0.5 for x, y in zip(a, b))


def test_tour_holes_surround_the_settings_tab_and_the_new_project_button(app_factory):
    app = app_factory()
    _start_tour(app)
    app.driver.find_element(By.ID, "tourNext").click()

    tab = "#topnav .nav-tab:last-of-type"
    assert app.js(f"return document.querySelector({tab!r}).textContent;") == "設定"
    s = _step(app, tab)
    assert s["target"] and _close(s["hole"], s["target"]) and not s["centered"]
    # A resize moves the hole with the tab.
    app.resize(1000, 700)
    s = _step(app, tab)
    assert _close(s["hole"], s["target"])
    app.resize(1280, 800)

    app.driver.find_element(By.ID, "tourNext").click()
    s = _step(app, "#newProjectBtn")
    assert s["target"] and _close(s["hole"], s["target"]) and not s["centered"]
    app.screenshot("tour-new-project-step")

    # With the sidebar collapsed the button is gone: no hole, card centred.
    app.js("sidebarCollapsed = true; renderSidebar(); window.dispatchEvent(new Event('resize'));")
    s = _step(app)
    assert s["hole"][2:] == [0, 0] and s["centered"]

    # Step 4 highlights the main area; its card stands beside what the step describes (the
    # empty home page's text and button), never over it, at every window size.
    app.js("sidebarCollapsed = false; renderSidebar();")
    app.driver.find_element(By.ID, "tourNext").click()
    app.wait_for("document.getElementById('tourTitle').textContent === '上傳與辨識'")
    for width, height in ((1280, 800), (900, 600), (1920, 1080)):
        app.resize(width, height)
        s = _step(app, "#mainContent")
        assert _close(s["hole"], s["target"]), (width, height, s)
        covered = app.js(
            "const card = document.getElementById('tourCard').getBoundingClientRect();"
            "return [...document.querySelectorAll('#mainContent .home-empty > *')].filter(el => {"
            "  const r = el.getBoundingClientRect();"
            "  return r.left < card.right && card.left < r.right && r.top < card.bottom && card.top < r.bottom;"
            "}).map(el => el.textContent);")
        assert covered == [], f"{width}x{height}: the card covers {covered}"
        app.screenshot(f"tour-step4-{width}x{height}")
    app.resize(1280, 800)
