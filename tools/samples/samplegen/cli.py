"""Command line of the sample generator; see tools/samples/README.md."""
import argparse
import json
import os
import sys

import numpy as np

from . import degrade, identity, realistic, render

KINDS = ["passport", "permit", "idcard"]
_KIND_CODE = {"passport": 1, "permit": 2, "idcard": 3}
DEFAULT_PAGE_PX = 2044


def _fields(kind, person):
    name = person["name"]
    if kind == "passport":
        return {
            "chinese_name": name["traditional"],
            "english_name": name["latin"],
            "sex": person["sex"],
            "date_of_birth": identity.slash_date(person["birth"]),
            "id_number": person["id_number"],
            "passport_number": person["number"],
            "passport_issue_date": identity.slash_date(person["issue"]),
            "passport_expiry_date": identity.slash_date(person["expiry"]),
            "place_of_birth": person["place_of_birth"],
            "nationality": person["nationality"],
        }
    if kind == "permit":
        return {
            "chinese_name": name["simplified"],
            "english_name": name["latin"],
            "sex": "男" if person["sex"] == "M" else "女",
            "date_of_birth": identity.slash_date(person["birth"]),
            "taibaozheng_number": person["number"],
            "taibaozheng_valid_from": identity.slash_date(person["valid_from"]),
            "taibaozheng_valid_until": identity.slash_date(person["valid_until"]),
            "taibaozheng_issue_count": person["issue_count"],
            "taibaozheng_issuing_place": person["issuing_place"],
        }
    return {
        "chinese_name": name["traditional"],
        "sex": "男" if person["sex"] == "M" else "女",
        "date_of_birth": identity.slash_date(person["birth"]),
        "id_number": person["id_number"],
    }


def make_document(kind, seed, index, page_px):
    """Draws document `index` of `kind` for `seed`; the same triple always gives the same page."""
    rng = np.random.default_rng([seed, _KIND_CODE[kind], index])
    person = {"passport": identity.passport_person, "permit": identity.permit_person,
              "idcard": identity.idcard_person}[kind](rng)
    page = {"passport": render.render_passport, "permit": render.render_permit,
            "idcard": render.render_idcard}[kind](rng, person, page_px)
    render.soften(page, rng)
    truth = {
        "kind": kind,
        "fields": _fields(kind, person),
        "mrz": person.get("mrz"),
        "names": {k: person["name"][k] for k in ("traditional", "simplified", "latin", "style")},
    }
    return page, truth


def _quad(h, box):
    x0, y0, x1, y1 = box
    return [[round(x, 1), round(y, 1)]
            for x, y in degrade.apply_h(np.array(h), [(x0, y0), (x1, y0), (x1, y1), (x0, y1)])]


def _parse_size(text):
    if text == "page":
        return DEFAULT_PAGE_PX, None
    if text == "12mp":
        return None, degrade.PHONE_12MP
    if text.isdigit() and 64 <= int(text) <= 10000:
        return int(text), None
    raise argparse.ArgumentTypeError("--size is page, 12mp or a page's longest side in pixels")


def generate_one(args, kind, index, effects, out):
    page_px, canvas = _parse_size(args.size)
    drng = np.random.default_rng([args.seed, _KIND_CODE[kind], index, 1])
    if canvas:
        # Portrait or landscape phone, and the page drawn big enough to need no enlargement.
        if drng.random() < 0.5:
            canvas = (canvas[1], canvas[0])
        page_px = int(max(canvas) * 0.9)
    page, truth = make_document(kind, args.seed, index, page_px)
    name = f"{kind}_{index:04d}"
    record = {"id": name, "kind": kind, "seed": args.seed, "index": index}
    clean_page_size = (page.w, page.h)

    if effects or canvas:
        quarter = None if args.rotate is None else args.rotate // 90
        img, info = degrade.photo(drng, page, effects, args.level, canvas, quarter)
        h = info.pop("page_to_image")
        quality = info.pop("jpeg_quality", None)
        ext = "jpg" if quality else "png"
        image_file = f"{name}.{ext}"
        if quality:
            img.save(os.path.join(out, image_file), "JPEG", quality=quality)
            info["jpeg_quality"] = quality
        else:
            img.save(os.path.join(out, image_file), "PNG", optimize=False)
        record["degradation"] = info
        if args.keep_clean:
            record["clean_image"] = f"{name}.clean.png"
            page.img.save(os.path.join(out, record["clean_image"]), "PNG")
    else:
        img = page.img
        h = np.eye(3).tolist()
        if args.rotate:
            for _ in range(args.rotate // 90):
                w_cur, h_cur = img.size
                img = img.transpose(render.Image.ROTATE_270)
                h = (np.array([[0, -1, h_cur], [1, 0, 0], [0, 0, 1]]) @ np.array(h)).tolist()
        image_file = f"{name}.png"
        img.save(os.path.join(out, image_file), "PNG")
        record["degradation"] = None if not args.rotate else {
            "effects": ["rotate"], "quarter_turns_cw": args.rotate // 90}

    record["image"] = image_file
    record["width"], record["height"] = img.size
    record.update(truth)
    record["page"] = {"width": clean_page_size[0], "height": clean_page_size[1],
                      "quad": _quad(h, (0, 0, clean_page_size[0], clean_page_size[1]))}
    record["lines"] = [{"text": ln["text"], "role": ln["role"], "box": ln["box"],
                        "quad": _quad(h, ln["box"])} for ln in page.lines]
    with open(os.path.join(out, f"{name}.json"), "w", encoding="utf-8") as f:
        json.dump(record, f, ensure_ascii=False, indent=2)
    return record


def generate_realistic(args, index, out):
    """One sample of the realistic set (or of the thick-bar permits): NAME = <bench kind>_<index>."""
    if args.suite == "thick-bar":
        img, h, page, truth = realistic.make_thick_bar_permit(args.seed, index)
    else:
        img, h, page, truth = realistic.make_sample(args.seed, index, args.names == "taiwan")
    name = f"{truth['bench_kind']}_{index:04d}"
    quality = truth["degradation"].get("jpeg_quality")
    image_file = f"{name}.jpg"
    img.save(os.path.join(out, image_file), "JPEG", quality=quality)
    record = {"id": name, "seed": args.seed, "index": index, "image": image_file,
              "width": img.size[0], "height": img.size[1]}
    record.update(truth)
    record["page"] = {"width": page.w, "height": page.h, "quad": _quad(h, (0, 0, page.w, page.h))}
    record["lines"] = [{"text": ln["text"], "role": ln["role"], "box": ln["box"],
                        "quad": _quad(h, ln["box"])} for ln in page.lines]
    with open(os.path.join(out, f"{name}.json"), "w", encoding="utf-8") as f:
        json.dump(record, f, ensure_ascii=False, indent=2)
    return record


def build_parser():
    ap = argparse.ArgumentParser(
        prog="generate",
        description="Writes sample identity documents (images + ground-truth JSON).")
    ap.add_argument("--out", required=True, help="output folder (created when missing)")
    ap.add_argument("--kind", default="passport", choices=KINDS + ["mixed"],
                    help="document kind; mixed cycles passport, permit, idcard")
    ap.add_argument("--count", type=int, default=1, help="number of documents")
    ap.add_argument("--first", type=int, default=0, help="index of the first document")
    ap.add_argument("--seed", type=int, default=1, help="seed; same seed, same documents")
    ap.add_argument("--degrade", default="none",
                    help="none, all, or a comma list of: " + ",".join(degrade.EFFECTS))
    ap.add_argument("--level", default="moderate", choices=list(degrade.LEVELS))
    ap.add_argument("--rotate", type=int, choices=[0, 90, 180, 270], default=None,
                    help="force this clockwise quarter turn (otherwise drawn with 'rotate')")
    ap.add_argument("--size", default="page",
                    help="page (longest side 2044 px), 12mp (4032x3024 photo) or a pixel count")
    ap.add_argument("--suite", choices=["realistic", "thick-bar"], default=None,
                    help="realistic: scans, small scans and phone photos of several layouts "
                    f"(kind, degradations and size drawn per index; held-out seed "
                    f"{realistic.HELD_OUT_SEED}); thick-bar: upright scans of permits whose "
                    "title bar is 12.5 to 15 mm thick")
    ap.add_argument("--names", choices=["taiwan", "even"], default="taiwan",
                    help="realistic set: names from the Taiwan lists at their shares (default), "
                    "or evenly from the short lists as before those lists")
    ap.add_argument("--keep-clean", action="store_true",
                    help="with degradations, also write the clean page as NAME.clean.png")
    return ap


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        effects = degrade.parse_effects(args.degrade)
        _parse_size(args.size)
    except (ValueError, argparse.ArgumentTypeError) as e:
        sys.exit(f"generate: {e}")
    if args.count < 0 or args.first < 0:
        sys.exit("generate: --count and --first must not be negative")
    os.makedirs(args.out, exist_ok=True)
    records = []
    for i in range(args.first, args.first + args.count):
        if args.suite:
            records.append(generate_realistic(args, i, args.out))
            continue
        kind = KINDS[i % 3] if args.kind == "mixed" else args.kind
        records.append(generate_one(args, kind, i, effects, args.out))
    manifest = {
        "generator": "tools/samples/generate",
        "arguments": {"kind": args.kind, "count": args.count, "first": args.first,
                      "seed": args.seed, "degrade": effects, "level": args.level,
                      "rotate": args.rotate, "size": args.size, "suite": args.suite,
                      "names": args.names},
        "samples": [{"id": r["id"], "kind": r["kind"], "bench_kind": r.get("bench_kind"),
                     "image": r["image"],
                     "truth": f"{r['id']}.json"} for r in records],
    }
    with open(os.path.join(args.out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=2)
    return 0
