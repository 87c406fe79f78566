#!/usr/bin/env python3
"""Draws the runner's icon (a teal rounded square with a white ECG trace) in the nine sizes
Windows asks for and writes them as one .ico of 32-bit PNG images."""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]


def pixel(size, x, y):
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.18
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # The trace: flat, a spike up and down, flat again.
    points = [(0.12, 0.55), (0.38, 0.55), (0.47, 0.25), (0.56, 0.78), (0.64, 0.55), (0.88, 0.55)]
    width = max(0.06, 1.6 / size)
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((u - x0) * dx + (v - y0) * dy) / (dx * dx + dy * dy)))
        if (u - x0 - t * dx) ** 2 + (v - y0 - t * dy) ** 2 < (width / 2) ** 2:
            return (255, 255, 255, 255)
    return (18, 128, 132, 255)


def png(size):
    rows = b"".join(b"\0" + bytes(c for x in range(size) for c in pixel(size, x, y)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main(path):
    images = [png(s) for s in SIZES]
    offset = 6 + 16 * len(images)
    out = struct.pack("<HHH", 0, 1, len(images))
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
