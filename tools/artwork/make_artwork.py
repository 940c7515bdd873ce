#!/usr/bin/env python3
"""Draws TavikDesk's logo (500x500 PNG) and icon (ICO with PNG images of 16, 32, 48 and 256 px).

Pure Python (zlib and struct only), deterministic: running it again gives the same bytes.
Usage: make_artwork.py <logo.png> <icon.ico>
"""
import math
import struct
import sys
import zlib

PURPLE = (125, 38, 205)
BLUE = (52, 84, 220)
GREEN = (87, 213, 59)
WHITE = (240, 242, 250)


def shape_color(x, y):
    """Colour and coverage of the artwork at a point of the unit square (0..1)."""
    cx, cy = x - 0.5, y - 0.5
    r = math.hypot(cx, cy)
    # Green status dot, bottom right, over everything.
    if math.hypot(x - 0.78, y - 0.78) < 0.105:
        if math.hypot(x - 0.78, y - 0.78) < 0.075:
            return GREEN
        return (16, 18, 28)
    # The white "T": a bar and a stem.
    in_bar = 0.27 <= x <= 0.73 and 0.29 <= y <= 0.39
    in_stem = 0.445 <= x <= 0.555 and 0.29 <= y <= 0.73
    if in_bar or in_stem:
        return WHITE
    if r < 0.47:
        t = max(0.0, min(1.0, (x + y) / 2.0))
        return tuple(int(PURPLE[i] * (1 - t) + BLUE[i] * t) for i in range(3))
    return None


def render(size, samples=3):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = shape_color((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes(acc[i] // hits for i in range(3)) + bytes([255 * hits // (samples * samples)])
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(rows, size):
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    blobs = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return header + entries + blobs


def main():
    logo_path, icon_path = sys.argv[1], sys.argv[2]
    with open(logo_path, "wb") as f:
        f.write(png(render(500, 2), 500))
    images = [(s, png(render(s), s)) for s in (16, 32, 48, 256)]
    with open(icon_path, "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
