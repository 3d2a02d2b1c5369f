#!/usr/bin/env python3
"""Independent reader and writer for the packed string and ZIP tests.

  zipPy.py inputs <dir>  writes packed strings made by this side's zlib into <dir>/in
  zipPy.py check <dir>   reads what zetZipTest wrote into <dir>/out with zlib and zipfile
"""
import os
import random
import shutil
import struct
import sys
import time
import zipfile
import zlib


def pack(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, high=0):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    stream = c.compress(data) + c.flush()
    return struct.pack("<III", len(data), high, zlib.crc32(data)) + stream


def write_inputs(root):
    folder = os.path.join(root, "in")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    rnd = random.Random(7)
    text = b"".join(b"line %d of a report: value=%d\r\n" % (i, rnd.randrange(1000)) for i in range(20000))
    noise = bytes(rnd.randrange(256) for _ in range(50000))
    cases = {
        "text": (text, {}),
        "stored": (noise, {"level": 0}),
        "best": (text, {"level": 9}),
        "fixed": (text[:30000], {"strategy": zlib.Z_FIXED}),
        # Level 9 on zeros comes close to the format's highest ratio.
        "zeros": (bytes(3 << 20), {"level": 9}),
        # Readers take the low half of the length; the high half may hold anything.
        "highlen": (text[:5000], {"high": 0xFFFFFFFF}),
        "onebyte": (b"Z", {}),
    }
    for name, (data, args) in cases.items():
        with open(os.path.join(folder, name + ".raw"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, name + ".packed"), "wb") as f:
            f.write(pack(data, **args))


failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


def check_packed(folder):
    names = sorted(n[:-7] for n in os.listdir(folder) if n.endswith(".packed"))
    expect(len(names) >= 4, "packed outputs missing: %r" % names)
    for name in names:
        with open(os.path.join(folder, name + ".packed"), "rb") as f:
            packed = f.read()
        with open(os.path.join(folder, name + ".raw"), "rb") as f:
            raw = f.read()
        length, crc = struct.unpack_from("<qI", packed)
        expect(length == len(raw), "%s: stored length %d, data %d" % (name, length, len(raw)))
        expect(crc == zlib.crc32(raw), "%s: stored CRC %08X" % (name, crc))
        d = zlib.decompressobj(-15)
        try:
            out = d.decompress(packed[12:]) + d.flush()
        except zlib.error as e:
            failures.append("%s: not a raw deflate stream: %s" % (name, e))
            continue
        expect(d.eof and not d.unused_data, "%s: stream does not end where the data ends" % name)
        expect(out == raw, "%s: inflates to other data" % name)
        # The fixed parameters: the fast strategy of level 2, 32 KB window, memory level 8.
        c = zlib.compressobj(2, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)
        expect(c.compress(raw) + c.flush() == packed[12:], "%s: deflate parameters differ" % name)


def check_archive(folder):
    path = os.path.join(folder, "archive.zip")
    with open(os.path.join(folder, "archive.expect"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    with open(path, "rb") as f:
        blob = f.read()
    with zipfile.ZipFile(path) as z:
        expect(z.testzip() is None, "archive: a member fails its CRC")
        infos = z.infolist()
        expect([i.filename for i in infos] == [r[0] for r in rows],
               "archive names %r, expected %r" % ([i.filename for i in infos], [r[0] for r in rows]))
        for info, (name, src, readonly, mtime) in zip(infos, rows):
            with open(os.path.join(folder, src), "rb") as f:
                expect(z.read(info) == f.read(), "%s: contents differ" % name)
            expect(info.compress_type == zipfile.ZIP_DEFLATED, "%s: not deflated" % name)
            expect(info.flag_bits == 0x800, "%s: flags %04X" % (name, info.flag_bits))
            expect(info.create_version == 20 and info.extract_version == 20, "%s: versions" % name)
            expect(info.create_system == 0, "%s: made on system %d" % (name, info.create_system))
            expect((info.external_attr & 1) == int(readonly), "%s: read-only attribute" % name)
            expect(info.external_attr & 0x10 == 0, "%s: marked as folder" % name)
            expect(info.extra == b"" and info.comment == b"", "%s: extra field or comment" % name)
            if mtime != "-":
                t = time.localtime(int(mtime))
                want = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec // 2 * 2)
                expect(info.date_time == want, "%s: time %r, expected %r" % (name, info.date_time, want))
            sig, ver, flags, method, _, _, crc, csize, usize, nlen, xlen = struct.unpack_from(
                "<IHHHHHIIIHH", blob, info.header_offset)
            expect(sig == 0x04034B50 and ver == 20 and flags == 0x800 and method == 8 and xlen == 0,
                   "%s: local header" % name)
            expect((crc, csize, usize) == (info.CRC, info.compress_size, info.file_size),
                   "%s: local and central headers disagree" % name)
    # Exactly one end record, without comment, closing the file; no ZIP64 records.
    expect(blob.count(b"PK\x05\x06") == 1 and blob[-22:-18] == b"PK\x05\x06", "archive: end record")
    expect(b"PK\x06\x06" not in blob and b"PK\x06\x07" not in blob, "archive: ZIP64 records")
    entries, total, dsize, doff, clen = struct.unpack_from("<HHIIH", blob, len(blob) - 14)
    expect(entries == total == len(rows) and clen == 0, "archive: end record counts")
    expect(doff + dsize == len(blob) - 22, "archive: directory does not end at the end record")
    expect(dsize == sum(46 + len(r[0].encode("utf-8")) for r in rows), "archive: directory size")


def main():
    mode, root = sys.argv[1], sys.argv[2]
    if mode == "inputs":
        write_inputs(root)
        return 0
    out = os.path.join(root, "out")
    check_packed(out)
    check_archive(out)
    for f in failures:
        print("FAIL", f)
    print("%s: %d failures" % (out, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
