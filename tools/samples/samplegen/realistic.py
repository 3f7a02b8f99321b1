"""The realistic set: documents as operators photograph and scan them.

Several data-page and permit layouts with the machine-readable zone at its real geometry, passports
of other states, flatbed scans, small scans, phone photos with perspective, glare, blur and
shadows, an open booklet lying small on a textured desk, and quarter turns with no EXIF tag. Each
sample is fixed by (seed, index); the bench kind of index i is BENCH_KINDS[i mod 5].
"""
import datetime as _dt
import math

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

from . import degrade
from . import identity as ident
from . import render

BENCH_KINDS = ["passport_scan", "passport_photo", "permit_scan", "permit_photo", "small_scan"]
_BENCH_CODE = {k: 11 + i for i, k in enumerate(BENCH_KINDS)}

# Measured on real TD3 data pages: OCR-B at 10 characters per inch, the two baselines 5.6 to 6.2
# mm apart, the lower one 4.5 to 6.5 mm above the page's lower edge.
MRZ_PITCH_MM = 2.54
MRZ_BASELINE_GAP_MM = (5.6, 6.2)
MRZ_LAST_BASELINE_MM = (4.5, 6.5)

# Held out: figures are quoted on this seed, and no threshold is ever tuned on it.
HELD_OUT_SEED = 9001

_MONO_BOLD_TC = ("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", 8)

# Other states' TD3 passports: (code, nationality as printed, colour of the title text).
_FOREIGN = [("UTO", "UTOPIAN", (90, 30, 40)), ("GBR", "BRITISH CITIZEN", (40, 30, 90)),
            ("D<<", "DEUTSCH", (60, 20, 30)), ("USA", "UNITED STATES OF AMERICA", (20, 40, 90)),
            ("JPN", "JAPAN", (90, 30, 50)), ("KOR", "REPUBLIC OF KOREA", (30, 50, 80)),
            ("FRA", "FRANCAISE", (70, 20, 40)), ("CAN", "CANADIAN/CANADIENNE", (90, 20, 30))]
_LATIN_SURNAMES = ["ERIKSSON", "MUELLER", "SMITH", "TANAKA", "KIM", "MARTIN", "O'BRIEN",
                   "GARCIA LOPEZ", "NGUYEN", "VAN DER BERG", "ROSSI", "SATO", "PARK", "DUBOIS"]
_LATIN_GIVEN = ["ANNA MARIA", "JOHN", "YUKI", "MIN JUN", "CLAIRE", "PETER PAUL", "SOFIA",
                "HIROSHI", "LUCA", "EMMA", "JEAN-PIERRE", "OLIVIA", "HANS"]


def _mono(px):
    return ImageFont.truetype(_MONO_BOLD_TC[0], max(6, int(round(px))), index=_MONO_BOLD_TC[1])


def _mrz(page, rng, lines, page_h_mm, ink=(10, 10, 10)):
    probe = render.font("ocrb", 100)
    size = MRZ_PITCH_MM * 44 / (probe.getlength("<" * 44) / 100)
    gap = float(rng.uniform(*MRZ_BASELINE_GAP_MM))
    last = float(rng.uniform(*MRZ_LAST_BASELINE_MM))
    x = (page.w / page.mm - MRZ_PITCH_MM * 44) / 2 + float(rng.uniform(-0.8, 0.8))
    page.draw.rectangle([0, page.px(page_h_mm - last - gap - 5), page.w, page.h],
                        fill=(250, 249, 245))
    for i, line in enumerate(lines):
        baseline = page_h_mm - last - (1 - i) * gap
        page.text(x, baseline, line, size, "ocrb", ink, f"mrz{i + 1}", anchor="ls")
    return {"baseline_gap_mm": round(gap, 2), "last_baseline_mm": round(last, 2)}


def _number(page, rng, x, y, text, size, role, fill, mono):
    """A document number, in bold monospace on some layouts."""
    if not mono:
        return page.text(x, y, text, size, fill=fill, role=role)
    f = _mono(page.px(size))
    xy = (page.px(x), page.px(y))
    page.draw.text(xy, text, font=f, fill=fill)
    x0, y0, x1, y1 = page.draw.textbbox(xy, text, font=f)
    page.lines.append({"text": text, "role": role,
                       "box": [int(x0), int(y0), int(math.ceil(x1)), int(math.ceil(y1))]})
    return x1 / page.mm


def _title_bar(page, rng, colour, h_mm):
    page.draw.rectangle([0, 0, page.w, page.px(h_mm)], fill=colour)


def _twn_passport_b(rng, person, longest_px):
    """A Taiwan data page with labels to the left of their values, the Chinese name beside 姓名
    and a tinted title bar."""
    page = render.Page(render.PASSPORT_MM, longest_px, (244, 243, 238))
    render._guilloche(page, rng, [(222, 230, 240), (236, 228, 222)], 50)
    bar = float(rng.uniform(7.0, 11.0))
    _title_bar(page, rng, (196, 214, 232), bar)
    head = (30, 40, 90)
    page.text(6, bar / 2 - 2.2, "中華民國 護照", 4.0, "bold", head, "header")
    page.text(52, bar / 2 - 1.5, "REPUBLIC OF CHINA  PASSPORT", 2.8, "bold", head, "header")
    label, ink = (80, 80, 100), (12, 12, 18)
    name = person["name"]
    top = bar + 3.5
    page.paste(render.portrait(rng, int(page.px(30)), int(page.px(39))), 5, top)
    xl, xv = 39.0, 58.0
    mono = bool(rng.random() < 0.6)
    ls, vs = 1.9, 2.8
    rows = [("護照號碼", None), ("姓名", "chinese_name"), ("Name", "english_name"),
            ("出生日期", "date_of_birth"), ("性別", "sex"), ("身分證號", "id_number"),
            ("發照日期", "passport_issue_date"), ("效期截止", "passport_expiry_date")]
    values = {"chinese_name": name["traditional"], "english_name": name["latin"],
              "date_of_birth": ident.passport_date(person["birth"]), "sex": person["sex"],
              "id_number": person["id_number"],
              "passport_issue_date": ident.passport_date(person["issue"]),
              "passport_expiry_date": ident.passport_date(person["expiry"])}
    y = top
    for lab, role in rows:
        page.text(xl, y + 0.6, lab, ls, fill=label)
        if role is None:
            _number(page, rng, xv, y, person["number"], 3.2, "passport_number", ink, mono)
        elif role == "chinese_name":
            page.text(xv, y - 0.4, values[role], 3.8, fill=ink, role=role)
        else:
            page.text(xv, y, values[role], vs, fill=ink, role=role)
        y += 5.2
    page.text(6, top + 41, "持照人簽名", ls, fill=label, role="signature")
    render._signature(page, rng, 8, top + 44, 28, 5)
    return page, _mrz(page, rng, person["mrz"], render.PASSPORT_MM[1])


def _foreign_passport(rng, person, longest_px):
    """Another state's data page: English labels only, surname and given names on lines of
    their own, no Chinese name."""
    code, nationality, colour = person["state"]
    page = render.Page(render.PASSPORT_MM, longest_px, (246, 244, 240))
    render._guilloche(page, rng, [(230, 226, 238), (224, 236, 230)], 45)
    bar = float(rng.uniform(0.0, 9.0))
    if bar > 4:
        _title_bar(page, rng, tuple(min(255, c + 150) for c in colour), bar)
    page.text(6, max(bar, 6) / 2 + 1, "PASSPORT / PASSEPORT", 3.2, "bold", colour, "header")
    label, ink = (90, 90, 100), (12, 12, 16)
    top = max(bar, 6) + 5
    page.paste(render.portrait(rng, int(page.px(30)), int(page.px(39))), 5, top)
    x1, x2 = 40.0, 84.0
    ls, vs = 1.7, 2.7
    mono = bool(rng.random() < 0.4)
    items = [(x1, "Type / Type", "P", "value"), (x2 - 22, "Code / Code", code.replace("<", ""),
                                                 "value"),
             (x2, "Passport No. / No du passeport", None, "passport_number")]
    for x, lab, val, role in items:
        page.text(x, top - 3, lab, ls, fill=label)
        if val is None:
            _number(page, rng, x, top - 0.6, person["number"], 3.0, role, ink, mono)
        else:
            page.text(x, top - 0.6, val, vs, fill=ink, role=role)
    y = top + 4.8
    for lab, val, role in [("Surname / Nom", person["surname"], "surname"),
                           ("Given names / Prenoms", person["given"], "given_names"),
                           ("Nationality / Nationalite", nationality, "nationality"),
                           ("Date of birth / Date de naissance",
                            ident.passport_date(person["birth"]), "date_of_birth"),
                           ("Sex / Sexe", person["sex"], "sex"),
                           ("Date of issue / Date de delivrance",
                            ident.passport_date(person["issue"]), "passport_issue_date"),
                           ("Date of expiry / Date d'expiration",
                            ident.passport_date(person["expiry"]), "passport_expiry_date")]:
        page.text(x1, y, lab, ls, fill=label)
        page.text(x1, y + 2.2, val, vs, fill=ink, role=role)
        y += 5.6
    page.text(6, top + 41, "Signature of bearer", ls, fill=label, role="signature")
    render._signature(page, rng, 8, top + 44, 28, 5)
    return page, _mrz(page, rng, person["mrz"], render.PASSPORT_MM[1])


def _permit(rng, person, longest_px, thick_bar_mm=None):
    """A permit front: the title bar's thickness, the label placement (above the value or beside
    it, 姓名 included) and the number's face vary. With thick_bar_mm, a layout whose title bar is
    that thick and whose white title is large enough to run across most of the card."""
    page = render.Page(render.CARD_MM, longest_px, (244, 240, 232))
    render._guilloche(page, rng, [(236, 226, 224), (226, 232, 238)], 24)
    red = (int(rng.integers(180, 215)), int(rng.integers(15, 45)), int(rng.integers(25, 50)))
    bar = float(rng.uniform(7.0, 11.5))
    title, subtitle = min(3.9, bar * 0.44), 1.6
    if thick_bar_mm:
        bar = thick_bar_mm
        title, subtitle = bar * 0.33, bar * 0.16
    _title_bar(page, rng, red, bar)
    page.text(5, bar * 0.12, "台湾居民来往大陆通行证", title, "bold", (255, 255, 255), "header",
              "SC")
    page.text(5, bar * 0.12 + title + 0.9, "MAINLAND TRAVEL PERMIT FOR TAIWAN RESIDENTS", subtitle,
              "regular", (255, 255, 255), "header", "SC")
    beside = bool(rng.random() < 0.5)
    mono = bool(rng.random() < 0.5)
    label, ink = (90, 70, 70), (15, 15, 20)
    ls, vs = 1.7, 2.7
    name = person["name"]
    sex = "男" if person["sex"] == "M" else "女"
    x1, x2 = 34.0, 60.0
    y = bar + 2.5

    def field(lab, val, role, size=vs, dx=0.0):
        nonlocal y
        if beside:
            page.text(x1 + dx, y + 0.5, lab, ls, fill=label, script="SC")
            page.text(x1 + dx + 9.5, y, val, size, fill=ink, role=role, script="SC")
            return 4.4
        page.text(x1 + dx, y, lab, ls, fill=label, script="SC")
        page.text(x1 + dx, y + 2.1, val, size, fill=ink, role=role, script="SC")
        return 6.0

    y += field("姓名", name["simplified"], "chinese_name", 3.4)
    page.text(x1 + (9.5 if beside else 0), y - (0.2 if beside else -0.2), name["latin"], vs,
              fill=ink, role="english_name", script="SC")
    y += 4.2
    field("性别", sex, "sex")
    y += field("出生日期", ident.dotted_date(person["birth"]), "date_of_birth", dx=12)
    y += field("有效期限", f"{ident.dotted_date(person['valid_from'])}-"
               f"{ident.dotted_date(person['valid_until'])}", "validity")
    y += field("签发机关", "公安部出入境管理局", "value")
    field("签发地点", person["issuing_place"], "taibaozheng_issuing_place")
    y += field("签发次数", person["issue_count"], "taibaozheng_issue_count", dx=22)
    page.text(x1, y + 0.5, "证件号码", ls, fill=label, script="SC")
    _number(page, rng, x1 + 9, y, person["number"], vs + 0.3, "taibaozheng_number",
            (180, 20, 30) if not mono else (20, 20, 24), mono)
    face_h = min(29.0, render.CARD_MM[1] - bar - 6)
    page.paste(render.portrait(rng, int(page.px(face_h * 0.79)), int(page.px(face_h)),
                               head_and_shoulders=True), 7.3, bar + 3.5)
    return page, {"label_beside": beside, "mono_number": mono, "title_bar_mm": round(bar, 2)}


def _foreign_person(rng):
    state = _FOREIGN[int(rng.integers(len(_FOREIGN)))]
    sex = "M" if rng.random() < 0.5 else "F"
    surname = ident.pick(rng, _LATIN_SURNAMES)
    given = ident.pick(rng, _LATIN_GIVEN)
    birth = ident.make_date(rng, 1950, 2008)
    issue = ident.make_date(rng, 2016, 2025)
    expiry = ident.add_years(issue, 10) - _dt.timedelta(days=1)
    alnum = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789"
    number = ident.pick(rng, "CKLX") + "".join(ident.pick(rng, alnum) for _ in range(8))
    line1, line2 = ident.td3_mrz(surname, given, number, state[0], birth, sex, expiry, "")
    latin = f"{surname}, {given}"
    return {"state": state, "sex": sex, "surname": surname, "given": given, "birth": birth,
            "issue": issue, "expiry": expiry, "number": number, "mrz": [line1, line2],
            "name": {"traditional": None, "simplified": None, "latin": latin, "style": "latin"}}


def _texture(rng, w, h):
    """A desk: wood grain, a woven cloth or a speckled laminate."""
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    kind = int(rng.integers(3))
    if kind == 0:
        base = np.array([int(rng.integers(110, 170)), int(rng.integers(70, 110)),
                         int(rng.integers(40, 70))], dtype=np.float32)
        ang = rng.uniform(-0.2, 0.2)
        u = xx * math.sin(ang) + yy * math.cos(ang)
        warp = 12 * np.sin(xx / w * rng.uniform(3, 7) + rng.random() * 6)
        grain = 0.5 + 0.5 * np.sin((u + warp) / max(2.0, h / rng.uniform(60, 140)))
        field = 0.82 + 0.25 * grain
    elif kind == 1:
        base = np.array([int(c) for c in rng.integers(40, 200, 3)], dtype=np.float32)
        period = max(3.0, w / rng.uniform(250, 500))
        field = 0.85 + 0.08 * np.sin(xx * 2 * math.pi / period) * np.sin(yy * 2 * math.pi /
                                                                          period)
    else:
        base = np.array([int(c) for c in rng.integers(150, 225, 3)], dtype=np.float32)
        field = np.ones((h, w), np.float32)
    noise = rng.normal(0, 7, (h, w, 1)).astype(np.float32)
    arr = base[None, None, :] * field[:, :, None] + noise
    return Image.fromarray(arr.clip(0, 255).astype(np.uint8))


def _booklet(rng, page, cover):
    """An open passport: the facing page above the data page, the cover around both."""
    border = max(2, int(page.mm * 2.5))
    w, h = page.w + 2 * border, 2 * page.h + 2 * border + max(1, int(page.mm * 0.8))
    img = Image.new("RGB", (w, h), cover)
    facing = render.Page(render.PASSPORT_MM, max(page.w, page.h), (243, 241, 233))
    render._guilloche(facing, rng, [(226, 232, 238), (236, 226, 230)], 40)
    facing.text(8, 8, "VISAS / 簽證", 3.0, "bold", (90, 90, 120), "header")
    img.paste(facing.img.resize((page.w, page.h)), (border, border))
    img.paste(page.img, (border, h - border - page.h))
    # The fold: a soft dark line between the pages.
    d = ImageDraw.Draw(img)
    fy = border + page.h
    d.rectangle([border, fy - 1, border + page.w, fy + max(1, int(page.mm * 0.8))],
                fill=(120, 116, 110))
    return img, (border, h - border - page.h)


def _glare(rng, arr):
    """A bright reflection of a lamp or window: a soft ellipse that washes the page out."""
    h, w = arr.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    cx, cy = rng.uniform(0.2, 0.8) * w, rng.uniform(0.15, 0.7) * h
    rx, ry = rng.uniform(0.06, 0.18) * w, rng.uniform(0.04, 0.12) * h
    r2 = ((xx - cx) / rx) ** 2 + ((yy - cy) / ry) ** 2
    strength = rng.uniform(120, 220)
    return arr + (strength * np.exp(-r2))[:, :, None], {"glare": round(float(strength), 1)}


def _shadow(rng, arr):
    """The shadow of the phone or a hand: a soft-edged darker half plane."""
    h, w = arr.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    ang = rng.random() * 2 * math.pi
    d = (xx / w - rng.uniform(0.2, 0.8)) * math.cos(ang) + (yy / h - rng.uniform(0.2, 0.8)) * \
        math.sin(ang)
    soft = rng.uniform(0.02, 0.08)
    depth = rng.uniform(0.25, 0.5)
    field = 1.0 - depth / (1.0 + np.exp(-d / soft))
    return arr * field[:, :, None], {"shadow": round(float(depth), 2)}


def _place(rng, src, canvas_size, fill, angle, jitter, bg):
    """Pastes src on bg under a rotation and a perspective; returns the image and the map from
    src pixels to it."""
    cw, ch = canvas_size
    sw, sh = src.size
    cx, cy = cw / 2 + rng.uniform(-0.08, 0.08) * cw, ch / 2 + rng.uniform(-0.08, 0.08) * ch
    ca, sa = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    corners = [(0, 0), (sw, 0), (sw, sh), (0, sh)]
    dst = []
    for x, y in corners:
        dx, dy = (x - sw / 2) * fill, (y - sh / 2) * fill
        jx, jy = rng.uniform(-1, 1, size=2) * jitter * max(sw, sh) * fill
        dst.append((cx + dx * ca - dy * sa + jx, cy + dx * sa + dy * ca + jy))
    xs, ys = [q[0] for q in dst], [q[1] for q in dst]
    shrink = min(1.0, (cw * 0.96) / (max(xs) - min(xs)), (ch * 0.96) / (max(ys) - min(ys)))
    dst = [(cw / 2 + (x - cx) * shrink, ch / 2 + (y - cy) * shrink) for x, y in dst]
    h_fwd = degrade.homography(corners, dst)
    h_inv = np.linalg.inv(h_fwd)
    coeffs = tuple((h_inv / h_inv[2, 2]).flatten()[:8])
    warped = src.transform((cw, ch), Image.PERSPECTIVE, coeffs, Image.BICUBIC)
    mask = Image.new("L", (sw, sh), 255).transform((cw, ch), Image.PERSPECTIVE, coeffs,
                                                   Image.BILINEAR)
    bg.paste(warped, (0, 0), mask)
    return bg, h_fwd


def _turn(img, h, turns):
    for _ in range(turns % 4):
        _, h_cur = img.size
        img = img.transpose(Image.ROTATE_270)
        h = np.array([[0, -1, h_cur], [1, 0, 0], [0, 0, 1]], dtype=np.float64) @ h
    return img, h


def _scan(rng, page, width_px, quality_range):
    """A flatbed scan: the page on the white lid with a small margin and tilt, scaled to the
    scanner's output width, saved as JPEG."""
    margin = rng.uniform(0.01, 0.12)
    cw, ch = int(page.w * (1 + 2 * margin)), int(page.h * (1 + 2 * margin))
    lid = Image.new("RGB", (cw, ch), tuple(int(c) for c in rng.integers(235, 252, 3)))
    img, h = _place(rng, page.img, (cw, ch), 1.0, rng.uniform(-1.5, 1.5), 0.0, lid)
    s = width_px / cw
    img = img.resize((width_px, max(1, int(round(ch * s)))), Image.LANCZOS)
    h = np.diag([s, s, 1.0]) @ h
    quality = int(rng.integers(*quality_range))
    return img, h, {"scan_width": width_px, "jpeg_quality": quality}


def _photo(rng, src, page_offset, fill_range, turn_p):
    """A phone photo of src (a page, or a booklet holding the page at page_offset)."""
    canvas = [(4032, 3024), (3264, 2448), (2592, 1944)][int(rng.integers(3))]
    if rng.random() < 0.5:
        canvas = (canvas[1], canvas[0])
    fill_frac = rng.uniform(*fill_range)
    fill = min(canvas[0] / src.size[0], canvas[1] / src.size[1]) * fill_frac
    angle = rng.uniform(-6, 6)
    jitter = rng.uniform(0.005, 0.05)
    img, h = _place(rng, src, canvas, fill, angle, jitter, _texture(rng, *canvas))
    h = h @ np.array([[1, 0, page_offset[0]], [0, 1, page_offset[1]], [0, 0, 1]], np.float64)
    arr = np.asarray(img, dtype=np.float32)
    arr = degrade._light(rng, arr, rng.uniform(0.1, 0.35))
    info = {"fill": round(float(fill_frac), 3), "skew_degrees": round(float(angle), 2),
            "perspective": round(float(jitter), 4)}
    if rng.random() < 0.4:
        arr, extra = _glare(rng, arr)
        info.update(extra)
    if rng.random() < 0.4:
        arr, extra = _shadow(rng, arr)
        info.update(extra)
    img = Image.fromarray(arr.clip(0, 255).astype(np.uint8))
    radius = rng.uniform(0.3, 2.2) * max(canvas) / 3000
    info["blur_radius"] = round(float(radius), 2)
    img = img.filter(ImageFilter.GaussianBlur(radius))
    arr = np.asarray(img, dtype=np.float32) + rng.normal(0, rng.uniform(2, 7),
                                                         (img.size[1], img.size[0], 1))
    img = Image.fromarray(arr.clip(0, 255).astype(np.uint8))
    turns = int(rng.integers(1, 4)) if rng.random() < turn_p else 0
    img, h = _turn(img, h, turns)
    info["quarter_turns_cw"] = turns
    info["jpeg_quality"] = int(rng.integers(80, 93))
    return img, h, info


def make_sample(seed, index, taiwan_names=True):
    """Returns (image, page_to_image, truth) for sample `index` of the realistic set.
    taiwan_names=False draws the names evenly from the short lists instead, as the set did before
    the Taiwan lists: the pages tests name by seed and index stay as they were."""
    bench_kind = BENCH_KINDS[index % len(BENCH_KINDS)]
    rng = np.random.default_rng([seed, _BENCH_CODE[bench_kind], index])
    # Names come from the Taiwan lists on a stream of their own, so that a seed's pages, numbers
    # and degradations stay what they were before the lists.
    name_rng = np.random.default_rng([seed, _BENCH_CODE[bench_kind], index, 1]) \
        if taiwan_names else None
    if bench_kind == "small_scan":
        kind = "passport" if rng.random() < 0.6 else "permit"
    else:
        kind = bench_kind.split("_")[0]
    photo = bench_kind.endswith("photo")
    booklet = kind == "passport" and photo and rng.random() < 0.5
    if photo:
        page_px = 1400 if booklet else 2600
    else:
        page_px = 2044
    layout_info = None
    if kind == "passport":
        foreign = rng.random() < 0.3
        if foreign:
            person = _foreign_person(rng)
            page, layout_info = _foreign_passport(rng, person, page_px)
            layout = "foreign"
        else:
            person = ident.passport_person(rng, name_rng)
            layout = "twn-a" if rng.random() < 0.4 else "twn-b"
            if layout == "twn-a":
                page = _twn_a_real_zone(rng, person, page_px)
            else:
                page, layout_info = _twn_passport_b(rng, person, page_px)
    else:
        person = ident.permit_person(rng, name_rng)
        page, layout_info = _permit(rng, person, page_px)
        layout = "permit-beside" if layout_info["label_beside"] else "permit-above"
    render.soften(page, rng)

    if bench_kind == "small_scan":
        img, h, info = _scan(rng, page, int(rng.integers(400, 801)), (60, 86))
    elif not photo:
        img, h, info = _scan(rng, page, int(rng.integers(1100, 2100)), (70, 93))
    elif booklet:
        cover = [(20, 60, 40), (30, 30, 70), (90, 20, 30)][int(rng.integers(3))]
        src, offset = _booklet(rng, page, cover)
        img, h, info = _photo(rng, src, offset, (0.3, 0.55), 0.3)
        info["booklet"] = True
    else:
        img, h, info = _photo(rng, page.img, (0, 0), (0.55, 0.92), 0.3)
    info["layout"] = layout
    if layout_info:
        info.update(layout_info)
    name = person["name"]
    if kind == "passport":
        fields = {"passport_number": person["number"], "english_name": name["latin"],
                  "sex": person["sex"], "date_of_birth": ident.slash_date(person["birth"]),
                  "passport_expiry_date": ident.slash_date(person["expiry"])}
        if name["traditional"]:
            fields["chinese_name"] = name["traditional"]
            fields["id_number"] = person["id_number"]
    else:
        fields = {"chinese_name": name["simplified"], "english_name": name["latin"],
                  "taibaozheng_number": person["number"],
                  "date_of_birth": ident.slash_date(person["birth"])}
    truth = {"kind": kind, "bench_kind": bench_kind, "fields": fields, "mrz": person.get("mrz"),
             "names": {k: name[k] for k in ("traditional", "simplified", "latin", "style")},
             "degradation": info}
    return img, h, page, truth


# Permits of another layout: a title bar this thick (mm), whose white lettering the MRZ band
# search takes for a zone.
THICK_BAR_MM = (12.5, 15.0)


def make_thick_bar_permit(seed, index):
    """(image, page_to_image, page, truth) of an upright flatbed scan of a permit with a thick
    red title bar."""
    rng = np.random.default_rng([seed, 21, index])
    person = ident.permit_person(rng)
    page, layout_info = _permit(rng, person, 2044, float(rng.uniform(*THICK_BAR_MM)))
    render.soften(page, rng)
    img, h, info = _scan(rng, page, int(rng.integers(1100, 2100)), (70, 93))
    info["layout"] = "permit-thick-bar"
    info.update(layout_info)
    name = person["name"]
    fields = {"chinese_name": name["simplified"], "english_name": name["latin"],
              "taibaozheng_number": person["number"],
              "date_of_birth": ident.slash_date(person["birth"])}
    truth = {"kind": "permit", "bench_kind": "permit_scan", "fields": fields, "mrz": None,
             "names": {k: name[k] for k in ("traditional", "simplified", "latin", "style")},
             "degradation": info}
    return img, h, page, truth


def _twn_a_real_zone(rng, person, longest_px):
    """The project's own Taiwan layout, its zone redrawn at the real geometry."""
    page = render.render_passport(rng, person, longest_px)
    mrz_boxes = [ln["box"] for ln in page.lines if ln["role"].startswith("mrz")]
    page.lines = [ln for ln in page.lines if not ln["role"].startswith("mrz")]
    top = min(b[1] for b in mrz_boxes)
    page.draw.rectangle([0, top - 4, page.w, page.h], fill=(250, 249, 245))
    _mrz(page, rng, person["mrz"], render.PASSPORT_MM[1])
    return page
