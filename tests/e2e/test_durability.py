"""The operator's saved work against what happens around the application: a second start on the
same data folder, and an upload of large photos."""

import os
import subprocess

from conftest import APP_BINARY, _end_group, _spawn
from test_workspace import _unlock_first_start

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


UPLOAD_COUNT = 16
UPLOAD_BYTES = 8 << 20
# A JPEG frame header (16 x 16, three components) that the upload's check takes, then filler.
JPEG_HEAD = bytes.fromhex("ffd8" "ffc0" "0011" "08" "0010" "0010" "03" "011100" "021100" "031100")


def test_an_upload_of_large_photos_leaves_the_window_free_and_shows_its_progress(
        app_factory, tmp_path):
    app = app_factory()
    _unlock_first_start(app)
    app.js_async("createProject('大量照片').then(() => done(true));")
    app.wait_for("document.getElementById('wsDrop')")

    paths = []
    for i in range(UPLOAD_COUNT):
        photo = tmp_path / f"photo{i:02}.jpg"
        photo.write_bytes(JPEG_HEAD + bytes([i]) * (UPLOAD_BYTES - len(JPEG_HEAD)))
        paths.append(str(photo))

    # At the first file stored, the bar shows the copy under way and another command is answered
    # before the upload ends: the window's thread is not the one copying.
    probe = app.js_async(
        """
        const probe = {bar: null, answeredDuringUpload: null};
        let asked = false;
        window.__QJV__.listen("upload-progress", () => {
          if (asked) return;
          asked = true;
          setTimeout(() => {
            const bar = document.getElementById("statusBar");
            probe.bar = bar && !bar.hidden ? bar.textContent : null;
          }, 0);
          // The page forgets the project it uploads into as soon as upload_files answers.
          window.__QJV__.invoke("list_projects").then(
              () => (probe.answeredDuringUpload = _uploadingProject !== null));
        });
        uploadByPaths(arguments[0]).then(() => done(probe));
        """,
        paths,
    )
    assert probe["answeredDuringUpload"] is True, probe
    assert probe["bar"] and probe["bar"].startswith("加入照片中..."), probe
    assert f"/ {UPLOAD_COUNT}" in probe["bar"], probe
    pid = app.js("return currentProject;")
    hashes = app.data_dir / "projects" / pid / "images" / ".hashes"
    assert len(hashes.read_text().split()) == UPLOAD_COUNT
