#!/usr/bin/env python3
"""Writes renderer 3DLUT files for the check, independently of the program's writer.

  lut3dPy.py <dir>   writes the files and <dir>/manifest.txt: "file hdr message" per line, where
                     message is the key of the check's answer (ok, notvalid, bitdepths, input,
                     inout) for that file checked for HDR (1) or SDR (0) use.
"""
import os
import struct
import sys

SDR = b"Input_Primaries 0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329"


def lut(text, bits=(8, 8, 8), out_bits=16, text_offset=96, text_size=None, magic=b"3DLT", table=96):
    if text_size is None:
        text_size = len(text) + 1
    head = magic + struct.pack("<I", 1) + b"Theatrix".ljust(32, b"\0") + bytes(8)
    head += struct.pack("<IIII", bits[0], bits[1], bits[2], 0)
    head += struct.pack("<IIIIIIII", out_bits, 0, text_offset, text_size, 1024, 0, 0x6000000, 0x6000000)
    assert len(head) == 96
    return head + text + b"\0" + bytes(table)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pq = SDR + b"\nInput_Transfer_Function PQ\nOutput_Transfer_Function PQ"
    files = [
        ("sdr", lut(SDR), [(0, "ok"), (1, "inout")]),
        ("hdr", lut(pq), [(1, "ok"), (0, "inout")]),
        ("bits7", lut(SDR, (7, 7, 7)), [(0, "ok")]),
        ("bits6", lut(SDR, (6, 6, 6)), [(0, "ok")]),
        ("bits887", lut(SDR, (8, 8, 7)), [(0, "bitdepths")]),
        ("bits5", lut(SDR, (5, 5, 5)), [(0, "bitdepths")]),
        ("out8", lut(SDR, out_bits=8), [(0, "bitdepths")]),
        ("noprimaries", lut(b"Output_Primaries 1 2 3 4 5 6 7 8"), [(0, "input")]),
        ("ycbcr", lut(SDR + b"\nInput_Format yCbCr"), [(0, "input")]),
        ("rgbpc", lut(SDR + b"\nRGB_PC"), [(0, "input")]),
        ("magic", lut(SDR, magic=b"3DLX"), [(0, "notvalid")]),
        ("short", lut(SDR)[:95], [(0, "notvalid")]),
        ("empty", b"", [(0, "notvalid")]),
        ("hugetext", lut(SDR, text_size=0x7FFFFFFF), [(0, "notvalid")]),
        ("over1mib", lut(SDR, text_size=(1 << 20) + 1, table=(1 << 20) + 16), [(0, "notvalid")]),
        ("pastend", lut(SDR, text_offset=0xFFFFFF00), [(0, "notvalid")]),
        ("exact", lut(SDR, table=0, text_size=len(SDR) + 1), [(0, "ok")]),
    ]
    with open(os.path.join(out, "manifest.txt"), "w") as manifest:
        for name, data, checks in files:
            with open(os.path.join(out, name + ".3dlut"), "wb") as f:
                f.write(data)
            for hdr, message in checks:
                manifest.write("%s.3dlut %d %s\n" % (name, hdr, message))
    return 0


if __name__ == "__main__":
    sys.exit(main())
