#!/usr/bin/env python3
"""Draws the Quorvel icon (a blue rounded square holding a white ring with a light-blue tail, the "Q" of the
brand) and writes the bundle icon files: 32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns.
Pure standard library, so the icons can be redrawn anywhere: python3 icons/make_icons.py
quorvel.svg is the same drawing as a vector (the installed scalable icon, and the source of the other sizes);
a change of shape or colour here goes there too."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BLUE = (72, 105, 232)
DEEP = (43, 67, 170)
WHITE = (255, 255, 255)
ACCENT = (159, 180, 255)


def coverage(size, inside, samples=4):
    """Anti-aliased coverage of a shape given as inside(x, y) on the unit square."""
    grid = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    hits += inside(x, y)
            row.append(hits / (samples * samples))
        grid.append(row)
    return grid


def rounded_square(x, y, margin=0.06, radius=0.22):
    lo, hi = margin, 1 - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def ring(x, y):
    d = math.hypot(x - 0.47, y - 0.47)
    return 0.17 <= d <= 0.27


def tail(x, y):
    # A short bar from the ring's lower right towards the corner.
    ax, ay, bx, by = 0.58, 0.58, 0.74, 0.74
    t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    return math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))) <= 0.055


def draw(size):
    base = coverage(size, rounded_square)
    ring_cov = coverage(size, ring)
    tail_cov = coverage(size, tail)
    pixels = bytearray()
    for py in range(size):
        for px in range(size):
            a = base[py][px]
            # A soft vertical gradient from the brand blue to a deeper blue.
            g = py / max(1, size - 1)
            color = [BLUE[i] * (1 - g) + DEEP[i] * g for i in range(3)]
            for over, cov in ((WHITE, ring_cov[py][px]), (ACCENT, tail_cov[py][px])):
                color = [color[i] * (1 - cov) + over[i] * cov for i in range(3)]
            pixels += bytes([round(c) for c in color] + [round(a * 255)])
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    """ICO with PNG-compressed entries (supported since Windows Vista)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    pngs = {size: png(size, draw(size)) for size in (32, 64, 128, 256)}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico([(32, pngs[32]), (64, pngs[64]), (128, pngs[128]), (256, pngs[256])]),
        "icon.icns": icns([(b"icp5", pngs[32]), (b"icp6", pngs[64]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
