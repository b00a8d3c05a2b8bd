#!/usr/bin/env python3
"""Draws the tool's icon (a blue tile with a white gauge needle) and writes
app/zarvik.ico with 16, 32 and 48 pixel images. Run by hand; the .ico is kept
in the repository so that the build needs no image tools."""
import math
import os
import struct

BLUE = (0xC0, 0x60, 0x00)   # B, G, R: the title bar's colour
WHITE = (0xFF, 0xFF, 0xFF)
RED = (0x00, 0x00, 0xFF)


def pixel(size, x, y):
    """BGRA of one pixel of the icon at the given size."""
    s = size
    r = s * 0.18  # corner radius
    cx = min(max(x + 0.5, r), s - r)
    cy = min(max(y + 0.5, r), s - r)
    if math.hypot(x + 0.5 - cx, y + 0.5 - cy) > r:
        return (0, 0, 0, 0)
    # Gauge: an arc in the upper part, a needle from the hub.
    hx, hy = s * 0.5, s * 0.68
    dx, dy = x + 0.5 - hx, hy - (y + 0.5)
    dist = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(dy, dx))
    ring = s * 0.36
    if abs(dist - ring) <= max(1.0, s * 0.05) and 0 <= angle <= 180:
        return RED + (255,) if angle < 45 else WHITE + (255,)
    # Needle towards 50 degrees.
    nx, ny = math.cos(math.radians(50)), math.sin(math.radians(50))
    along = dx * nx + dy * ny
    across = abs(-dx * ny + dy * nx)
    if 0 <= along <= ring * 0.9 and across <= max(0.8, s * 0.045):
        return WHITE + (255,)
    if dist <= s * 0.08:
        return WHITE + (255,)
    return BLUE + (255,)


def image(size):
    rows = []
    for y in reversed(range(size)):  # bottom-up
        rows.append(b"".join(bytes(pixel(size, x, y)) for x in range(size)))
    xor = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # alpha carries the transparency
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def main():
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "zarvik.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
