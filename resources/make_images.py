#!/usr/bin/env python3
"""Draws the program's toolbar, tree and application images as PNG files.

Run from anywhere: python3 resources/make_images.py. The PNGs are committed;
run this only after changing a drawing. Uses nothing beyond the standard
library. Each drawing is a grid of palette letters, '.' being transparent.
"""
import math
import os
import struct
import zlib

PALETTE = {
    '.': (0, 0, 0, 0),
    'k': (0, 0, 0, 255),
    'g': (128, 128, 128, 255),
    'l': (192, 192, 192, 255),
    'w': (255, 255, 255, 255),
    'G': (0, 168, 0, 255),
    'D': (0, 96, 0, 255),
    'r': (224, 0, 0, 255),
    'R': (128, 0, 0, 255),
    'y': (248, 208, 0, 255),
    'o': (176, 120, 0, 255),
    'p': (240, 144, 160, 255),
    'b': (0, 80, 208, 255),
    'B': (0, 40, 112, 255),
    'c': (128, 192, 255, 255),
}

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, grid):
    height = len(grid)
    width = len(grid[0])
    raw = bytearray()
    for row in grid:
        assert len(row) == width, (path, row)
        raw.append(0)
        for ch in row:
            raw.extend(PALETTE[ch])

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(bytes(raw), 9))
    png += chunk(b'IEND', b'')
    with open(os.path.join(HERE, 'images', path), 'wb') as f:
        f.write(png)


def grid(text):
    rows = [r.strip() for r in text.strip().splitlines()]
    assert len(rows) == 16 and all(len(r) == 16 for r in rows), rows
    return [list(r) for r in rows]


def blank(size=16):
    return [['.'] * size for _ in range(size)]


def put(g, points, ch):
    for x, y in points:
        if 0 <= y < len(g) and 0 <= x < len(g[0]):
            g[y][x] = ch


def rows(g):
    return [''.join(r) for r in g]


def thick_line(x0, y0, x1, y1, width):
    """Pixels of a line from (x0, y0) to (x1, y1), `width` pixels across."""
    points = set()
    steps = max(abs(x1 - x0), abs(y1 - y0)) * 2 + 1
    half = (width - 1) / 2
    for i in range(steps + 1):
        t = i / steps
        cx = x0 + (x1 - x0) * t
        cy = y0 + (y1 - y0) * t
        for dx in range(-width, width + 1):
            for dy in range(-width, width + 1):
                if math.hypot(dx, dy) <= half + 0.25:
                    points.add((round(cx + dx), round(cy + dy)))
    return points


def outline(g, fill, edge):
    """Paints `edge` on every transparent pixel next to a `fill` pixel."""
    h, w = len(g), len(g[0])
    marks = []
    for y in range(h):
        for x in range(w):
            if g[y][x] != '.':
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if 0 <= nx < w and 0 <= ny < h and g[ny][nx] == fill:
                    marks.append((x, y))
                    break
    put(g, marks, edge)


# Tree ticks -----------------------------------------------------------------

BOX = '''
................
................
..ggggggggggggg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..ggggggggggggg.
................
'''

TICKED = '''
................
................
..ggggggggggggg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwkwg.
..gwwwwwwwwkkwg.
..gwwwwwwwkkkwg.
..gwkwwwwkkkwwg.
..gwkkwwkkkwwwg.
..gwkkkkkkwwwwg.
..gwwkkkkwwwwwg.
..gwwwkkwwwwwwg.
..gwwwwwwwwwwwg.
..gwwwwwwwwwwwg.
..ggggggggggggg.
................
'''


def grey_ticked():
    g = grid(TICKED)
    for row in g[3:14]:
        for x in range(3, 14):
            row[x] = {'w': 'l', 'k': 'g'}[row[x]]
    return g


# Pages ------------------------------------------------------------------------

PAGE = '''
................
..kkkkkkkk......
..kwwwwwwkk.....
..kwwwwwwklk....
..kwwwwwwkllk...
..kwwwwwwkkkkk..
..kwwwwwwwwwwk..
..kwwwwwwwwwwk..
..kwwwwwwwwwwk..
..kwwwwwwwwwwk..
..kwwwwwwwwwwk..
..kwwwwwwwwwwk..
..kwwwwwwwwwwk..
..kwwwwwwwwwwk..
..kkkkkkkkkkkk..
................
'''


def page_with_pencil():
    g = grid(PAGE)
    for t in range(9):
        x, y = 6 + t, 12 - t
        put(g, [(x, y)], 'y')
        put(g, [(x + 1, y)], 'o')
        put(g, [(x, y - 1)], 'o')
    put(g, [(5, 13)], 'k')
    put(g, [(5, 12), (6, 13)], 'o')
    put(g, [(15, 3), (14, 2), (15, 2)], 'p')
    return g


def page_with_cross():
    g = grid(PAGE)
    put(g, thick_line(6, 7, 13, 14, 2), 'r')
    put(g, thick_line(13, 7, 6, 14, 2), 'r')
    return g


QUESTION = '''
................
..kkkkkkkk......
..kwwwwwwkk.....
..kwwwwwwklk....
..kwwbbbbkllk...
..kwbbwwbbkkkk..
..kwbbwwwbbwwk..
..kwwwwwwbbwwk..
..kwwwwwbbwwwk..
..kwwwwbbwwwwk..
..kwwwwbbwwwwk..
..kwwwwwwwwwwk..
..kwwwwbbwwwwk..
..kwwwwbbwwwwk..
..kkkkkkkkkkkk..
................
'''

FLOPPY = '''
................
.BBBBBBBBBBBBBB.
.BBwwwwwwwwwwBB.
.BBwggggggggwBB.
.BBwwwwwwwwwwBB.
.BBwggggggggwBB.
.BBwwwwwwwwwwBB.
.BBBBBBBBBBBBBB.
.BBBBBBBBBBBBBB.
.BBBllllllllBBB.
.BBBllllBBllBBB.
.BBBllllBBllBBB.
.BBBllllBBllBBB.
.BBBllllllllBBB.
..BBBBBBBBBBBBB.
................
'''

LIST = '''
................
.kkkkkkkkkkkkkk.
.kwwwwwwwwwwwwk.
.kwbbwkkkkkkwwk.
.kwbbwwwwwwwwwk.
.kwwwwwwwwwwwwk.
.kwbbwkkkkkkkwk.
.kwbbwwwwwwwwwk.
.kwwwwwwwwwwwwk.
.kwbbwkkkkkwwwk.
.kwbbwwwwwwwwwk.
.kwwwwwwwwwwwwk.
.kwbbwkkkkkkwwk.
.kwbbwwwwwwwwwk.
.kkkkkkkkkkkkkk.
................
'''


def green_tick():
    g = blank()
    put(g, thick_line(2, 8, 6, 12, 3), 'G')
    put(g, thick_line(6, 12, 13, 3, 3), 'G')
    outline(g, 'G', 'D')
    return g


def globe(size=16):
    g = blank(size)
    c = (size - 1) / 2
    r = size / 2 - 0.6
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - c, y - c)
            if d > r:
                continue
            # Land masses drawn from a few overlapping blobs, the rest sea.
            u, v = (x - c) / r, (y - c) / r
            land = (math.hypot(u + 0.35, v + 0.3) < 0.42 or math.hypot(u - 0.3, v - 0.05) < 0.3
                    or math.hypot(u - 0.1, v + 0.55) < 0.22 or math.hypot(u + 0.05, v - 0.55) < 0.28)
            g[y][x] = 'G' if land else 'c'
            if d > r - 1.0:
                g[y][x] = 'B'
    return g


# Topic toolbar --------------------------------------------------------------

def plus(g, left, top, size):
    arm = size // 3 + (1 if size % 3 == 2 else 0)
    start = (size - arm) // 2
    pts = set()
    for i in range(size):
        for j in range(arm):
            pts.add((left + start + j, top + i))
            pts.add((left + i, top + start + j))
    put(g, pts, 'G')
    outline(g, 'G', 'D')


def green_plus():
    g = blank()
    plus(g, 2, 2, 12)
    return g


def green_plus_with_folder():
    g = blank()
    plus(g, 4, 4, 11)
    folder = [
        'ooo....',
        'oyyoooo',
        'oyyyyyo',
        'oyyyyyo',
        'ooooooo',
    ]
    for y, row in enumerate(folder):
        for x, ch in enumerate(row):
            if ch != '.':
                g[y][x] = ch
    return g


def red_minus():
    g = blank()
    put(g, [(x, y) for x in range(2, 14) for y in range(6, 10)], 'r')
    outline(g, 'r', 'R')
    return g


def opened_branches():
    # Three levels of nodes joined by branch lines.
    g = blank()
    def node(x, y):
        put(g, [(x + i, y + j) for i in range(4) for j in range(4)], 'k')
        put(g, [(x + 1, y + 1), (x + 2, y + 1), (x + 1, y + 2), (x + 2, y + 2)], 'w')
    put(g, [(1, y) for y in range(4, 15)], 'g')
    put(g, [(x, 6) for x in range(1, 5)], 'g')
    put(g, [(x, 14) for x in range(1, 5)], 'g')
    put(g, [(6, y) for y in range(9, 12)], 'g')
    put(g, [(x, 11) for x in range(6, 10)], 'g')
    node(0, 0)
    node(5, 5)
    node(10, 9)
    node(5, 12)
    return g


def closed_branches():
    # Two collapsed nodes, each a box with a plus, and their labels.
    g = blank()
    for top in (1, 9):
        put(g, [(x, top + y) for x in range(0, 7) for y in range(0, 7)], 'k')
        put(g, [(x, top + y) for x in range(1, 6) for y in range(1, 6)], 'w')
        put(g, [(x, top + 3) for x in range(2, 5)] + [(3, top + y) for y in range(2, 5)], 'k')
        put(g, [(x, top + 3) for x in range(7, 9)], 'g')
        put(g, [(x, top + y) for x in range(9, 16) for y in range(1, 6)], 'k')
        put(g, [(x, top + y) for x in range(10, 15) for y in range(2, 5)], 'w')
    put(g, [(3, y) for y in range(8, 9)], 'g')
    return g


def application_icon():
    g = globe(32)
    # A bookmark ribbon over the globe's upper right.
    for y in range(0, 18):
        for x in range(20, 28):
            g[y][x] = 'r'
    for i in range(4):
        for x in range(20 + i, 28 - i):
            g[17 - i][x] = '.' if 23 <= x <= 24 else g[17 - i][x]
    for y in range(0, 18):
        g[y][20] = 'R'
        g[y][27] = 'R'
    return g


def main():
    write_png('tick_0_empty.png', grid(BOX))
    write_png('tick_1_grey.png', grey_ticked())
    write_png('tick_2_ticked.png', grid(TICKED))

    write_png('url_0_page.png', grid(PAGE))
    write_png('url_1_page_pencil.png', page_with_pencil())
    write_png('url_2_page_cross.png', page_with_cross())
    write_png('url_3_floppy.png', grid(FLOPPY))
    write_png('url_4_green_tick.png', green_tick())
    write_png('url_5_list.png', grid(LIST))
    write_png('url_6_globe.png', globe())
    write_png('url_7_page_question.png', grid(QUESTION))

    write_png('topic_0_plus.png', green_plus())
    write_png('topic_1_plus_folder.png', green_plus_with_folder())
    write_png('topic_2_minus.png', red_minus())
    write_png('topic_3_opened.png', opened_branches())
    write_png('topic_4_closed.png', closed_branches())

    write_png('application.png', rows(application_icon()))


if __name__ == '__main__':
    main()
