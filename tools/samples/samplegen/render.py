"""Draws clean, upright document pages and records where every text line went.

Layouts are in millimetres and scaled to pixels, so one layout serves a page of 2044 pixels and a
page filling most of a 12-megapixel photo alike.
"""
import math
import os
import subprocess
from functools import lru_cache

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

from . import identity as ident

PASSPORT_MM = (125.0, 88.0)  # ID-3
CARD_MM = (85.6, 54.0)  # ID-1
MRZ_ROW_PITCH_MM = 25.4 / 6
MRZ_LAST_BASELINE_MM = 6.75  # above the page's lower edge

_OCRB_CANDIDATES = ["/usr/share/fonts/opentype/ocr-b/OCRB.otf"]
_CJK_SANS = {"regular": "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
             "bold": "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"}
_CJK_INDEX = {"TC": 3, "SC": 2}
_PORTRAIT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"


def _fc_match(pattern):
    try:
        out = subprocess.run(["fc-match", "-f", "%{file}", pattern], capture_output=True,
                             text=True, check=True).stdout.strip()
        return out or None
    except (OSError, subprocess.CalledProcessError):
        return None


@lru_cache(maxsize=None)
def _font_file(kind):
    if kind == "ocrb":
        for path in _OCRB_CANDIDATES:
            if os.path.exists(path):
                return path
        found = _fc_match("OCR B:style=Regular")
        if found and "ocr" in found.lower():
            return found
        raise SystemExit("the OCR-B font is missing: install fonts-ocr-b")
    path = _CJK_SANS[kind]
    if os.path.exists(path):
        return path
    raise SystemExit("the Noto CJK fonts are missing: install fonts-noto-cjk")


@lru_cache(maxsize=256)
def font(kind, px, script="TC"):
    px = max(6, int(round(px)))
    if kind == "ocrb":
        return ImageFont.truetype(_font_file("ocrb"), px)
    return ImageFont.truetype(_font_file(kind), px, index=_CJK_INDEX[script])


@lru_cache(maxsize=1)
def _portrait_source():
    if not os.path.exists(_PORTRAIT):
        raise SystemExit("astronaut.png is missing: install python3-skimage")
    return Image.open(_PORTRAIT).convert("RGB")


def portrait(rng, w, h, head_and_shoulders=False):
    """The astronaut portrait, cropped a little differently per document. The head-and-shoulders
    framing is an identity photo's: the face fills about half the photo's height."""
    src = _portrait_source()
    dx, dy = rng.integers(-12, 13, size=2)
    scale = 1.0 + rng.random() * 0.12
    if head_and_shoulders:
        cw, ch = 176 / scale, 220 / scale
        cx, cy = 215 + dx, 110 + dy
    else:
        cw, ch = 290 / scale, 360 / scale
        cx, cy = 255 + dx, 180 + dy
    box = (cx - cw / 2, max(0, cy - ch / 2), cx + cw / 2, max(0, cy - ch / 2) + ch)
    img = src.crop(tuple(int(round(v)) for v in box)).resize((w, h), Image.LANCZOS)
    tint = 0.9 + rng.random(3) * 0.15
    arr = np.clip(np.asarray(img, dtype=np.float32) * tint, 0, 255).astype(np.uint8)
    return Image.fromarray(arr)


class Page:
    """A page being drawn: pixel scale, canvas and the record of its text lines."""

    def __init__(self, size_mm, longest_px, paper):
        self.mm = longest_px / max(size_mm)
        self.w = int(round(size_mm[0] * self.mm))
        self.h = int(round(size_mm[1] * self.mm))
        self.img = Image.new("RGB", (self.w, self.h), paper)
        self.draw = ImageDraw.Draw(self.img)
        self.lines = []

    def px(self, v_mm):
        return v_mm * self.mm

    def text(self, x_mm, y_mm, text, size_mm, kind="regular", fill=(20, 20, 20), role="label",
             script="TC", anchor="la"):
        """Draws one line; y is the top of the em box (the baseline with anchor "ls"). Returns the
        right edge in mm."""
        f = font(kind, self.px(size_mm), script)
        xy = (self.px(x_mm), self.px(y_mm))
        self.draw.text(xy, text, font=f, fill=fill, anchor=anchor)
        x0, y0, x1, y1 = self.draw.textbbox(xy, text, font=f, anchor=anchor)
        self.lines.append({"text": text, "role": role,
                           "box": [int(x0), int(y0), int(math.ceil(x1)), int(math.ceil(y1))]})
        return x1 / self.mm

    def paste(self, img, x_mm, y_mm):
        self.img.paste(img, (int(round(self.px(x_mm))), int(round(self.px(y_mm)))))


def _guilloche(page, rng, colours, count):
    """Pale wavy security lines over the paper."""
    w, h = page.w, page.h
    for _ in range(count):
        colour = colours[int(rng.integers(len(colours)))]
        amp = h * (0.02 + rng.random() * 0.05)
        period = w * (0.1 + rng.random() * 0.3)
        phase = rng.random() * 2 * math.pi
        y0 = rng.random() * h
        pts = [(x, y0 + amp * math.sin(2 * math.pi * x / period + phase))
               for x in np.linspace(0, w, 120)]
        page.draw.line(pts, fill=colour, width=max(1, int(page.mm * 0.12)))


def render_passport(rng, person, longest_px):
    """The data page of a Taiwan passport: bilingual labels, portrait, names, dates and MRZ."""
    page = Page(PASSPORT_MM, longest_px, (246, 243, 236))
    _guilloche(page, rng, [(226, 232, 238), (236, 226, 230), (228, 236, 226)], 40)
    label = (70, 70, 90)
    ink = (15, 15, 20)
    name = person["name"]

    page.text(6, 4.5, "中華民國", 4.2, "bold", (40, 40, 90), "header")
    page.text(30, 5.2, "REPUBLIC OF CHINA", 3.0, "bold", (40, 40, 90), "header")
    page.text(78, 4.5, "護照", 4.2, "bold", (40, 40, 90), "header")
    page.text(92, 5.2, "PASSPORT", 3.0, "bold", (40, 40, 90), "header")

    page.paste(portrait(rng, int(page.px(32)), int(page.px(41))), 5, 14)

    x1, x2, x3 = 42, 62, 90
    ls, vs = 1.9, 2.9  # label and value heights (mm)
    page.text(x1, 12.5, "型式/Type", ls, fill=label)
    page.text(x1, 15.0, "P", vs, fill=ink, role="value")
    page.text(x2, 12.5, "國碼/Code", ls, fill=label)
    page.text(x2, 15.0, "TWN", vs, fill=ink, role="value")
    page.text(x3, 12.5, "護照號碼/Passport No.", ls, fill=label)
    page.text(x3, 15.0, person["number"], vs, fill=ink, role="passport_number")

    page.text(x1, 20.0, "姓名/Name", ls, fill=label)
    page.text(x1, 22.5, name["latin"], vs, fill=ink, role="english_name")
    page.text(x1, 26.6, name["traditional"], 3.6, fill=ink, role="chinese_name")

    page.text(x1, 32.0, "國籍/Nationality", ls, fill=label)
    page.text(x1, 34.5, person["nationality"], vs, fill=ink, role="nationality")
    page.text(x3, 32.0, "性別/Sex", ls, fill=label)
    page.text(x3, 34.5, person["sex"], vs, fill=ink, role="sex")

    page.text(x1, 39.5, "出生日期/Date of birth", ls, fill=label)
    page.text(x1, 42.0, ident.passport_date(person["birth"]), vs, fill=ink, role="date_of_birth")
    page.text(x3 - 12, 39.5, "身分證統一編號/Personal Id. No.", ls, fill=label)
    page.text(x3 - 12, 42.0, person["id_number"], vs, fill=ink, role="id_number")

    page.text(x1, 47.0, "出生地/Place of birth", ls, fill=label)
    page.text(x1, 49.5, person["place_of_birth"], vs, fill=ink, role="place_of_birth")
    page.text(x3 - 12, 47.0, "發照日期/Date of issue", ls, fill=label)
    page.text(x3 - 12, 49.5, ident.passport_date(person["issue"]), vs, fill=ink,
              role="passport_issue_date")

    page.text(x1, 54.5, "效期截止日期/Date of expiry", ls, fill=label)
    page.text(x1, 57.0, ident.passport_date(person["expiry"]), vs, fill=ink,
              role="passport_expiry_date")
    page.text(x3 - 12, 54.5, "發照機關/Authority", ls, fill=label)
    page.text(x3 - 12, 57.0, "MINISTRY OF FOREIGN AFFAIRS", 2.4, fill=ink, role="value")

    page.text(6, 58.5, "持照人簽名/Signature of bearer", ls, fill=label, role="signature")
    _signature(page, rng, 8, 62, 30, 6)

    # The machine-readable zone sits on plain paper at the foot of the page.
    page.draw.rectangle([0, page.px(68), page.w, page.h], fill=(250, 249, 245))
    # OCR-B at the MRZ pitch of 10 characters per inch: 44 characters span 111.76 mm, capitals
    # stand about 2.5 mm tall, and the two rows lie 6 lines per inch apart near the foot.
    probe = font("ocrb", 100)
    mrz_size = 111.76 / (probe.getlength("<" * 44) / 100)
    for i, line in enumerate(person["mrz"]):
        baseline = PASSPORT_MM[1] - MRZ_LAST_BASELINE_MM - (1 - i) * MRZ_ROW_PITCH_MM
        page.text(6.6, baseline, line, mrz_size, "ocrb", (10, 10, 10), f"mrz{i + 1}",
                  anchor="ls")
    return page


def _signature(page, rng, x_mm, y_mm, w_mm, h_mm):
    """A scribble where the holder signs."""
    pts = []
    n = 40
    for i in range(n):
        t = i / (n - 1)
        pts.append((page.px(x_mm + t * w_mm),
                    page.px(y_mm + h_mm * (0.5 + 0.4 * math.sin(t * 9 + rng.random() * 0.8)))))
    page.draw.line(pts, fill=(30, 30, 110), width=max(1, int(page.mm * 0.35)), joint="curve")


def render_permit(rng, person, longest_px):
    """The front of a Taiwan compatriot permit card with its red title bar."""
    page = Page(CARD_MM, longest_px, (244, 240, 232))
    _guilloche(page, rng, [(236, 226, 224), (226, 232, 238)], 24)
    red = (196, 28, 36)
    bar_h = 9.0
    page.draw.rectangle([0, 0, page.w, page.px(bar_h)], fill=red)
    page.text(5, 0.9, "台湾居民来往大陆通行证", 3.9, "bold", (255, 255, 255), "header", "SC")
    page.text(5, 6.4, "MAINLAND TRAVEL PERMIT FOR TAIWAN RESIDENTS", 1.7, "regular",
              (255, 255, 255), "header", "SC")

    label = (90, 70, 70)
    ink = (15, 15, 20)
    ls, vs = 1.7, 2.7
    name = person["name"]
    sex = "男" if person["sex"] == "M" else "女"
    # The photo sits on the left, its face about 0.28 of the card's height, centred at 0.22 of
    # the width: the proportions the card crop estimates a card from.
    x1, x2 = 34.0, 60.0
    page.text(x1, 11.5, "姓名", ls, fill=label, script="SC")
    page.text(x1, 13.6, name["simplified"], 3.6, fill=ink, role="chinese_name", script="SC")
    page.text(x1, 18.0, name["latin"], vs, fill=ink, role="english_name", script="SC")
    page.text(x1, 22.5, "性别", ls, fill=label, script="SC")
    page.text(x1, 24.6, sex, vs, fill=ink, role="sex", script="SC")
    page.text(x2 - 12, 22.5, "出生日期", ls, fill=label, script="SC")
    page.text(x2 - 12, 24.6, ident.dotted_date(person["birth"]), vs, fill=ink,
              role="date_of_birth", script="SC")
    page.text(x1, 29.0, "有效期限", ls, fill=label, script="SC")
    page.text(x1, 31.1, f"{ident.dotted_date(person['valid_from'])}-"
              f"{ident.dotted_date(person['valid_until'])}", vs, fill=ink, role="validity",
              script="SC")
    page.text(x1, 35.5, "签发机关", ls, fill=label, script="SC")
    page.text(x1, 37.6, "公安部出入境管理局", vs, fill=ink, role="value", script="SC")
    page.text(x1, 42.0, "签发地点", ls, fill=label, script="SC")
    page.text(x1, 44.1, person["issuing_place"], vs, fill=ink, role="taibaozheng_issuing_place",
              script="SC")
    page.text(x2 - 8, 42.0, "签发次数", ls, fill=label, script="SC")
    page.text(x2 - 8, 44.1, person["issue_count"], vs, fill=ink, role="taibaozheng_issue_count",
              script="SC")
    page.text(x1, 48.5, "证件号码", ls, fill=label, script="SC")
    page.text(x1 + 9, 48.1, person["number"], vs, fill=(180, 20, 30), role="taibaozheng_number",
              script="SC")

    page.paste(portrait(rng, int(page.px(23)), int(page.px(29)), head_and_shoulders=True), 7.3, 13.3)
    return page


def render_idcard(rng, person, longest_px):
    """The front of a Taiwan national identity card."""
    page = Page(CARD_MM, longest_px, (238, 242, 236))
    _guilloche(page, rng, [(220, 232, 222), (232, 226, 236)], 30)
    ink = (15, 15, 20)
    label = (60, 80, 70)
    sex = "男" if person["sex"] == "M" else "女"
    ls, vs = 2.2, 3.0
    page.text(6, 3.0, "中華民國國民身分證", 4.4, "bold", (30, 60, 40), "header")
    page.text(5, 13.0, "姓名", ls, fill=label)
    page.text(14, 12.4, person["name"]["traditional"], 4.0, fill=ink, role="chinese_name")
    page.text(5, 21.0, "出生年月日", ls, fill=label)
    page.text(18, 20.6, ident.roc_date(person["birth"]), vs, fill=ink, role="date_of_birth")
    page.text(5, 27.5, "性別", ls, fill=label)
    page.text(14, 27.1, sex, vs, fill=ink, role="sex")
    page.text(5, 34.0, "發證日期", ls, fill=label)
    page.text(16, 33.6, f"{ident.roc_date(person['issue'])}（{person['issue_place']}）換發", 2.6,
              fill=ink, role="value")
    page.text(5, 45.0, "統一編號", ls, fill=label)
    page.text(18, 44.4, person["id_number"], 3.6, "bold", (170, 20, 30), "id_number")
    page.paste(portrait(rng, int(page.px(26)), int(page.px(33)), head_and_shoulders=True), 56, 11)
    return page


def soften(page, rng):
    """Print is never razor-sharp: a whisper of blur on the finished page."""
    radius = page.mm * 0.02 * (0.5 + rng.random())
    if radius >= 0.3:
        page.img = page.img.filter(ImageFilter.GaussianBlur(radius))
