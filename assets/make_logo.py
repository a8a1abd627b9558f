#!/usr/bin/env python3
"""Draws the launcher's logo and writes assets/logo.png and assets/launcher.ico.

The mark: a rounded square with a diagonal teal-to-violet gradient, carrying a white
chevron "V" above a small white bar. Every shape is described by a signed distance
function, so edges are anti-aliased by coverage without supersampling, and the same
drawing renders crisply at any size.

logo.png:      256 x 256, 8-bit RGBA (colour type 6), not interlaced.
launcher.ico:  that PNG as the 256 x 256 entry, plus a 48 x 48 32-bit BGRA bitmap.

Standard library only; run it again after changing the drawing and commit both files.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

# Colours (straight alpha), coordinates in a 256-unit design space.
TOP_LEFT = (0x12, 0xB5, 0xA6)
BOTTOM_RIGHT = (0x5B, 0x3C, 0xC4)
MARK = (0xFF, 0xFF, 0xFF)
SQUARE_HALF = 112.0
SQUARE_RADIUS = 44.0
STROKE_HALF = 15.0
CHEVRON = ((74.0, 70.0), (128.0, 166.0), (182.0, 70.0))
BAR = ((100.0, 198.0), (156.0, 198.0))


def rounded_square_distance(x, y):
    qx = abs(x - 128.0) - (SQUARE_HALF - SQUARE_RADIUS)
    qy = abs(y - 128.0) - (SQUARE_HALF - SQUARE_RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - SQUARE_RADIUS


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy)


def mark_distance(x, y):
    chevron = min(segment_distance(x, y, CHEVRON[0], CHEVRON[1]),
                  segment_distance(x, y, CHEVRON[1], CHEVRON[2]))
    bar = segment_distance(x, y, BAR[0], BAR[1])
    return min(chevron, bar) - STROKE_HALF


def coverage(distance, pixel):
    """Fraction of a pixel (of size `pixel` design units) inside a shape."""
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def render(size):
    """Returns size*size RGBA pixels (straight alpha), rows from the top."""
    unit = 256.0 / size
    out = bytearray()
    for row in range(size):
        y = (row + 0.5) * unit
        for col in range(size):
            x = (col + 0.5) * unit
            square = coverage(rounded_square_distance(x, y), unit)
            if square <= 0.0:
                out += b"\0\0\0\0"
                continue
            t = max(0.0, min(1.0, ((x - 16.0) + (y - 16.0)) / 448.0))
            base = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
            mark = coverage(mark_distance(x, y), unit)
            colour = [c + (m - c) * mark for c, m in zip(base, MARK)]
            out += bytes(round(c) for c in colour) + bytes([round(255 * square)])
    return bytes(out)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def encode_png(size, rgba):
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # RGBA, not interlaced
    stride = size * 4
    raw = b"".join(b"\0" + rgba[r * stride:(r + 1) * stride] for r in range(size))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def encode_ico_bitmap(size, rgba):
    """A 32-bit BGRA DIB as icons store it: doubled height, bottom-up, then the AND mask."""
    mask_stride = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4 + mask_stride * size, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    for row in reversed(range(size)):
        bits = bytearray(mask_stride)
        for col in range(size):
            r, g, b, a = rgba[(row * size + col) * 4:(row * size + col) * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def encode_ico(entries):
    """entries: list of (size, image bytes); 256 is written as 0 in the directory."""
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    blobs = b""
    for size, blob in entries:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return directory + blobs


def main():
    out_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    png = encode_png(256, render(256))
    (out_dir / "logo.png").write_bytes(png)
    small = encode_ico_bitmap(48, render(48))
    (out_dir / "launcher.ico").write_bytes(encode_ico([(256, png), (48, small)]))


if __name__ == "__main__":
    main()
