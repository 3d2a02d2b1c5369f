#!/usr/bin/env python3
"""Independent check of the crash library's PNG and BMP files.

  pngPy.py <dir>  every <name>.png passes pngcheck and decodes with PIL to exactly the palette
                  indices in <name>.idx; every <name>.bmp decodes with PIL.
"""
import glob
import os
import subprocess
import sys

from PIL import Image


def main(folder):
    pngs = sorted(glob.glob(os.path.join(folder, "*.png")))
    if not pngs:
        print("no PNG files in", folder)
        return 1
    failed = 0
    for png in pngs:
        name = os.path.splitext(png)[0]
        check = subprocess.run(["pngcheck", "-q", png], capture_output=True, text=True)
        if check.returncode != 0:
            print("pngcheck:", png, check.stdout, check.stderr)
            failed += 1
            continue
        with Image.open(png) as im:
            if im.mode != "P":
                print(png, "is not indexed:", im.mode)
                failed += 1
                continue
            got = bytes(im.getdata())
        with open(name + ".idx", "rb") as f:
            want = f.read()
        if got != want:
            print(png, "decodes to other indices")
            failed += 1
        with Image.open(name + ".bmp") as bmp:
            bmp.load()
            if bmp.size != im.size:
                print(name + ".bmp", "has size", bmp.size, "not", im.size)
                failed += 1
    print("%d passed, %d failed" % (len(pngs) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
