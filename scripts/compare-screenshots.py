#!/usr/bin/env python3
"""Compares two folders of screenshots pixel for pixel.

Usage: compare-screenshots.py BEFORE_DIR AFTER_DIR

Every PNG in BEFORE_DIR is decoded (8-bit grey, RGB or RGBA, not
interlaced: what the test harness writes) and compared with the file of the
same name in AFTER_DIR. Prints one line per file and exits 1 when any file
is missing or differs, naming the first differing pixel and how many differ.
A change that must keep every pixel (colours moved into the palette, say)
is checked by shooting the windows before and after it.
"""

import pathlib
import struct
import sys
import zlib


def decode(path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"{path}: unsupported PNG (depth {depth}, colour {colour})")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1 : at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prev[i]
            corner = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def compare(before, after):
    wb, hb, cb, rb = decode(before)
    wa, ha, ca, ra = decode(after)
    if (wb, hb, cb) != (wa, ha, ca):
        return f"size {wb}x{hb}x{cb} became {wa}x{ha}x{ca}"
    first, count = None, 0
    for y, (lb, la) in enumerate(zip(rb, ra)):
        if lb == la:
            continue
        for x in range(wb):
            if lb[x * cb : (x + 1) * cb] != la[x * cb : (x + 1) * cb]:
                count += 1
                if first is None:
                    first = (x, y, tuple(lb[x * cb : (x + 1) * cb]), tuple(la[x * cb : (x + 1) * cb]))
    if count == 0:
        return None
    x, y, b, a = first
    return f"{count} pixels differ, first at ({x}, {y}): {b} became {a}"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    before, after = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    files = sorted(before.glob("*.png"))
    if not files:
        print(f"no PNG files in {before}", file=sys.stderr)
        return 2
    failed = 0
    for path in files:
        other = after / path.name
        if not other.exists():
            print(f"{path.name}: missing after")
            failed += 1
            continue
        difference = compare(path, other)
        print(f"{path.name}: {'identical' if difference is None else difference}")
        failed += difference is not None
    print(f"{len(files) - failed} of {len(files)} identical")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
