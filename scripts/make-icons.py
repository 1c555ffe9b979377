#!/usr/bin/env python3
"""Draws the program's pictures and writes them into resources/.

Plain Python (zlib, struct): every shape is sampled 4 x 4 times per pixel, so edges are smooth
without any imaging library. Run it again after changing a drawing; the PNG and ICO files it
writes are committed.

  zumbrela.png / zumbrela.ico   64 x 64, 32 bits: the window and program icon
  add.png                       24 x 24, 24 bits: "添加图片" (a picture with a plus)
  folder.png                    24 x 24, 24 bits: the output-folder button
  batch.png                     24 x 24,  8 bits (palette): "开始批量压缩"
  link.png                      16 x 16, with transparency: the home-page link
  hicolor/NxN/zumbrela.png      the program icon drawn afresh at each size a desktop's
                                launcher and menus ask for (16 to 256), for the package
  installer.ico                 the program icon drawn afresh at 16 to 256 pixels, 32 bits: the
                                installer's and uninstaller's icon, sharp at every scaling
  installer-welcome.bmp         328 x 628, 24 bits: the Windows installer's welcome and finish
                                pages (NSIS shows 164 x 314 at 100 %: twice that stays crisp at
                                200 % and is scaled down below)
  installer-header.bmp          300 x 114, 24 bits: the installer's page header (150 x 57 at
                                100 %, twice again)
"""

import math
import os
import struct
import zlib

SAMPLES = 4
# The sizes of the hicolor icon theme that launchers, menus and software centres look for.
HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256)
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources")

EMERALD = (18, 150, 104)
EMERALD_DARK = (10, 110, 76)
WHITE = (255, 255, 255)
SKY = (52, 132, 228)
SUN = (255, 196, 40)
FOLDER = (240, 180, 40)
FOLDER_DARK = (206, 146, 22)
GREEN_PLUS = (36, 170, 90)


# ---- shapes: functions (x, y) -> bool in pixel coordinates


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def clip(shape, clip_shape):
    return lambda x, y: shape(x, y) and clip_shape(x, y)


def outline(shape, inner):
    return lambda x, y: shape(x, y) and not inner(x, y)


# ---- rendering


def render(size, layers, background=None, drawn_size=None):
    """layers: (shape, (r, g, b)) painted in order. Returns rows of (r, g, b, a).

    drawn_size: the size the shapes were drawn for, when it is not `size`; the drawing is
    then scaled to fill `size` pixels."""
    rows = []
    scale = (drawn_size or size) / size
    step = 1.0 / SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) * step) * scale
                    y = (py + (sy + 0.5) * step) * scale
                    colour = background
                    for shape, fill in layers:
                        if shape(x, y):
                            colour = fill
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = SAMPLES * SAMPLES
            covered = acc[3]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / covered), round(acc[1] / covered),
                            round(acc[2] / covered), round(255 * covered / n)))
        rows.append(row)
    return rows


def on_white(rows):
    """Flattens onto white: the buttons' pictures carry no transparency."""
    return [[tuple(round(c * a / 255 + 255 * (255 - a) / 255) for c in (r, g, b))
             for (r, g, b, a) in row] for row in rows]


# ---- file writers


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_bytes(width, height, colour_type, raw_rows, extra_chunks=()):
    raw = b"".join(b"\x00" + row for row in raw_rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    body = png_chunk(b"IHDR", ihdr)
    for kind, data in extra_chunks:
        body += png_chunk(kind, data)
    body += png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + body


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    print("wrote", name, len(data), "bytes")


def write_rgba_png(name, rows):
    size = len(rows)
    write(name, png_bytes(size, size, 6, [bytes(v for px in row for v in px) for row in rows]))


def write_rgb_png(name, rows):
    size = len(rows)
    write(name, png_bytes(size, size, 2, [bytes(v for px in row for v in px) for row in rows]))


def write_palette_png(name, rows):
    palette = []
    index = {}
    raw_rows = []
    for row in rows:
        line = bytearray()
        for px in row:
            if px not in index:
                if len(palette) == 256:
                    # Too many shades: take the nearest colour already in the palette.
                    best = min(palette, key=lambda p: sum((a - b) ** 2 for a, b in zip(p, px)))
                    index[px] = index[best]
                else:
                    index[px] = len(palette)
                    palette.append(px)
            line.append(index[px])
        raw_rows.append(bytes(line))
    plte = bytes(v for p in palette for v in p)
    size = len(rows)
    write(name, png_bytes(size, size, 3, raw_rows, [(b"PLTE", plte)]))


def ico_bitmap(rows):
    """One square 32-bit DIB image of an icon file, with its AND mask."""
    size = len(rows)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row_bytes = ((size + 31) // 32) * 4
    and_mask = b"".join(
        bytes(sum((1 << (7 - bit)) for bit in range(8)
                  if x * 8 + bit < size and row[x * 8 + bit][3] == 0)
              for x in range(mask_row_bytes))
        for row in reversed(rows))
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask),
                       0, 0, 0, 0) + xor + and_mask


def write_ico(name, *images):
    """32-bit DIB images, as Windows has always read program icons (a size of 256 is written
    as 0 in the directory)."""
    bitmaps = [ico_bitmap(rows) for rows in images]
    data = struct.pack("<HHH", 0, 1, len(bitmaps))
    offset = 6 + 16 * len(bitmaps)
    for rows, bitmap in zip(images, bitmaps):
        size = len(rows)
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(bitmap), offset)
        offset += len(bitmap)
    write(name, data + b"".join(bitmaps))


def write_bmp(name, rows):
    """A bottom-up 24-bit Windows bitmap, the form NSIS's pages load."""
    height, width = len(rows), len(rows[0])
    pad = (4 - width * 3 % 4) % 4
    pixels = b"".join(b"".join(bytes((b, g, r)) for (r, g, b) in row) + b"\0" * pad
                      for row in reversed(rows))
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    write(name, header + info + pixels)


def place(background, picture, left, top):
    """`picture` (rows of r, g, b, a) laid over `background` (rows of r, g, b) in place."""
    for y, row in enumerate(picture):
        for x, (r, g, b, a) in enumerate(row):
            under = background[top + y][left + x]
            background[top + y][left + x] = tuple(
                round(c * a / 255 + u * (255 - a) / 255) for c, u in zip((r, g, b), under))


def installer_welcome():
    # The emerald of the icon, lighter towards the foot, with the icon itself near the top.
    width, height = 328, 628
    rows = []
    for y in range(height):
        t = y / (height - 1)
        colour = tuple(round(d + (l - d) * t) for d, l in zip(EMERALD_DARK, (96, 196, 158)))
        rows.append([colour] * width)
    icon = program_icon(224)
    place(rows, icon, (width - 224) // 2, 96)
    return rows


def installer_header():
    width, height = 300, 114
    rows = [[WHITE] * width for _ in range(height)]
    icon = program_icon(96)
    # In the middle: the pages fit the picture to their header's height, and a window whose
    # header is narrower than 150 x 57 cuts off its edges.
    place(rows, icon, (width - 96) // 2, (height - 96) // 2)
    return rows


# ---- the drawings


def program_icon(size=64):
    # An emerald tile holding a landscape picture pressed between two arrows.
    tile = rounded_rect(2, 2, 62, 62, 12)
    frame = rounded_rect(13, 17, 51, 47, 3)
    inner = rounded_rect(16, 20, 48, 44, 1.5)
    hills = clip(polygon([(16, 44), (27, 29), (34, 37), (39, 32), (48, 42), (48, 44)]), inner)
    sun = circle(40, 26, 3.5)
    down = polygon([(26, 4.5), (38, 4.5), (38, 8), (43, 8), (32, 15), (21, 8), (26, 8)])
    up = polygon([(26, 59.5), (38, 59.5), (38, 56), (43, 56), (32, 49), (21, 56), (26, 56)])
    return render(size, [
        (tile, EMERALD),
        (outline(tile, rounded_rect(4, 4, 60, 60, 10)), EMERALD_DARK),
        (frame, WHITE),
        (inner, (214, 240, 250)),
        (sun, SUN),
        (hills, EMERALD),
        (down, WHITE),
        (up, WHITE),
    ], drawn_size=64)


def add_picture():
    frame = rounded_rect(1.5, 3.5, 18.5, 17.5, 1.5)
    inner = rounded_rect(3, 5, 17, 16, 0.5)
    hills = clip(polygon([(3, 16), (8, 9), (11, 13), (13, 11), (17, 15), (17, 16)]), inner)
    badge = circle(17.5, 17.5, 6)
    plus = lambda x, y: (segment(17.5, 14, 17.5, 21, 2.2)(x, y) or
                         segment(14, 17.5, 21, 17.5, 2.2)(x, y))
    return on_white(render(24, [
        (frame, SKY),
        (inner, (226, 240, 255)),
        (circle(13.5, 8, 1.6), SUN),
        (hills, SKY),
        (badge, GREEN_PLUS),
        (plus, WHITE),
    ]))


def folder_picture():
    back = polygon([(2, 5), (9, 5), (11, 7.5), (21, 7.5), (21, 19), (2, 19)])
    front = polygon([(2, 19), (4.5, 10), (23, 10), (21, 19)])
    return on_white(render(24, [
        (back, FOLDER_DARK),
        (front, FOLDER),
    ]))


def batch_picture():
    # Three pictures in a row going through a press: a stack and a lightning arrow.
    stack = [rounded_rect(2 + i * 2.5, 8 - i * 2.5, 14 + i * 2.5, 18 - i * 2.5, 1) for i in range(3)]
    bolt = polygon([(16, 9), (22, 9), (18.5, 14), (22, 14), (13.5, 23), (16, 16), (12.5, 16)])
    layers = []
    for shape in stack:
        layers.append((shape, EMERALD_DARK))
        layers.append((clip(shape, lambda x, y, s=shape: s(x - 1, y - 1) and s(x + 1, y + 1)),
                       (190, 232, 214)))
    layers.append((bolt, (250, 150, 20)))
    return on_white(render(24, layers))


def link_picture():
    # A globe: the home page is on the web.
    globe = circle(8, 8, 7)
    lines = lambda x, y: (ring(8, 8, 7, 1.2)(x, y) or
                          (globe(x, y) and (abs(y - 8) < 0.55 or abs(x - 8) < 0.55 or
                                            abs(math.hypot((x - 8) * 2.0, y - 8) - 6.4) < 0.7)))
    return render(16, [
        (globe, (120, 180, 240)),
        (lines, (20, 90, 180)),
    ])


def main():
    os.makedirs(os.path.join(OUT, "icons"), exist_ok=True)
    icon = program_icon()
    write_rgba_png("icons/zumbrela.png", icon)
    write_ico("zumbrela.ico", icon)
    write_rgb_png("icons/add.png", add_picture())
    write_rgb_png("icons/folder.png", folder_picture())
    write_palette_png("icons/batch.png", batch_picture())
    write_rgba_png("icons/link.png", link_picture())
    for size in HICOLOR_SIZES:
        folder = "icons/hicolor/%dx%d" % (size, size)
        os.makedirs(os.path.join(OUT, folder), exist_ok=True)
        write_rgba_png(folder + "/zumbrela.png", icon if size == 64 else program_icon(size))
    write_ico("installer.ico", *(icon if size == 64 else program_icon(size)
                                 for size in HICOLOR_SIZES))
    write_bmp("installer-welcome.bmp", installer_welcome())
    write_bmp("installer-header.bmp", installer_header())


if __name__ == "__main__":
    main()
