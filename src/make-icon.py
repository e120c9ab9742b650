#!/usr/bin/env python3
"""Makes a Windows icon (.ico) of a picture drawn in text.

    make-icon.py PICTURE ICON

PICTURE: lines starting with "#" are comments; a line "C rrggbb" gives the
character C a colour; every other line is a row of the picture, one
character a pixel, "." transparent, all rows as wide as there are rows.
ICON gets the picture at its own size and at half of it (each pixel of the
half the mean of four), 32 bits a pixel with an alpha channel. The same
picture makes the same bytes.
"""

import struct
import sys


def read_picture(path):
    colours = {".": (0, 0, 0, 0)}
    rows = []
    with open(path, encoding="ascii") as f:
        for line in f.read().splitlines():
            if line.startswith("#") or not line:
                continue
            fields = line.split()
            if len(fields) == 2 and len(fields[0]) == 1 and len(fields[1]) == 6:
                value = int(fields[1], 16)
                colours[fields[0]] = (value >> 16, (value >> 8) & 0xFF, value & 0xFF, 255)
            else:
                rows.append(line)
    size = len(rows)
    if size == 0 or size % 2 or any(len(row) != size for row in rows):
        sys.exit(f"{path}: the picture is not square, of an even size")
    try:
        return [[colours[c] for c in row] for row in rows]
    except KeyError as unknown:
        sys.exit(f"{path}: no colour for {unknown}")


def halved(pixels):
    """Each 2 by 2 square as one pixel: the mean alpha, and the mean colour
    of what is not transparent in it."""
    half = []
    for y in range(0, len(pixels), 2):
        row = []
        for x in range(0, len(pixels), 2):
            four = [pixels[y][x], pixels[y][x + 1], pixels[y + 1][x], pixels[y + 1][x + 1]]
            alpha = sum(p[3] for p in four)
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            colour = tuple((sum(p[n] * p[3] for p in four) + alpha // 2) // alpha
                           for n in range(3))
            row.append(colour + ((alpha + 2) // 4,))
        half.append(row)
    return half


def image(pixels):
    """One image of an icon: its header (as a bitmap twice as high, colour
    and mask), the colours bottom row first, then the mask, 1 where
    transparent."""
    size = len(pixels)
    colour = b"".join(struct.pack("<4B", b, g, r, a)
                      for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(pixels):
        bits = 0
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits |= 1 << (mask_row * 8 - 1 - x)
        mask += bits.to_bytes(mask_row, "big")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask),
                         0, 0, 0, 0)
    return header + colour + mask


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pixels = read_picture(sys.argv[1])
    images = [image(pixels), image(halved(pixels))]
    sizes = [len(pixels), len(pixels) // 2]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    for size, data in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data),
                                 offset)
        offset += len(data)
    with open(sys.argv[2], "wb") as f:
        f.write(directory + b"".join(images))


if __name__ == "__main__":
    main()
