"""The project dialog and the removal confirmation in the real window."""

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from test_flow import unlock_into_home, wait_toast


def modal_open(app, modal_id):
    return app.js(f"return document.getElementById('{modal_id}').classList.contains('open');")


def modal_texts(app, modal_id):
    return app.js(
        "const m = document.getElementById(arguments[0]);"
        "return [m.querySelector('h3').textContent, m.querySelector('.modal-sub').textContent,"
        " [...m.querySelectorAll('.modal-foot button')].map(b => b.textContent)];",
        modal_id,
    )


def project_names(app):
    return [p["name"] for p in app.invoke("list_projects")]


def sidebar_menu(app, name, action):
    pid = next(p["id"] for p in app.invoke("list_projects") if p["name"] == name)
    app.driver.find_element(By.CSS_SELECTOR, f".sb-item[data-project-id='{pid}'] .sb-kebab").click()
    app.driver.find_element(By.XPATH, f"//div[@class='kebab-menu']/button[text()='{action}']").click()


def test_create_rename_and_remove_through_the_dialogs(app_factory):
    app = app_factory()
    unlock_into_home(app)

    app.driver.find_element(By.ID, "newProjectBtn").click()
    assert modal_texts(app, "projectModal") == ["新增專案", "建立一個新的辨識專案。", ["取消", "建立"]]
    field = app.driver.find_element(By.ID, "projectNameInput")
    assert field.get_attribute("placeholder") == "例：2026-05 入境團"
    # A blank name does nothing and the dialog stays.
    app.wait_for("document.activeElement && document.activeElement.id === 'projectNameInput'")
    field.send_keys("   " + Keys.ENTER)
    assert modal_open(app, "projectModal") and project_names(app) == []
    # The backdrop closes it.
    app.js("document.getElementById('projectModal').click();")
    assert not modal_open(app, "projectModal")

    # Enter pressed twice in a row still creates one project.
    app.driver.find_element(By.ID, "newProjectBtn").click()
    app.wait_for("document.activeElement && document.activeElement.id === 'projectNameInput'")
    app.driver.find_element(By.ID, "projectNameInput").send_keys("甲" + Keys.ENTER + Keys.ENTER)
    app.wait_for("!document.getElementById('projectModal').classList.contains('open')")
    wait_toast(app, "專案已建立")
    # Nor does an Enter reaching the closed dialog's field.
    app.js("document.getElementById('projectNameInput')"
           ".dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));")
    app.js_async("setTimeout(() => done(true), 300);")
    assert project_names(app) == ["甲"]
    app.driver.find_element(By.ID, "newProjectBtn").click()
    app.driver.find_element(By.ID, "projectNameInput").send_keys("乙")
    app.driver.find_element(By.ID, "projectSaveBtn").click()
    app.wait_for("document.querySelectorAll('.sb-item').length === 2")
    assert sorted(project_names(app)) == ["乙", "甲"]

    # Rename: the dialog holds the current name.
    sidebar_menu(app, "乙", "編輯")
    assert modal_texts(app, "projectModal") == ["編輯專案", "修改專案名稱。", ["取消", "儲存"]]
    field = app.driver.find_element(By.ID, "projectNameInput")
    assert field.get_attribute("value") == "乙"
    field.clear()
    field.send_keys("乙二" + Keys.ENTER)
    wait_toast(app, "已重新命名")
    # The dialog closes once the list is reloaded and drawn again.
    app.wait_for("!document.getElementById('projectModal').classList.contains('open')")
    assert sorted(project_names(app)) == ["乙二", "甲"]

    # Removal asks first; cancelling keeps the project.
    sidebar_menu(app, "乙二", "移除")
    assert modal_texts(app, "confirmModal") == [
        "移除專案", "「乙二」將被永久移除，包含所有記錄。此操作無法復原。", ["取消", "確認移除"]]
    app.screenshot("dialog-confirm-remove")
    app.driver.find_element(By.XPATH, "//div[@id='confirmModal']//button[text()='取消']").click()
    assert not modal_open(app, "confirmModal")
    assert sorted(project_names(app)) == ["乙二", "甲"]
    sidebar_menu(app, "乙二", "移除")
    app.driver.find_element(By.ID, "confirmRemoveBtn").click()
    wait_toast(app, "專案已刪除")
    app.wait_for("!document.getElementById('confirmModal').classList.contains('open')")
    assert project_names(app) == ["甲"]
    app.wait_for("document.querySelectorAll('.sb-item').length === 1")
