"""Turns a clean page into a phone-style photo: background, skew, perspective, light, blur,
noise, quarter turns and JPEG loss. Every point of the page can be followed into the photo."""
import math

import numpy as np
from PIL import Image, ImageFilter

EFFECTS = ["rotate", "skew", "perspective", "blur", "noise", "light", "jpeg", "background"]

# Ranges per strength: (low, high) drawn uniformly.
LEVELS = {
    "mild": {"skew": (0.5, 2.0), "persp": (0.005, 0.02), "blur": (0.4, 0.8), "noise": (2, 4),
             "light": (0.1, 0.25), "jpeg": (70, 85), "margin": (0.05, 0.12)},
    "moderate": {"skew": (1.0, 5.0), "persp": (0.01, 0.04), "blur": (0.6, 1.4), "noise": (3, 8),
                 "light": (0.2, 0.4), "jpeg": (45, 75), "margin": (0.06, 0.2)},
    "strong": {"skew": (3.0, 8.0), "persp": (0.03, 0.07), "blur": (1.2, 2.2), "noise": (6, 14),
               "light": (0.35, 0.55), "jpeg": (30, 50), "margin": (0.08, 0.25)},
}

PHONE_12MP = (4032, 3024)


def parse_effects(text):
    if text in ("", "none"):
        return []
    if text == "all":
        return list(EFFECTS)
    effects = [e.strip() for e in text.split(",") if e.strip()]
    bad = [e for e in effects if e not in EFFECTS]
    if bad:
        raise ValueError(f"unknown degradation {', '.join(bad)} (known: {', '.join(EFFECTS)})")
    return effects


def _uniform(rng, bounds):
    lo, hi = bounds
    return float(lo + (hi - lo) * rng.random())


def homography(src, dst):
    """The 3x3 matrix mapping the four src points onto the four dst points."""
    a, b = [], []
    for (x, y), (u, v) in zip(src, dst):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        b.extend([u, v])
    h = np.linalg.solve(np.array(a, dtype=np.float64), np.array(b, dtype=np.float64))
    return np.append(h, 1.0).reshape(3, 3)


def apply_h(h, pts):
    out = []
    for x, y in pts:
        p = h @ np.array([x, y, 1.0])
        out.append((float(p[0] / p[2]), float(p[1] / p[2])))
    return out


def _background(rng, w, h):
    """A desk-like surface: a base colour with soft blotches and grain."""
    bases = [(120, 86, 60), (90, 90, 95), (40, 44, 60), (200, 190, 170), (150, 120, 90),
             (60, 70, 60)]
    base = np.array(bases[int(rng.integers(len(bases)))], dtype=np.float32)
    coarse = rng.normal(0, 1, (6, 8, 1)).astype(np.float32)
    coarse_img = Image.fromarray(((coarse[:, :, 0] + 3) * 40).clip(0, 255).astype(np.uint8))
    blotch = np.asarray(coarse_img.resize((w, h), Image.BICUBIC), dtype=np.float32) / 40 - 3
    grain = rng.normal(0, 6, (h, w, 1)).astype(np.float32)
    arr = base[None, None, :] * (1 + 0.12 * blotch[:, :, None]) + grain
    return Image.fromarray(arr.clip(0, 255).astype(np.uint8))


def _light(rng, arr, amount):
    """Uneven light: a tilted gradient and a darker corner."""
    h, w = arr.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    ang = rng.random() * 2 * math.pi
    g = (np.cos(ang) * (xx / w - 0.5) + np.sin(ang) * (yy / h - 0.5))
    cx, cy = rng.random() * w, rng.random() * h
    r = np.sqrt(((xx - cx) / w) ** 2 + ((yy - cy) / h) ** 2)
    field = 1.0 - amount * (0.5 + g) * 0.8 - amount * 0.4 * np.clip(r, 0, 1)
    tint = 1.0 + (rng.random(3).astype(np.float32) - 0.5) * 0.08
    return arr * field[:, :, None] * tint[None, None, :]


def photo(rng, page, effects, level="moderate", canvas=None, quarter_turns=None):
    """Returns (image, info). page is a render.Page; canvas (w, h) is the photo size or None.

    info holds what was applied, the map from page pixels to photo pixels and, with "jpeg", the
    quality the photo is to be saved at.
    """
    p = LEVELS[level]
    info = {"effects": list(effects), "level": level}
    pw, ph = page.w, page.h
    geometric = any(e in effects for e in ("skew", "perspective", "background")) or canvas

    if geometric:
        if canvas:
            cw, ch = canvas
        else:
            m = _uniform(rng, p["margin"])
            cw, ch = int(pw * (1 + 2 * m)), int(ph * (1 + 2 * m))
        # The page keeps its size when it fits; on a fixed canvas it is scaled to fit with margin.
        fill = 1.0 if not canvas else min(cw / pw, ch / ph) * (0.78 + 0.1 * rng.random())
        angle = 0.0
        if "skew" in effects:
            angle = _uniform(rng, p["skew"]) * (1 if rng.random() < 0.5 else -1)
        info["skew_degrees"] = round(angle, 3)
        cx, cy = cw / 2, ch / 2
        corners = [(0, 0), (pw, 0), (pw, ph), (0, ph)]
        dst = []
        ca, sa = math.cos(math.radians(angle)), math.sin(math.radians(angle))
        jitter = _uniform(rng, p["persp"]) if "perspective" in effects else 0.0
        info["perspective"] = round(jitter, 4)
        for x, y in corners:
            dx, dy = (x - pw / 2) * fill, (y - ph / 2) * fill
            jx, jy = rng.uniform(-1, 1, size=2) * jitter * max(pw, ph) * fill
            dst.append((cx + dx * ca - dy * sa + jx, cy + dx * sa + dy * ca + jy))
        # Keep the page inside the canvas whatever the angle drew.
        xs, ys = [q[0] for q in dst], [q[1] for q in dst]
        shrink = min(1.0, (cw * 0.98) / (max(xs) - min(xs)), (ch * 0.98) / (max(ys) - min(ys)))
        dst = [(cx + (x - cx) * shrink, cy + (y - cy) * shrink) for x, y in dst]
        h_fwd = homography(corners, dst)
        h_inv = np.linalg.inv(h_fwd)
        coeffs = (h_inv / h_inv[2, 2]).flatten()[:8]
        bg = _background(rng, cw, ch)
        warped = page.img.transform((cw, ch), Image.PERSPECTIVE, tuple(coeffs), Image.BICUBIC)
        mask = Image.new("L", (pw, ph), 255).transform((cw, ch), Image.PERSPECTIVE,
                                                       tuple(coeffs), Image.BILINEAR)
        bg.paste(warped, (0, 0), mask)
        img = bg
    else:
        h_fwd = np.eye(3)
        img = page.img.copy()

    arr = np.asarray(img, dtype=np.float32)
    if "light" in effects:
        amount = _uniform(rng, p["light"])
        info["light"] = round(amount, 3)
        arr = _light(rng, arr, amount)
    img = Image.fromarray(arr.clip(0, 255).astype(np.uint8))

    if "blur" in effects:
        # Blur radii are set for a 2044-pixel page; larger renders get proportionally more.
        radius = _uniform(rng, p["blur"]) * max(img.size) / 2044 * (1.0 if not canvas else 1.3)
        info["blur_radius"] = round(radius, 3)
        img = img.filter(ImageFilter.GaussianBlur(radius))
    if "noise" in effects:
        sigma = _uniform(rng, p["noise"])
        info["noise_sigma"] = round(sigma, 3)
        arr = np.asarray(img, dtype=np.float32) + rng.normal(0, sigma, (img.size[1], img.size[0], 1))
        img = Image.fromarray(arr.clip(0, 255).astype(np.uint8))

    if quarter_turns is None:
        quarter_turns = int(rng.integers(1, 4)) if "rotate" in effects else 0
    quarter_turns %= 4
    info["quarter_turns_cw"] = quarter_turns
    turn = np.eye(3)
    for _ in range(quarter_turns):
        # One clockwise quarter turn of a w x h image: (x, y) -> (h - 1 - y, x).
        w_cur, h_cur = img.size
        img = img.transpose(Image.ROTATE_270)
        turn = np.array([[0, -1, h_cur], [1, 0, 0], [0, 0, 1]], dtype=np.float64) @ turn
    info["page_to_image"] = (turn @ h_fwd).tolist()

    if "jpeg" in effects:
        # The writer saves the photo as JPEG at this quality.
        info["jpeg_quality"] = int(round(_uniform(rng, p["jpeg"])))
    return img, info
