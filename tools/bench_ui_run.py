#!/usr/bin/python3
"""Responsiveness of the page during a recognition run, in the real window under Xvfb.

Drives the built application through the end-to-end harness (tests/e2e/conftest.py): unlocks,
creates a project, stores N generated phone photos (12 MP by default), presses the start button and
measures, as the page sees them:

- the time from pressing start to the first result row shown in the tile strip;
- every command reply during the run (the page's own polling and reloads, plus a probe that asks
  list_projects and get_results every 500 ms as an operator clicking around would), slowest first;
- the page's event-loop lag (how late a 100 ms timer fires).

Before the run, the same probe runs for --baseline-s seconds with nothing going on, so that delays
caused by a busy machine show apart from those caused by the run.

Usage: tools/bench_ui_run.py [--photos 20] [--size 12mp] [--target-ms 200] [--baseline-s 15]
Photos are generated once into build/bench/ui-photos-<size>-<n>/ and reused. Results are printed and
written to build/bench/bench_ui_run.json. Needs a built build/qjv, Xvfb and WebKitWebDriver.
"""

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
E2E = ROOT / "tests" / "e2e"
OUT = Path(os.environ.get("QJV_BUILD_DIR", ROOT / "build")) / "bench"

# Installed in the page before the run: every call of the page's invoke() is timed from the call
# to the moment its promise settles, as the page's own code would see it.
PAGE_PROBES = r"""
window.__bench = { calls: [], lag: [], start: null, firstRow: null };
const orig = invoke;
window.invoke = function (cmd, args) {
  const t0 = performance.now();
  const p = orig(cmd, args);
  const note = (ok) => __bench.calls.push({ cmd, ms: performance.now() - t0, at: t0, ok });
  p.then(() => note(true), () => note(false));
  return p;
};
let last = performance.now();
setInterval(() => {
  const now = performance.now();
  __bench.lag.push([now, now - last - 100]);
  last = now;
}, 100);
new MutationObserver(() => {
  if (__bench.start !== null && __bench.firstRow === null &&
      document.querySelector('#tileStrip .tile')) __bench.firstRow = performance.now();
}).observe(document.body, { childList: true, subtree: true });
document.addEventListener('click', (e) => {
  if (e.target.closest && e.target.closest('#startBtn') && __bench.start === null) {
    __bench.start = performance.now();
  }
}, true);
"""

OPERATOR_PROBE = r"""
window.__probe = setInterval(() => {
  invoke('list_projects').catch(() => {});
  invoke('get_results', { projectId: currentProject }).catch(() => {});
}, 500);
"""


def photo_set(size, count):
    folder = OUT / f"ui-photos-{size}-{count}"
    have = sorted(folder.glob("*.jpg"))
    if len(have) >= count:
        return [str(p) for p in have[:count]]
    folder.mkdir(parents=True, exist_ok=True)
    half = count // 2
    jobs = []
    for kind, n, first in (("passport", count - half, 0), ("permit", half, 0)):
        if n:
            jobs.append(subprocess.Popen(
                ["/usr/bin/python3", str(ROOT / "tools/samples/generate"), "--out", str(folder / kind),
                 "--kind", kind, "--count", str(n), "--first", str(first), "--seed", "5",
                 "--size", size, "--degrade", "skew,light,jpeg", "--level", "mild"]))
    for job in jobs:
        if job.wait() != 0:
            sys.exit("sample generation failed")
    for p in folder.glob("*/*.jpg"):
        p.rename(folder / p.name)
    return [str(p) for p in sorted(folder.glob("*.jpg"))[:count]]


def summary(values):
    if not values:
        return {"n": 0}
    v = sorted(values)
    return {"n": len(v), "max": round(v[-1], 1), "p50": round(v[len(v) // 2], 1),
            "p95": round(v[min(len(v) - 1, int(len(v) * 0.95))], 1)}


def test_bench_ui_run(app_factory):
    from selenium.webdriver.common.by import By
    from test_flow import unlock_into_home

    cfg = json.loads(os.environ["QJV_BENCH_UI"])
    photos = photo_set(cfg["size"], cfg["photos"])
    app = app_factory()
    unlock_into_home(app)
    project_id = app.js_async("createProject('bench').then(() => done(currentProject));")
    t = time.monotonic()
    stored = app.invoke("upload_files", {"projectId": project_id, "filePaths": photos})
    upload_s = time.monotonic() - t
    assert stored["uploaded"] == len(photos), stored
    app.js_async("loadResults().then(() => { render(); done(true); });")
    app.wait_for("document.getElementById('startBtn')")
    app.js(PAGE_PROBES)
    # Baseline: the same probe with no run going, so a busy machine shows apart from the run.
    app.js(OPERATOR_PROBE)
    time.sleep(cfg["baseline_s"])
    app.js("clearInterval(window.__probe);")
    time.sleep(0.6)
    app.driver.find_element(By.ID, "startBtn").click()
    app.js(OPERATOR_PROBE)
    t = time.monotonic()
    # Polled slowly: the driver's own round trips go through the same two main threads.
    deadline = time.monotonic() + 1800
    while not app.js("return document.getElementById('statusLabel').textContent === '辨識完成';"):
        assert time.monotonic() < deadline, "the run never finished"
        time.sleep(0.5)
    run_s = time.monotonic() - t
    app.js("clearInterval(window.__probe);")
    time.sleep(0.6)
    bench = app.js("return window.__bench;")
    rows = len(app.invoke("get_results", {"projectId": project_id}))
    status = app.invoke("get_status", {"projectId": project_id})

    by_cmd = {}
    baseline = []
    for c in bench["calls"]:
        if c["at"] >= bench["start"]:
            by_cmd.setdefault(c["cmd"], []).append(c["ms"])
        else:
            baseline.append(c["ms"])
    polls = by_cmd.get("get_status", [])
    others = [ms for cmd, v in by_cmd.items() if cmd != "get_status" for ms in v]
    report = {
        "photos": len(photos),
        "size": cfg["size"],
        "rows": rows,
        "skipped": status.get("skipped"),
        "failed": status.get("failed"),
        "upload_s": round(upload_s, 2),
        "run_s": round(run_s, 1),
        "start_to_first_row_ms": round(bench["firstRow"] - bench["start"], 0) if bench["firstRow"] else None,
        "poll_reply_ms": summary(polls),
        "command_reply_ms": summary(others),
        "per_command_ms": {cmd: summary(v) for cmd, v in sorted(by_cmd.items())},
        "slowest_replies": [
            {"cmd": c["cmd"], "ms": round(c["ms"]), "at_s": round((c["at"] - bench["start"]) / 1000, 2)}
            for c in sorted((c for c in bench["calls"] if c["at"] >= bench["start"]),
                            key=lambda c: -c["ms"])[:10]
        ],
        "event_loop_lag_ms": summary([lag for at, lag in bench["lag"] if at >= bench["start"]]),
        "worst_lags": [
            {"ms": round(lag), "at_s": round((at - bench["start"]) / 1000, 2)}
            for at, lag in sorted((x for x in bench["lag"] if x[0] >= bench["start"]), key=lambda x: -x[1])[:5]
        ],
        "baseline_reply_ms": summary(baseline),
        "baseline_event_loop_lag_ms": summary([lag for at, lag in bench["lag"] if at < bench["start"]]),
        "target_ms": cfg["target_ms"],
        "load": os.getloadavg(),
    }
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "bench_ui_run.json").write_text(json.dumps(report, indent=2, ensure_ascii=False))
    print("\n" + json.dumps(report, indent=2, ensure_ascii=False))
    slow = max(report["poll_reply_ms"].get("max", 0), report["command_reply_ms"].get("max", 0))
    print(f"\nslowest reply {slow:.0f} ms (target {cfg['target_ms']} ms): "
          + ("ok" if slow <= cfg["target_ms"] else "SLOWER"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--photos", type=int, default=20)
    ap.add_argument("--size", default="12mp")
    ap.add_argument("--target-ms", type=float, default=200)
    ap.add_argument("--baseline-s", type=float, default=15, help="probing before the run starts")
    a = ap.parse_args()
    os.environ["QJV_BENCH_UI"] = json.dumps(
        {"photos": a.photos, "size": a.size, "target_ms": a.target_ms, "baseline_s": a.baseline_s})
    sys.path.insert(0, str(E2E))
    import pytest

    return pytest.main(["-q", "-s", "-p", "no:cacheprovider", "-p", "conftest", "--rootdir", str(E2E),
                        f"{__file__}::test_bench_ui_run"])


if __name__ == "__main__":
    sys.exit(main())
