#!/usr/bin/env python3
"""Reads a screenshot (any format ImageMagick reads) and answers questions about its pixels.

pixels.py colour FILE X Y W H RRGGBB [TOLERANCE]  pixels in the box within TOLERANCE per channel
pixels.py menu FILE X Y W H                        "LIGHT DARK": shares of light background and
                                                   dark (text) pixels in the box, in per cent
"""
import shutil
import subprocess
import sys


def read_ppm(path):
    convert = shutil.which("convert-im6.q16", path="/usr/bin") or "/usr/bin/convert"
    data = subprocess.run([convert, path, "ppm:-"], check=True, capture_output=True).stdout
    # Header: P6, width, height, maximum, each separated by white space, then the pixels.
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        sys.exit("unexpected picture format")
    return int(fields[1]), int(fields[2]), data[at:]


def box(path, x, y, w, h):
    width, height, pixels = read_ppm(path)
    for row in range(max(y, 0), min(y + h, height)):
        for col in range(max(x, 0), min(x + w, width)):
            i = (row * width + col) * 3
            yield pixels[i], pixels[i + 1], pixels[i + 2]


def main(argv):
    what, path = argv[1], argv[2]
    x, y, w, h = (int(v) for v in argv[3:7])
    if what == "colour":
        want = bytes.fromhex(argv[7])
        tolerance = int(argv[8]) if len(argv) > 8 else 40
        print(sum(1 for p in box(path, x, y, w, h) if all(abs(a - b) <= tolerance for a, b in zip(p, want))))
    elif what == "menu":
        light = dark = total = 0
        for r, g, b in box(path, x, y, w, h):
            total += 1
            light += min(r, g, b) >= 200
            dark += max(r, g, b) <= 110
        print(100 * light // max(total, 1), 100 * dark // max(total, 1))
    else:
        sys.exit("unknown question " + what)


if __name__ == "__main__":
    main(sys.argv)
