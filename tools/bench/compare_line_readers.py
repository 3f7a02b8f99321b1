#!/usr/bin/python3
"""Compares what two line readers read of the MRZ lines of real pages, line by line.

Usage: compare_line_readers.py [-v] SPECIMENS A.txt [B.txt ...]

SPECIMENS holds images/ and truth.json (the two lines as printed). Each reading file is either
the output of `bench_read_lines` (our text-model layer: "== PATH WxH" then one "x0 y0 x1 y1  text"
line a box) or of `tools/bench/ocr-node-lines` (one JSON object an image). For every page and
reader it takes, for each printed line, the read line nearest to it (spaces removed) and prints
its distance; then, per reader, the lines and pages read exactly and the characters right. -v
also prints every line not read exactly, beside the printed one.
"""
import json
import os
import sys


def distance(a: str, b: str) -> int:
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def read_file(path: str) -> dict:
    """{image file name: [texts]}"""
    out = {}
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if text.lstrip().startswith("{"):
        for line in text.splitlines():
            if line.strip().startswith("{"):
                o = json.loads(line)
                out[o["file"]] = [l["text"] for l in o["lines"]]
        return out
    current = None
    for line in text.splitlines():
        if line.startswith("== "):
            current = os.path.basename(line[3:].rsplit(" ", 1)[0])
            out[current] = []
        elif current is not None and line.strip():
            parts = line.split(None, 4)
            if len(parts) == 5:
                out[current].append(parts[4])
    return out


def nearest(lines, want):
    best = None
    for t in lines:
        t = t.replace(" ", "")
        d = distance(t, want)
        if best is None or d < best[0]:
            best = (d, t)
    return best or (len(want), "")


def main():
    args = sys.argv[1:]
    verbose = bool(args) and args[0] == "-v"
    if verbose:
        args = args[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    truth = json.load(open(os.path.join(args[0], "truth.json"), encoding="utf-8"))
    readers = [(os.path.basename(p), read_file(p)) for p in args[1:]]
    totals = {name: [0, 0, 0, 0] for name, _ in readers}  # lines exact, pages exact, right, all
    print("page".ljust(22) + "".join(f"{name[:18]:>20}" for name, _ in readers))
    for t in truth:
        cells = []
        for name, got in readers:
            lines = got.get(t["file"], [])
            d = [nearest(lines, t[k])[0] for k in ("line1", "line2")]
            tot = totals[name]
            tot[0] += sum(1 for x in d if x == 0)
            tot[1] += all(x == 0 for x in d)
            tot[2] += sum(max(len(t[k]) - x, 0) for k, x in zip(("line1", "line2"), d))
            tot[3] += len(t["line1"]) + len(t["line2"])
            cells.append(f"{d[0]:>3} {d[1]:>3}" + (" *" if d == [0, 0] else "  "))
        print(t["file"].ljust(22) + "".join(f"{c:>20}" for c in cells))
    for name, (lines, pages, right, total) in totals.items():
        print(f"{name}: lines exact {lines}/{2 * len(truth)}, both exact {pages}/{len(truth)}, "
              f"characters right {100.0 * right / max(total, 1):.1f} %")
    if verbose:
        for t in truth:
            for name, got in readers:
                for k in ("line1", "line2"):
                    d, s = nearest(got.get(t["file"], []), t[k])
                    if d:
                        print(f"{t['file']} {name} {k} {d}: {s}\n{' ' * len(t['file'])} truth{' ' * (len(name) + len(k) - 1)}{t[k]}")


if __name__ == "__main__":
    main()
