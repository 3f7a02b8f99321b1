"""The operator's saved work against what happens around the application: a second start on the
same data folder."""

import os
import subprocess

from conftest import APP_BINARY, _end_group, _spawn

SECOND_START_TIMEOUT = 30.0


def test_a_second_start_on_the_same_folder_brings_the_first_forward_and_touches_nothing(
        app_factory, display, tmp_path):
    app = app_factory()
    project = app.invoke("create_project", {"name": "第一批"})
    # What a second process would sweep away at its start, were it let in.
    leftover = app.data_dir / "projects" / project["id"] / ".data.csv.tmp.4711"
    leftover.write_bytes(b"a table being written")

    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=str(app.data_home), NO_AT_BRIDGE="1")
    log_path = tmp_path / "second.log"
    with open(log_path, "wb") as log:
        second = _spawn([str(APP_BINARY)], env, log)
    try:
        code = second.wait(timeout=SECOND_START_TIMEOUT)
    except subprocess.TimeoutExpired:
        code = None
    finally:
        _end_group(second)
    said = log_path.read_text(errors="replace")
    assert code == 0, f"the second start kept running or failed ({code}): {said}"
    assert "文卡速錄已經開啟，已切換到開啟中的視窗。" in said
    assert leftover.exists()
    # The first still serves its page.
    assert [p["id"] for p in app.invoke("list_projects")] == [project["id"]]
