#!/usr/bin/python3
"""Makes the editor's two pictures from code: pannello.jpg (the panel, 1792 x 1008,
design units = pixels) and manopola.png (the knob face, 256 x 256 RGBA).

Run with Debian's Python (Pillow, NumPy):  /usr/bin/python3 resources/make_pictures.py
The output is the same bytes on every run: fixed seeds, the legacy RandomState stream
(stable across NumPy versions), no metadata in the files. The build only embeds the
committed files; it never runs this script.

The editor draws its own lettering, scales, connectors, LEDs and lamps over the panel,
so the areas under them are kept plain here (see LETTERING below and the test
tests/editor/PicturesTest.cpp, which checks the committed pictures).
"""

import io
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 1792, 1008
STAND_TOP = 864          # rows from here down are never shown: a plain dark stand

# Palette of the panel (sRGB 0..255).
BEIGE = (0xE8, 0xDC, 0xC0)
CHEEK_LIGHT = (0x4F, 0x42, 0x3C)   # cheekBrown brightened, as the strips below the picture
CHEEK_DARK = (0x23, 0x18, 0x13)    # cheekBrown darkened
PANEL = (0x42, 0x45, 0x49)
FIELD = (0x33, 0x36, 0x39)
GLASS = (0x0C, 0x12, 0x0E)
STAND = (0x0E, 0x0E, 0x0F)
GREEN = (0x86, 0xFF, 0xA4)
LED_RED = (0x6E, 0x1A, 0x14)

# Cheeks and the panel between them.
CHEEK_L, CHEEK_R = (21, 67), (1727, 1773)
PANEL_X0, PANEL_X1 = 67, 1727
STRIP_Y1 = 112           # bottom of the brushed top strip
LIP_Y0 = 806             # the front lip that folds down towards the keys

# Features placed by the editor's layout.
DISPLAYS = [(913, 174, 258, 101), (1195, 180, 142, 89), (1360, 174, 149, 101)]
PUSH_BUTTONS = [(1531, 208, 46, 50), (1614, 208, 46, 50)]
PUSH_LEDS = [(1592, 237), (1676, 237)]
FIELDS = [(276, 294.5, 1254, 190), (276, 540.5, 1254, 190)]
BADGE_X0 = 498           # the "LITE" badge the editor draws right of the title


def rng(seed):
    return np.random.RandomState(seed)


def colour(c):
    return np.array(c, dtype=np.float64)


def cov(d):
    """Coverage of a pixel from a signed distance (negative inside)."""
    return np.clip(0.5 - d, 0.0, 1.0)


def smooth(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def sd_rrect(X, Y, x, y, w, h, r):
    cx, cy = x + w / 2.0, y + h / 2.0
    qx = np.abs(X - cx) - (w / 2.0 - r)
    qy = np.abs(Y - cy) - (h / 2.0 - r)
    return np.hypot(np.maximum(qx, 0), np.maximum(qy, 0)) + np.minimum(np.maximum(qx, qy), 0) - r


def sd_circle(X, Y, cx, cy, r):
    return np.hypot(X - cx, Y - cy) - r


def box_blur_1d(a, radius, axis):
    if radius < 1:
        return a
    n = a.shape[axis]
    pad = [(0, 0)] * a.ndim
    pad[axis] = (radius + 1, radius)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis)
    hi = np.take(c, np.arange(2 * radius + 1, 2 * radius + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return (hi - lo) / (2 * radius + 1)


def blur(a, sigma, axes=(0, 1)):
    """Three box passes: close to a Gaussian of the given sigma."""
    if sigma <= 0:
        return a
    radius = max(1, int(round(math.sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)))
    for axis in axes:
        for _ in range(3):
            a = box_blur_1d(a, radius, axis)
    return a


class Canvas:
    def __init__(self, w, h, c):
        self.w, self.h = w, h
        self.img = np.empty((h, w, 3))
        self.img[:] = colour(c)

    def window(self, x0, y0, x1, y1):
        x0 = max(0, int(math.floor(x0)))
        y0 = max(0, int(math.floor(y0)))
        x1 = min(self.w, int(math.ceil(x1)))
        y1 = min(self.h, int(math.ceil(y1)))
        X, Y = np.meshgrid(np.arange(x0, x1) + 0.5, np.arange(y0, y1) + 0.5)
        return (slice(y0, y1), slice(x0, x1)), X, Y

    def paint(self, sl, c, alpha):
        a = np.clip(alpha, 0.0, 1.0)[..., None]
        c = c if isinstance(c, np.ndarray) else colour(c)
        self.img[sl] = self.img[sl] * (1.0 - a) + c * a

    def shade(self, sl, amount):
        """Adds light (positive) or shadow (negative), in levels."""
        self.img[sl] = self.img[sl] + amount[..., None]


# ----------------------------------------------------------------------------------------
# Lettering of the picture's own (the title and the maker's name), from simple shapes.

def _glyph_parts(ch, t):
    """Shapes of one letter in units of its cap height (y down, 0..1): a list of
    ('rect', x0, y0, x1, y1), ('poly', [(x, y)...]), ('hole', [(x, y)...]),
    ('ring', x0, y0, x1, y1, tx, ty, keep) where keep is a clip rectangle or None.
    Returns (width, parts)."""
    def a_like(w, a, d, bar):
        k = w / 2.0 - a / 2.0
        apex = 1.0 - (w - 2.0 * d) / (2.0 * k)
        parts = [("poly", [(0, 1), (w / 2 - a / 2, 0), (w / 2 + a / 2, 0), (w, 1)]),
                 ("hole", [(d, 1.001), (w / 2, apex), (w - d, 1.001)])]
        if bar is not None:
            parts.append(("bar", 0, bar, w, bar + t * 0.85,
                          [(0, 1), (w / 2 - a / 2, 0), (w / 2 + a / 2, 0), (w, 1)]))
        return parts

    if ch == "T":
        w = 0.86
        return w, [("rect", 0, 0, w, t), ("rect", w / 2 - t / 2, 0, w / 2 + t / 2, 1)]
    if ch == "L":
        w = 0.66
        return w, [("rect", 0, 0, t, 1), ("rect", 0, 1 - t, w, 1)]
    if ch == "A":
        w = 0.94
        d = t / math.cos(math.atan(w / 2))
        return w, a_like(w, d, d, 0.64)
    if ch == "V":
        w = 0.94
        d = t / math.cos(math.atan(w / 2))
        parts = a_like(w, d, d, None)
        flip = lambda pts: [(x, 1 - y) for (x, y) in pts]
        return w, [(p[0], flip(p[1])) for p in parts]
    if ch == "O":
        w = 1.02
        return w, [("ring", 0, -0.015, w, 1.015, t * 1.1, t, None)]
    if ch == "R":
        w = 0.74
        hb, rb = 0.56, 0.28
        d = t * 1.35
        return w, [("rect", 0, 0, t, 1), ("rect", 0, 0, w - rb, t), ("rect", 0, hb - t, w - rb, hb),
                   ("ring", w - 2 * rb, 0, w, hb, t, t, (w - rb, 0, w, hb)),
                   ("poly", [(w * 0.40, hb - t * 0.5), (w * 0.40 + d, hb - t * 0.5), (w, 1), (w - d, 1)])]
    if ch == "N":
        w = 0.80
        d = t * 1.3
        return w, [("rect", 0, 0, t, 1), ("rect", w - t, 0, w, 1), ("poly", [(0, 0), (d, 0), (w, 1), (w - d, 1)])]
    if ch == "E":
        w = 0.62
        return w, [("rect", 0, 0, t, 1), ("rect", 0, 0, w, t), ("rect", 0, 0.5 - t / 2, w * 0.88, 0.5 + t / 2),
                   ("rect", 0, 1 - t, w, 1)]
    if ch == "U":
        w = 0.80
        return w, [("rect", 0, 0, t, 1 - w / 2), ("rect", w - t, 0, w, 1 - w / 2),
                   ("ring", 0, 1 - w, w, 1, t, t, (0, 1 - w / 2, w, 1))]
    if ch == "D":
        w = 0.80
        return w, [("rect", 0, 0, t, 1), ("rect", 0, 0, w - 0.5, t), ("rect", 0, 1 - t, w - 0.5, 1),
                   ("ring", w - 1.0, 0, w, 1, t, t, (w - 0.5, 0, w, 1))]
    if ch == "I":
        return t, [("rect", 0, 0, t, 1)]
    if ch == " ":
        return 0.42, []
    raise ValueError("no glyph for " + ch)


def text_mask(text, cap, stroke, tracking, ss=8):
    """Coverage mask (cap height `cap` pixels) of a line of text, and its width."""
    layout, x = [], 0.0
    for ch in text:
        w, parts = _glyph_parts(ch, stroke)
        layout.append((x, parts))
        x += w + tracking
    width = x - tracking
    pad = 2
    pw, ph = int(math.ceil(width * cap)) + 2 * pad, int(math.ceil(cap)) + 2 * pad
    acc = np.zeros((ph * ss, pw * ss))

    def to_px(gx, u, v):
        return ((pad + (gx + u) * cap) * ss, (pad + v * cap) * ss)

    def layer():
        im = Image.new("L", (pw * ss, ph * ss), 0)
        return im, ImageDraw.Draw(im)

    for gx, parts in layout:
        glyph = np.zeros_like(acc)
        holes = np.zeros_like(acc)
        bars = np.zeros_like(acc)     # drawn after the holes (the bar of an A crosses its counter)
        for p in parts:
            im, dr = layer()
            kind = p[0]
            if kind == "rect":
                x0, y0 = to_px(gx, p[1], p[2])
                x1, y1 = to_px(gx, p[3], p[4])
                dr.rectangle([x0, y0, x1 - 1, y1 - 1], fill=255)
            elif kind in ("poly", "hole"):
                dr.polygon([to_px(gx, u, v) for (u, v) in p[1]], fill=255)
            elif kind == "bar":
                x0, y0 = to_px(gx, p[1], p[2])
                x1, y1 = to_px(gx, p[3], p[4])
                dr.rectangle([x0, y0, x1 - 1, y1 - 1], fill=255)
                clip, cdr = layer()
                cdr.polygon([to_px(gx, u, v) for (u, v) in p[5]], fill=255)
                im = Image.fromarray(np.minimum(np.asarray(im), np.asarray(clip)))
            elif kind == "ring":
                _, x0, y0, x1, y1, tx, ty, keep = p
                a0, b0 = to_px(gx, x0, y0)
                a1, b1 = to_px(gx, x1, y1)
                dr.ellipse([a0, b0, a1, b1], fill=255)
                c0, d0 = to_px(gx, x0 + tx, y0 + ty)
                c1, d1 = to_px(gx, x1 - tx, y1 - ty)
                dr.ellipse([c0, d0, c1, d1], fill=0)
                if keep is not None:
                    clip, cdr = layer()
                    k0, l0 = to_px(gx, keep[0], keep[1])
                    k1, l1 = to_px(gx, keep[2], keep[3])
                    cdr.rectangle([k0, l0, k1 - 1, l1 - 1], fill=255)
                    im = Image.fromarray(np.minimum(np.asarray(im), np.asarray(clip)))
            a = np.asarray(im, dtype=np.float64) / 255.0
            if kind == "hole":
                holes = np.maximum(holes, a)
            elif kind == "bar":
                bars = np.maximum(bars, a)
            else:
                glyph = np.maximum(glyph, a)
        acc = np.maximum(acc, np.maximum(glyph * (1.0 - holes), bars))
    mask = acc.reshape(ph, ss, pw, ss).mean(axis=(1, 3))
    return mask, width * cap, pad


def print_text(cv, text, x, cap_top, cap, stroke, tracking, ink, ink_alpha, engrave):
    """Prints text with its cap top at cap_top and its left edge at x."""
    mask, width, pad = text_mask(text, cap, stroke, tracking)
    ix, iy = int(math.floor(x)) - pad, int(math.floor(cap_top)) - pad
    h, w = mask.shape
    sl = (slice(iy, iy + h), slice(ix, ix + w))
    if engrave:
        # Shadow below and a faint light edge above: printed ink standing on metal.
        grown = np.pad(mask, 4)
        shadow = blur(np.roll(grown, 1, axis=0), 1.0)[4:-4, 4:-4]
        cv.paint(sl, (0, 0, 0), shadow * 0.45)
        light = np.roll(grown, -1, axis=0)[4:-4, 4:-4] * (1.0 - mask)
        cv.paint(sl, (255, 255, 255), light * 0.10)
    cv.paint(sl, ink, mask * ink_alpha)
    return width


# ----------------------------------------------------------------------------------------
# The panel.

def wood(cv, x0, x1, seed):
    """A side cheek: the same light-to-dark brown as the strips drawn under the
    picture, with a quiet vertical grain that fades out towards the stand."""
    sl, X, Y = cv.window(x0, 0, x1, STAND_TOP)
    t = (X - x0) / (x1 - x0)
    base = colour(CHEEK_LIGHT) * (1 - t[..., None]) + colour(CHEEK_DARK) * t[..., None]
    r = rng(seed)
    n = x1 - x0
    # Grain: lines that wander slowly sideways, a few darker bands.
    cols = blur(r.standard_normal((1, n * 4)), 1.2, axes=(1,))[0]
    wobble = blur(r.standard_normal((STAND_TOP, 1)), 60.0, axes=(0,))[:, 0] * 18.0
    wobble = wobble + blur(r.standard_normal((STAND_TOP, 1)), 14.0, axes=(0,))[:, 0] * 3.0
    u = (X - x0) * 4 + wobble[:, None] + 4 * n
    grain = np.interp(u % (4 * n), np.arange(4 * n), cols)
    grain = grain / (cols.std() + 1e-9)
    fine = blur(r.standard_normal(X.shape), 0.6) * 0.6
    fade = 1.0 - smooth(STAND_TOP - 150, STAND_TOP - 6, Y)
    amount = (grain * 0.075 + fine * 0.02) * fade
    cv.img[sl] = base * (1.0 + amount[..., None])
    # Rounded edges of the wooden board.
    edge = np.minimum(X - x0, x1 - X)
    cv.shade(sl, -(1.0 - smooth(0.0, 3.0, edge)) * 14.0 * fade)


def brushed_strip(cv):
    x0, x1 = PANEL_X0, PANEL_X1
    sl, X, Y = cv.window(x0, 0, x1, STRIP_Y1)
    r = rng(11)
    h, w = X.shape
    long_streaks = blur(r.standard_normal((h, w)), 28.0, axes=(1,)) * 28.0
    short_streaks = blur(r.standard_normal((h, w)), 3.0, axes=(1,)) * 4.0
    streaks = blur(long_streaks + short_streaks, 0.5, axes=(0,))
    v = (Y - 0) / STRIP_Y1
    # A broad sheen across the strip, lighter near the top.
    base = 120.0 - 22.0 * v + 6.0 * np.exp(-((v - 0.28) / 0.22) ** 2)
    lum = base + streaks * 1.0
    tint = np.stack([lum * 0.985, lum, lum * 1.02], axis=-1)
    cv.img[sl] = tint
    # Bevels: a light top edge, a rounded lower edge and the shadow it casts.
    cv.shade(sl, 26.0 * (1.0 - smooth(0.0, 2.5, Y)))
    cv.shade(sl, -34.0 * smooth(STRIP_Y1 - 7.0, STRIP_Y1, Y))
    cv.shade(sl, 30.0 * np.exp(-((Y - (STRIP_Y1 - 9.0)) / 1.2) ** 2))
    cv.shade(sl, -18.0 * (1.0 - smooth(0.0, 4.0, np.minimum(X - x0, x1 - X))))


def screw(cv, cx, cy, angle, radius=7.0):
    sl, X, Y = cv.window(cx - radius - 4, cy - radius - 4, cx + radius + 5, cy + radius + 5)
    d = sd_circle(X, Y, cx, cy, radius)
    # Countersink shadow, then a domed head lit from above.
    cv.paint(sl, (0, 0, 0), cov(d - 1.2) * 0.55)
    dx, dy = (X - cx) / radius, (Y - cy) / radius
    dome = np.clip(1.0 - (dx * dx + dy * dy), 0, 1) ** 0.5
    lum = 70.0 + 70.0 * dome * (0.6 - 0.4 * dy) + 25.0 * np.exp(-((dx + 0.25) ** 2 + (dy + 0.35) ** 2) / 0.08)
    head = np.stack([lum * 0.98, lum, lum * 1.02], axis=-1)
    cv.paint(sl, head, cov(d))
    # Cross slot.
    ca, sa = math.cos(angle), math.sin(angle)
    u = (X - cx) * ca + (Y - cy) * sa
    v = -(X - cx) * sa + (Y - cy) * ca
    slot = np.maximum(cov(np.maximum(np.abs(u) - radius * 0.62, np.abs(v) - 1.0)),
                      cov(np.maximum(np.abs(v) - radius * 0.62, np.abs(u) - 1.0)))
    cv.paint(sl, (18, 18, 19), slot * cov(d + 1.0))
    cv.paint(sl, (0, 0, 0), cov(np.abs(d) - 0.5) * 0.5)


def panel(cv):
    sl, X, Y = cv.window(PANEL_X0, STRIP_Y1, PANEL_X1, STAND_TOP)
    r = rng(21)
    v = (Y - STRIP_Y1) / (STAND_TOP - STRIP_Y1)
    mottle = blur(r.standard_normal(X.shape), 30.0) * 90.0
    grain = blur(r.standard_normal(X.shape), 0.55) * 2.6
    lum = 1.0 + (4.0 * (0.5 - v) + mottle + grain) / 70.0
    cv.img[sl] = colour(PANEL) * lum[..., None]
    # Shadow of the top strip on the panel, and the darkening next to the cheeks.
    cv.shade(sl, -22.0 * np.exp(-(Y - STRIP_Y1) / 4.0))
    edge = np.minimum(X - PANEL_X0, PANEL_X1 - X)
    cv.shade(sl, -16.0 * np.exp(-edge / 5.0))


def front_lip(cv):
    """The panel's lower edge folds down towards the keys: a darker band, a light fold line."""
    sl, X, Y = cv.window(PANEL_X0, LIP_Y0 - 3, PANEL_X1, STAND_TOP)
    v = np.clip((Y - LIP_Y0) / (STAND_TOP - LIP_Y0), 0, 1)
    below = smooth(-0.5, 0.5, Y - LIP_Y0)
    cv.shade(sl, below * (-10.0 - 12.0 * v))
    cv.shade(sl, 16.0 * np.exp(-((Y - (LIP_Y0 + 0.5)) / 0.9) ** 2))
    cv.shade(sl, -12.0 * np.exp(-((Y - (LIP_Y0 - 1.5)) / 1.0) ** 2))
    cv.shade(sl, -26.0 * smooth(STAND_TOP - 5.0, STAND_TOP, Y))


def recess(cv, x, y, w, h, r, floor, depth=1.0, margin=12):
    """A field sunk into the panel: darker floor, shadow under the upper edge, light
    on the lower lip."""
    sl, X, Y = cv.window(x - margin, y - margin, x + w + margin, y + h + margin)
    d = sd_rrect(X, Y, x, y, w, h, r)
    inside = cov(d)
    v = (Y - y) / h
    floor_c = colour(floor)[None, None, :] * (1.0 + 0.05 * (0.5 - v))[..., None]
    # Keep the panel's fine grain on the floor: paint the floor as a darkening.
    ratio = floor_c / colour(PANEL)
    cv.img[sl] = cv.img[sl] * (1.0 - inside[..., None]) + cv.img[sl] * ratio * inside[..., None]
    d_down = sd_rrect(X, Y, x, y + 2.0 * depth, w, h - 2.0 * depth, r)
    top_shadow = inside * np.clip(0.5 + d_down / 3.0, 0, 1)
    cv.shade(sl, -16.0 * depth * top_shadow)
    upper = 1.0 - smooth(y + 0.15 * h, y + 0.85 * h, Y)
    cv.shade(sl, -20.0 * depth * inside * np.exp(-np.maximum(-d, 0) / 1.2) * upper)
    # Lit lower wall inside, a light lip just outside the lower edge.
    d_up = sd_rrect(X, Y, x, y, w, h - 1.5 * depth, r)
    lower_wall = inside * (1.0 - cov(d_up))
    cv.shade(sl, 12.0 * depth * lower_wall)
    d_low = sd_rrect(X, Y, x, y + 1.2, w, h, r)
    lip = (1.0 - inside) * cov(d_low)
    cv.shade(sl, 14.0 * depth * lip)
    upper_edge = (1.0 - inside) * cov(sd_rrect(X, Y, x, y - 1.0, w, h, r)) * (1.0 - cov(d_low))
    cv.shade(sl, -10.0 * depth * upper_edge)


def display_window(cv, x, y, w, h, scope=False):
    """A dark glass window in a black bezel, sunk into the panel."""
    b = 5.0
    # Bezel.
    sl, X, Y = cv.window(x - b - 8, y - b - 8, x + w + b + 8, y + h + b + 8)
    d_outer = sd_rrect(X, Y, x - b, y - b, w + 2 * b, h + 2 * b, 7.0)
    shadow = cov(sd_rrect(X, Y, x - b, y - b + 3.0, w + 2 * b, h + 2 * b, 7.0) - 0.5) * (1 - cov(d_outer))
    cv.paint(sl, (0, 0, 0), blur(shadow, 1.0) * 0.35 * (Y > y))
    v = (Y - (y - b)) / (h + 2 * b)
    bezel = np.stack([24.0 + 10.0 * (1 - v)] * 3, axis=-1) * colour((1.0, 1.0, 1.03))
    cv.paint(sl, bezel, cov(d_outer))
    rim = cov(np.abs(d_outer + 0.7) - 0.6)
    cv.shade(sl, rim * (22.0 * (1 - v) - 6.0))
    # Glass, with its own inner shadow and a faint sheen across the upper part.
    d = sd_rrect(X, Y, x, y, w, h, 3.5)
    g = cov(d)
    vy = (Y - y) / h
    glass = colour(GLASS)[None, None, :] * (1.0 + 0.25 * (1.0 - vy))[..., None]
    cv.paint(sl, glass, g)
    cv.shade(sl, -8.0 * g * np.exp(-np.maximum(-d, 0) / 2.5))
    sheen = g * smooth(0.0, 0.12, vy) * (1.0 - smooth(0.18, 0.45, vy))
    cv.shade(sl, 3.5 * sheen)
    if scope:
        # A faint graticule; the scope draws its own centre cross.
        gx = np.abs(((X - x) / (w / 8.0) + 0.5) % 1.0 - 0.5) * (w / 8.0)
        gy = np.abs(((Y - y) / (h / 6.0) + 0.5) % 1.0 - 0.5) * (h / 6.0)
        lines = np.maximum(cov(gx - 0.35), cov(gy - 0.35))
        inner = cov(sd_rrect(X, Y, x + 3, y + 3, w - 6, h - 6, 2.0))
        cv.paint(sl, GREEN, lines * inner * 0.07)
    # Reflection edge of the glass in the bezel.
    cv.shade(sl, 10.0 * cov(np.abs(d - 0.8) - 0.5) * (vy > 0.5))


def push_button(cv, x, y, w, h, direction):
    """A square key standing out of the panel, with an engraved arrow."""
    sl, X, Y = cv.window(x - 8, y - 8, x + w + 9, y + h + 11)
    k = 0.18 * w
    d = sd_rrect(X, Y, x, y, w, h, k)
    # Well around the key and the key's shadow.
    well = sd_rrect(X, Y, x - 3, y - 3, w + 6, h + 6, k + 3)
    cv.paint(sl, (0, 0, 0), cov(well) * 0.5)
    cv.paint(sl, (0, 0, 0), blur(cov(sd_rrect(X, Y, x, y + 3, w, h, k)), 1.5) * 0.5)
    v = (Y - y) / h
    lum = 50.0 - 26.0 * v
    body = np.stack([lum, lum * 1.01, lum * 1.04], axis=-1)
    cv.paint(sl, body, cov(d))
    # A slightly dished top.
    top = sd_rrect(X, Y, x + 4, y + 3, w - 8, h - 8, k - 2)
    vt = (Y - (y + 3)) / (h - 8)
    cv.shade(sl, cov(top) * (-6.0 + 8.0 * vt))
    cv.shade(sl, 22.0 * cov(np.abs(d + 0.8) - 0.6) * (1.0 - v))
    cv.shade(sl, -10.0 * cov(np.abs(d + 0.8) - 0.6) * v)
    # Arrow: a small engraved triangle pointing the way the button steps.
    cx, cy = x + w / 2.0, y + h / 2.0 - 1.0
    s = 6.0
    u = (X - cx) * direction
    triangle = lambda cy: np.maximum(-(u + s * 0.6), (u - s * 0.6) + np.abs(Y - cy) * 1.2)
    cv.paint(sl, (0, 0, 0), cov(triangle(cy + 1.0)) * 0.5)
    cv.paint(sl, BEIGE, cov(triangle(cy)) * 0.55)


def led_socket(cv, cx, cy):
    sl, X, Y = cv.window(cx - 12, cy - 12, cx + 13, cy + 13)
    d = sd_circle(X, Y, cx, cy, 8.0)
    cv.paint(sl, (0, 0, 0), cov(d - 1.0) * 0.45)
    v = (Y - (cy - 8)) / 16.0
    ring = np.stack([30.0 + 60.0 * (1 - v)] * 3, axis=-1)
    cv.paint(sl, ring, cov(d))
    cv.paint(sl, (10, 10, 10), cov(sd_circle(X, Y, cx, cy, 6.2)))
    cv.paint(sl, LED_RED, cov(sd_circle(X, Y, cx, cy, 5.2)))


def make_panel():
    cv = Canvas(W, H, (0, 0, 0))
    panel(cv)
    brushed_strip(cv)
    wood(cv, *CHEEK_L, seed=31)
    wood(cv, *CHEEK_R, seed=32)
    for f in FIELDS:
        recess(cv, *f, r=12.0, floor=FIELD)
    front_lip(cv)
    for i, rect in enumerate(DISPLAYS):
        display_window(cv, *rect, scope=(i == 1))
    for rect, direction in zip(PUSH_BUTTONS, (-1, +1)):
        push_button(cv, *rect, direction)
    for cx, cy in PUSH_LEDS:
        led_socket(cv, cx, cy)

    # Title: ends left of the badge; maker's name at the right end of the strip.
    cap = 40.0
    mask_w = text_mask("TALVO", cap, 0.2, 0.2)[1]
    print_text(cv, "TALVO", BADGE_X0 - 12 - mask_w, 51.0 - cap / 2, cap, 0.2, 0.2, BEIGE, 0.96, True)
    small = 12.0
    maker_w = text_mask("ORVANE AUDIO", small, 0.16, 0.55)[1]
    print_text(cv, "ORVANE AUDIO", 1660 - maker_w, 51.0 - small / 2, small, 0.16, 0.55, BEIGE, 0.8, True)

    for (sx, sy), a in zip([(96, 56), (1698, 56), (96, 832), (1698, 832)], (0.3, 1.1, 0.7, 0.1)):
        screw(cv, sx, sy, a)

    # The stand below the shown rows: one flat colour.
    cv.img[STAND_TOP:, :] = colour(STAND)
    return np.clip(np.round(cv.img), 0, 255).astype(np.uint8)


# ----------------------------------------------------------------------------------------
# The knob face.

KNOB_SIZE = 256
KNURLS = 44


def make_knob():
    n = KNOB_SIZE
    c = n / 2.0
    X, Y = np.meshgrid(np.arange(n) + 0.5, np.arange(n) + 0.5)
    dx, dy = X - c, Y - c
    r = np.hypot(dx, dy)
    theta = np.arctan2(dy, dx)
    R = c - 0.5                       # outer edge, anti-aliased over one pixel
    alpha = np.clip(R + 0.5 - r, 0.0, 1.0)

    rim_in, top_r = 104.0, 97.0
    # Knurled skirt: ridges all round, falling away towards the outer edge. The light is
    # the same for every ridge, so turning the knob only moves the ridges.
    ridge = 0.5 + 0.5 * np.cos(KNURLS * theta)
    ridge = ridge ** 1.6
    fall = np.clip((r - rim_in) / (R - rim_in), 0, 1)
    skirt = 10.0 + 38.0 * ridge * (1.0 - 0.55 * fall ** 2) + 6.0 * (1 - fall)
    skirt = skirt - 10.0 * smooth(R - 3.0, R, r)
    # Chamfer between skirt and top: a thin ring of soft light.
    chamfer = 26.0 + 34.0 * np.exp(-((r - 100.5) / 2.2) ** 2)
    # Top: concentric turning marks, a soft round highlight in the middle, fine grain.
    noise = blur(rng(51).standard_normal((n, n)), 0.7) * 2.0
    turning = 1.1 * np.cos(2.0 * math.pi * r / 12.0)
    top = 20.0 + 18.0 * np.exp(-(r / 70.0) ** 2) + turning + noise
    top = top - 8.0 * np.exp(-((r - top_r) / 1.5) ** 2)

    w_top = 1.0 - smooth(top_r - 0.8, top_r + 0.8, r)
    w_skirt = smooth(rim_in - 0.8, rim_in + 0.8, r)
    w_chamfer = 1.0 - w_top - w_skirt
    lum = top * w_top + chamfer * np.clip(w_chamfer, 0, 1) + skirt * w_skirt
    rgb = np.stack([lum, lum * 1.01, lum * 1.05], axis=-1)
    rgba = np.dstack([np.clip(np.round(rgb), 0, 255), np.round(alpha * 255.0)]).astype(np.uint8)
    rgba[alpha <= 0.0] = 0
    return rgba


# ----------------------------------------------------------------------------------------

def encode_jpeg(pixels):
    out = io.BytesIO()
    Image.fromarray(pixels, "RGB").save(out, "JPEG", quality=94, subsampling=0, optimize=True)
    return out.getvalue()


def encode_png(pixels):
    out = io.BytesIO()
    Image.fromarray(pixels, "RGBA").save(out, "PNG", optimize=True)
    return out.getvalue()


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else HERE
    files = {"pannello.jpg": encode_jpeg(make_panel()), "manopola.png": encode_png(make_knob())}
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main(sys.argv)
