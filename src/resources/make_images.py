#!/usr/bin/env python3
"""Writes the module's icon (kelsfx.ico, resource 100) and the picture beside
the start window's text (kelsfx.bmp, resource 101).

Both are drawn from code so that they can be rebuilt without an editor: a
box with a downward arrow (the archive unpacking itself) on a blue field. The
bitmap uses 16 colours, run-length coded (BI_RLE4), to keep the module small.
"""
import struct
import sys


def icon_pixels(size):
    """RGBA rows, top row first."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            u, v = x / size, y / size
            inside_box = 0.15 <= u <= 0.85 and 0.45 <= v <= 0.9
            lid = 0.1 <= u <= 0.9 and 0.38 <= v < 0.45
            shaft = 0.42 <= u <= 0.58 and 0.05 <= v <= 0.3
            head = 0.3 <= v <= 0.45 and abs(u - 0.5) <= (0.45 - v) * 1.3
            if shaft or head:
                row.append((200, 30, 30, 255))
            elif lid:
                row.append((120, 80, 30, 255))
            elif inside_box:
                shade = 170 + 5 * int(8 * u)  # few enough colours for 16
                row.append((shade, 130, 60, 255))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def icon_image(size):
    """A 16-colour image (4 bits a pixel) with its transparency mask: the
    drawing has a dozen colours, and 32-bit pixels would cost the module
    four times the bytes."""
    rows = icon_pixels(size)
    palette = [(0, 0, 0)]
    for row in rows:
        for (r, g, b, a) in row:
            if a != 0 and (r, g, b) not in palette:
                palette.append((r, g, b))
    assert len(palette) <= 16, len(palette)
    palette += [(0, 0, 0)] * (16 - len(palette))
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    pal = b''.join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    xor_row_bytes = ((size * 4 + 31) // 32) * 4
    xor = b''
    for row in reversed(rows):
        indices = [palette.index((r, g, b)) if a != 0 else 0 for (r, g, b, a) in row]
        packed = bytes(indices[x] << 4 | indices[x + 1] for x in range(0, size, 2))
        xor += packed.ljust(xor_row_bytes, b'\0')
    mask_row_bytes = ((size + 31) // 32) * 4
    mask = b''
    for row in reversed(rows):
        bits = 0
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 1 << (mask_row_bytes * 8 - 1 - x)
        mask += bits.to_bytes(mask_row_bytes, 'big')
    return header + pal + xor + mask


def write_icon(path):
    images = [icon_image(32), icon_image(16)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    open(path, 'wb').write(out)


BI_RLE4 = 2


def rle4_row(row):
    """One row of colour indices as BI_RLE4 runs: (count, index twice) pairs,
    then the end-of-line escape (0, 0). The picture is bands and shapes, so
    runs store it in about a quarter of the plain 4-bit rows."""
    out = bytearray()
    x = 0
    while x < len(row):
        n = 1
        while x + n < len(row) and row[x + n] == row[x] and n < 255:
            n += 1
        out += bytes((n, row[x] << 4 | row[x]))
        x += n
    return out + bytes((0, 0))


def write_bitmap(path, width=92, height=280):
    palette = []
    for i in range(12):  # blues from dark to light
        palette.append((20 + 10 * i, 40 + 15 * i, 110 + 12 * i))
    palette += [(255, 255, 255), (200, 30, 30), (190, 130, 60), (120, 80, 30)]
    pixels = bytearray()
    for y in range(height - 1, -1, -1):  # bottom row first
        row = []
        for x in range(width):
            u, v = x / width, y / height
            colour = min(11, int(12 * (1 - v) * 0.9 + 1.2 * u))
            if 0.2 <= u <= 0.8 and 0.62 <= v <= 0.78:
                colour = 14
            elif 0.15 <= u <= 0.85 and 0.59 <= v < 0.62:
                colour = 15
            elif (0.43 <= u <= 0.57 and 0.38 <= v <= 0.5) or \
                    (0.5 <= v < 0.58 and abs(u - 0.5) <= (0.58 - v) * 2.2):
                colour = 13
            elif ((x + y) % 23 == 0) and v < 0.3:
                colour = 12
            row.append(colour)
        pixels += rle4_row(row)
    pixels += bytes((0, 1))  # end of bitmap
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, BI_RLE4, len(pixels), 2835, 2835, 16, 0)
    pal = b''.join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    offset = 14 + len(info) + len(pal)
    head = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    open(path, 'wb').write(head + info + pal + pixels)


if __name__ == '__main__':
    folder = sys.argv[1] if len(sys.argv) > 1 else '.'
    write_icon(folder + '/kelsfx.ico')
    write_bitmap(folder + '/kelsfx.bmp')
