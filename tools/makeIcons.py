#!/usr/bin/env python3
"""Turns the tray program's PNG artwork into .ico files and a resource script.

The pictures come from Debian's tango-icon-theme (menu and program icons) and
famfamfam-flag-png (the "FLAG.xx" icons); only the check mark is drawn here, because
neither package has one at 16x16.

    makeIcons.py --out DIR --rc FILE [--sheet FILE.png]
    makeIcons.py --program patternix --out DIR --rc FILE
    makeIcons.py --program faultline --out DIR --rc FILE

--program patternix writes only Patternix's program icon (MAINICON).
--program faultline writes the crash dialog's button pictures: bitmap resources "fli<name>",
a 40-byte header and straight-alpha BGRA pixels, 16x16 ("big": 32x32), and the 32x32 pictures
of the progress alerts ("FLISEND32" while sending, "FLIPLWAIT" while the user waits).

--sheet writes all icons side by side, four times enlarged, to check them by eye.
"""
import argparse
import os
import struct
import sys
import zlib

TANGO = "/usr/share/icons/Tango"
FLAGS = "/usr/share/flags/countries/16x11"

# Resource name -> Tango pictures (one per size in the .ico).
MENU_ICONS = {
    "MAINICON": ["16x16/devices/video-display.png", "32x32/devices/video-display.png"],
    "SETTINGS2": ["16x16/categories/preferences-system.png"],
    "NETPC": ["16x16/devices/computer.png"],
    "NETPC2": ["16x16/places/network-workgroup.png"],
    "PLAYPAUSE": ["16x16/actions/media-playback-start.png"],
    "STOP": ["16x16/actions/media-playback-stop.png"],
    "SEEK": ["16x16/actions/go-jump.png"],
    "SEEK0": ["16x16/actions/go-first.png"],
    "SEEKFB": ["16x16/actions/media-skip-backward.png"],
    "SEEKB": ["16x16/actions/media-seek-backward.png"],
    "SEEKF": ["16x16/actions/media-seek-forward.png"],
    "SEEKFF": ["16x16/actions/media-skip-forward.png"],
    "EXIT": ["16x16/actions/system-log-out.png"],
    "VIDEOTRACK": ["16x16/mimetypes/video-x-generic.png"],
    "AUDIOTRACK": ["16x16/mimetypes/audio-x-generic.png"],
    "SUBTITLES": ["16x16/mimetypes/text-x-generic.png"],
    "CHAPTERS": ["16x16/actions/format-indent-more.png"],
}

# Patternix carries only its program icon.
PATTERNIX_ICONS = {
    "MAINICON": ["16x16/apps/preferences-desktop-theme.png", "32x32/apps/preferences-desktop-theme.png"],
}

# The crash dialog's pictures.
FAULTLINE_PICTURES = {
    "fliSend": "16x16/actions/mail-forward.png",
    "fliSave": "16x16/actions/document-save.png",
    "fliPrint": "16x16/actions/document-print.png",
    "fliShow": "16x16/actions/edit-find.png",
    "fliContinue": "16x16/actions/media-playback-start.png",
    "fliRestart": "16x16/actions/view-refresh.png",
    "fliClose": "16x16/actions/system-log-out.png",
    "fliCantContinue": "16x16/status/dialog-error.png",
    "fliBig": "32x32/status/dialog-error.png",
    "FLISEND32": "32x32/actions/mail-forward.png",
    "FLIPLWAIT": "32x32/status/image-loading.png",
}

# Flag codes of the track languages whose picture has another file name.
FLAG_ALIASES = {"UK": "gb", "WA": "wales"}


def read_png(path):
    """Decodes a non-interlaced PNG into (width, height, RGBA rows)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG")
    pos, idat, palette, trns = 8, b"", None, None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
    if interlace:
        raise ValueError(path + ": interlaced")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    bpp = max(1, bits // 8)
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        filt = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if filt == 1:
                line[i] = (line[i] + a) & 255
            elif filt == 2:
                line[i] = (line[i] + b) & 255
            elif filt == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif filt == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        px = []
        for x in range(width):
            if depth < 8:
                v = (line[x * depth // 8] >> (8 - depth - (x * depth) % 8)) & ((1 << depth) - 1)
                vals = [v]
            else:
                step = depth // 8
                vals = [line[(x * channels + k) * step] for k in range(channels)]
            if ctype == 3:
                r, g, b = palette[vals[0]]
                alpha = trns[vals[0]] if trns and vals[0] < len(trns) else 255
                px.append((r, g, b, alpha))
            elif ctype == 2:
                px.append((vals[0], vals[1], vals[2], 255))
            elif ctype == 6:
                px.append(tuple(vals))
            elif ctype == 0:
                px.append((vals[0] * 255 // ((1 << depth) - 1),) * 3 + (255,))
            else:
                px.append((vals[0], vals[0], vals[0], vals[1]))
        rows.append(px)
    return width, height, rows


def pad_square(width, height, rows, size):
    """Centres a picture on a transparent size x size square."""
    top, left = (size - height) // 2, (size - width) // 2
    out = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for y in range(height):
        for x in range(width):
            out[top + y][left + x] = rows[y][x]
    return out


def check_mark():
    """A green check mark: two thick strokes with soft edges."""
    size, out = 16, []
    for y in range(size):
        row = []
        for x in range(size):
            cx, cy = x + 0.5, y + 0.5

            def dist(ax, ay, bx, by):
                vx, vy = bx - ax, by - ay
                t = max(0.0, min(1.0, ((cx - ax) * vx + (cy - ay) * vy) / (vx * vx + vy * vy)))
                return ((ax + t * vx - cx) ** 2 + (ay + t * vy - cy) ** 2) ** 0.5

            d = min(dist(2.5, 8.5, 6.0, 12.5), dist(6.0, 12.5, 13.5, 3.5))
            alpha = max(0.0, min(1.0, 2.0 - d))
            row.append((0x2E, 0x8B, 0x22, int(alpha * 255)))
        out.append(row)
    return out


def ico_bytes(images):
    """An .ico file of 32-bit BMP images with their AND masks."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for rows in images:
        size = len(rows)
        xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
        mask_stride = ((size + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(rows):
            line = bytearray(mask_stride)
            for x, (_, _, _, a) in enumerate(row):
                if a == 0:
                    line[x // 8] |= 0x80 >> (x % 8)
            mask += line
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        blob = header + xor + bytes(mask)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def load_square(path, size):
    w, h, rows = read_png(path)
    if w > size or h > size:
        raise ValueError(f"{path}: {w}x{h} does not fit {size}x{size}")
    return pad_square(w, h, rows, size)


def bmp_bytes(size, rows):
    """A 32-bit bottom-up BMP file; the resource compiler keeps all but the 14-byte file header."""
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + bytes(pixels)


def write_pictures(out, rc):
    lines = []
    for name, src in FAULTLINE_PICTURES.items():
        size = int(src.split("x")[0])
        rows = load_square(os.path.join(TANGO, src), size)
        file = os.path.join(out, name + ".bmp")
        with open(file, "wb") as f:
            f.write(bmp_bytes(size, rows))
        lines.append(f'{name} BITMAP "{file}"')
    with open(rc, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--rc", required=True)
    ap.add_argument("--sheet")
    ap.add_argument("--program", choices=["theatrix", "patternix", "faultline"], default="theatrix")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.program == "faultline":
        write_pictures(args.out, args.rc)
        return

    icons = {}
    for name, sources in (PATTERNIX_ICONS if args.program == "patternix" else MENU_ICONS).items():
        images = []
        for src in sources:
            size = int(src.split("x")[0])
            images.append(load_square(os.path.join(TANGO, src), size))
        icons[name] = images
    if args.program == "theatrix":
        icons["CHECKED"] = [check_mark()]
        codes = {f[:-4].upper(): f for f in os.listdir(FLAGS) if len(f) == 6 and f.endswith(".png")}
        for code, file in FLAG_ALIASES.items():
            codes.setdefault(code, file + ".png")
        for code, file in sorted(codes.items()):
            icons["FLAG." + code] = [load_square(os.path.join(FLAGS, file), 16)]

    # A name that is a word of the resource language must be quoted, and windres joins a
    # quoted name to the file name string before it: quoted names therefore come first.
    keywords = {"CHECKED"}
    lines = []
    for name, images in sorted(icons.items(), key=lambda item: item[0] not in keywords):
        file = name + ".ico"
        with open(os.path.join(args.out, file), "wb") as f:
            f.write(ico_bytes(images))
        shown = f'"{name}"' if name in keywords else name
        lines.append(f'{shown} ICON "{os.path.join(args.out, file)}"')
    with open(args.rc, "w") as f:
        f.write("\n".join(lines) + "\n")

    if args.sheet:
        per_row, scale, cell = 16, 4, 18
        names = list(icons)
        rows_n = (len(names) + per_row - 1) // per_row
        sheet = [[(255, 255, 255, 255)] * (per_row * cell * scale) for _ in range(rows_n * cell * scale)]
        for i, name in enumerate(names):
            img = icons[name][0]
            ox, oy = (i % per_row) * cell * scale, (i // per_row) * cell * scale
            for y in range(16 * scale):
                for x in range(16 * scale):
                    r, g, b, a = img[y // scale][x // scale]
                    bg = sheet[oy + y][ox + x]
                    sheet[oy + y][ox + x] = tuple((c * a + d * (255 - a)) // 255 for c, d in zip((r, g, b), bg[:3])) + (255,)
        write_png(args.sheet, sheet)
    return 0


if __name__ == "__main__":
    sys.exit(main())
