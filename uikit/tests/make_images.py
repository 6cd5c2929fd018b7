#!/usr/bin/env python3
"""Draws the sample skins' pictures (run once; the PNGs are committed)."""
import math, os, struct, zlib

def png(path, w, h, pixel):
    raw = b''.join(b'\x00' + b''.join(struct.pack('BBBB', *pixel(x, y)) for x in range(w)) for y in range(h))
    def chunk(t, d):
        c = struct.pack('>I', len(d)) + t + d
        return c + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(data)

def rounded(w, h, r, x, y):
    cx = min(max(x + 0.5, r), w - r); cy = min(max(y + 0.5, r), h - r)
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    return max(0.0, min(1.0, r - d + 0.5))

def button(color):
    def px(x, y):
        a = rounded(120, 36, 4, x, y)
        shade = 1.0 - y / 36 * 0.15
        return (int(color[0] * shade), int(color[1] * shade), int(color[2] * shade), int(255 * a))
    return px

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'skins', 'RES')
png(os.path.join(here, 'btn_normal.png'), 120, 36, button((17, 174, 251)))
png(os.path.join(here, 'btn_hot.png'), 120, 36, button((64, 196, 255)))
png(os.path.join(here, 'btn_pushed.png'), 120, 36, button((10, 130, 200)))
png(os.path.join(here, 'btn_disabled.png'), 120, 36, button((222, 222, 222)))

def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)

def tick(x, y, pts, width):
    """Coverage of a tick (a polyline of two strokes) at pixel x, y, sampled 4x4."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            d = min(seg_dist(px, py, *pts[i], *pts[i + 1]) for i in range(len(pts) - 1))
            hits += d <= width / 2
    return hits / 16

def checkbox(checked):
    def px(x, y):
        inside = 1 <= x <= 12 and 1 <= y <= 12
        edge = inside and (x in (1, 12) or y in (1, 12))
        if edge: return (17, 174, 251, 255)
        if not inside: return (0, 0, 0, 0)
        if checked:
            a = tick(x, y, [(3.5, 7.0), (6.0, 9.8), (10.8, 4.2)], 1.8)
            c = [int(255 + (v - 255) * a) for v in (17, 174, 251)]
            return (*c, 255)
        return (255, 255, 255, 255)
    return px
png(os.path.join(here, 'check_off.png'), 14, 14, checkbox(False))
png(os.path.join(here, 'check_on.png'), 14, 14, checkbox(True))

def icon(color, mark):
    def px(x, y):
        d = math.hypot(x - 15.5, y - 15.5)
        a = max(0.0, min(1.0, 15.5 - d))
        white = False
        if mark == '!':
            white = (14 <= x <= 17 and 7 <= y <= 19) or (14 <= x <= 17 and 22 <= y <= 25)
        else:
            white = (abs(math.hypot(x - 15.5, y - 12.5) - 5) < 1.6 and y <= 14) or (14 <= x <= 17 and 15 <= y <= 19) or (14 <= x <= 17 and 22 <= y <= 25)
        c = (255, 255, 255) if white else color
        return (*c, int(255 * a))
    return px
png(os.path.join(here, 'message_error_tip.png'), 32, 32, icon((240, 80, 60), '!'))
png(os.path.join(here, 'message_ask_tip.png'), 32, 32, icon((17, 174, 251), '?'))

def logo(x, y):
    a = rounded(24, 24, 6, x, y)
    cloud = (math.hypot(x - 9, y - 13) < 5 or math.hypot(x - 15, y - 11) < 6 or (5 <= x <= 19 and 13 <= y <= 17))
    c = (255, 255, 255) if cloud else (17, 174, 251)
    return (*c, int(255 * a))
png(os.path.join(here, 'logo.png'), 24, 24, logo)

def close(x, y):
    on = abs(x - y) <= 1 or abs(x - (11 - y)) <= 1
    return (255, 255, 255, 255 if on else 0)
png(os.path.join(here, 'close.png'), 12, 12, close)

def banner(x, y):
    t = x / 300
    return (int(17 + t * 60), int(174 - t * 40), int(251 - t * 20), 255)
png(os.path.join(here, 'banner.png'), 300, 8, banner)

menu = os.path.join(here, 'Menu')
os.makedirs(menu, exist_ok=True)
def menu_check(x, y):
    a = tick(x, y, [(3.0, 8.5), (6.5, 12.0), (13.0, 4.5)], 2.0)
    return (17, 174, 251, int(255 * a))
png(os.path.join(menu, 'check.png'), 16, 16, menu_check)
def menu_open(x, y):
    body = 1 <= x <= 14 and 4 <= y <= 13
    tab = 1 <= x <= 6 and 2 <= y <= 4
    return (250, 190, 60, 255) if body or tab else (0, 0, 0, 0)
png(os.path.join(menu, 'open.png'), 16, 16, menu_open)

def gif(path, w, h, palette, frames, delay_cs):
    """An animated GIF; each frame is a function (x, y) -> palette index."""
    def lzw(indices):
        # Literal codes only, with a clear code before the table would widen them.
        clear, end, bits, out, acc, n = 128, 129, 8, bytearray(), 0, 0
        codes = [clear]
        for i, v in enumerate(indices):
            if i and i % 126 == 0:
                codes.append(clear)
            codes.append(v)
        codes.append(end)
        for c in codes:
            acc |= c << n
            n += bits
            while n >= 8:
                out.append(acc & 0xFF); acc >>= 8; n -= 8
        if n:
            out.append(acc & 0xFF)
        blocks = bytearray([7])
        for i in range(0, len(out), 255):
            part = out[i:i + 255]
            blocks += bytes([len(part)]) + part
        return bytes(blocks + b'\x00')
    table = b''.join(bytes(c) for c in palette) + b'\x00\x00\x00' * (128 - len(palette))
    data = b'GIF89a' + struct.pack('<HHBBB', w, h, 0xF6, 0, 0) + table
    data += b'\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00'
    for f in frames:
        data += b'\x21\xF9\x04\x00' + struct.pack('<H', delay_cs) + b'\x00\x00'
        data += b'\x2C' + struct.pack('<HHHHB', 0, 0, w, h, 0)
        data += lzw([f(x, y) for y in range(h) for x in range(w)])
    with open(path, 'wb') as fh:
        fh.write(data + b'\x3B')

def anim_frame(k):
    # White ground, a blue bar along the top (to show turns) and k + 1 orange blocks.
    def px(x, y):
        if y < 8:
            return 1
        for b in range(k + 1):
            if 8 + b * 18 <= x < 22 + b * 18 and 20 <= y < 34:
                return 2
        return 0
    return px

gif(os.path.join(here, 'anim.gif'), 64, 40, [(255, 255, 255), (17, 174, 251), (233, 96, 5)],
    [anim_frame(k) for k in range(3)], 10)
