#!/usr/bin/env python3
"""Reads every EDID of a folder with Debian's edid-decode and writes, per EDID, the bytes
(<name>.bin) and the facts that edid-decode prints (<name>.txt, one "key=value" a line) into an
output folder, where edidDecodeTest compares them with what ParseEdid makes of the same bytes.

Only the base block and block 1 are read, and block 1 only when it is a CTA-861 extension of
revision 3: those are the blocks our parser reads.

    edidDecodeFacts.py <edid folder> <output folder>
"""
import os
import re
import shutil
import subprocess
import sys

FORMATS_3D = [
    ("frame-packing", "fp"), ("frame packing", "fp"),
    ("field alternative", "fa"), ("line alternative", "la"),
    ("side-by-side (full)", "sbsfull"), ("side-by-side, full", "sbsfull"),
    ("l + depth + graphics + graphics-depth", "ldg"), ("l + depth", "ld"),
    ("top-and-bottom", "tb"),
    ("side-by-side (half", "sbshalf"), ("side-by-side, horizontal", "sbshalf"), ("side-by-side, half", "sbshalf"),
]


def format_3d(text):
    t = text.lower()
    for name, key in FORMATS_3D:
        if name in t:
            return key
    return None


def blocks(text):
    """The output split into (title, lines) per block."""
    result = []
    for part in re.split(r"^(?=Block \d+, )", text, flags=re.M):
        if part.startswith("Block "):
            lines = part.splitlines()
            result.append((lines[0], lines[1:]))
    return result


def sub_blocks(lines):
    """Data blocks of a CTA extension: (title, lines) for every line indented by two blanks."""
    result = []
    for line in lines:
        if re.match(r"^  \S", line):
            result.append((line.strip(), []))
        elif result:
            result[-1][1].append(line)
    return result


def vic_numbers(lines):
    return [int(m.group(1)) for line in lines for m in [re.match(r"^\s+VIC\s+(\d+):", line)] if m]


def facts_of(text):
    facts = {}
    parts = blocks(text)
    base = parts[0][1]
    for line in base:
        s = line.strip()
        if m := re.match(r"EDID Structure Version & Revision: (\d+)\.(\d+)", s):
            facts["version"] = "%s.%s" % m.groups()
        elif m := re.match(r"Manufacturer: (\S+)", s):
            facts["vendor"] = m.group(1)
        elif m := re.match(r"Model: (\d+)", s):
            facts["product"] = m.group(1)
        elif m := re.match(r"Serial Number: (\d+)", s):
            facts["serialnum"] = m.group(1)
        elif m := re.match(r"Display Product Serial Number: '(.*)'", s):
            facts["serialtext"] = m.group(1)
        elif m := re.match(r"Display Product Name: '(.*)'", s):
            facts["name"] = m.group(1)
        elif m := re.match(r"Made in: week (\d+) of (\d+)", s):
            facts["made"] = "%s, week %s" % (m.group(2), m.group(1))
        elif m := re.match(r"Made in: (\d+)", s):
            facts["made"] = m.group(1)
        elif m := re.match(r"Model year: (\d+)", s):
            facts["modelyear"] = m.group(1)
        elif m := re.match(r"Monitor ranges \(.*\): (\d+)-(\d+) Hz V, (\d+)-(\d+) kHz H, max dotclock (\d+) MHz", s):
            facts["maxvert"], facts["maxhorz"], facts["dotclock"] = m.group(2), m.group(4), m.group(5)
    if len(parts) < 2 or "CTA-861 Extension Block" not in parts[1][0]:
        facts["cta"] = "0"
        return facts
    cta = parts[1][1]
    if not any(re.match(r"^  Revision: 3$", line) for line in cta):
        facts["cta"] = "0"
        return facts
    facts["cta"] = "1"
    vics, native, y420, hdr, colorimetry, dc, dc420 = [], [], [], [], [], [], []
    lists3d = {}
    for title, lines in sub_blocks(cta):
        if title == "Video Data Block:":
            vics += vic_numbers(lines)
            native += [int(m.group(1)) for l in lines for m in [re.match(r"^\s+VIC\s+(\d+):.*\(native\)", l)] if m]
        elif title.startswith("Vendor-Specific Data Block (HDMI), OUI 00-0C-03"):
            hdmi_vics, mask_formats, mask_vics, section = [], [], [], None
            for l in lines:
                s = l.strip()
                if m := re.match(r"DC_(\d+)bit", s):
                    dc.append(m.group(1))
                elif m := re.match(r"Maximum TMDS clock: (\d+) MHz", s):
                    facts["tmds"] = m.group(1)
                elif s == "3D present":
                    facts["3d"] = "1"
                elif s == "All advertised VICs are 3D-capable":
                    facts["3dall"] = "1"
                elif s.startswith("HDMI VICs:"):
                    section = "hdmi"
                elif s.startswith("3D: "):
                    mask_formats.append(format_3d(s[4:]))
                elif s.startswith("3D VIC indices that support these capabilities"):
                    section = "mask"
                elif s.startswith("3D VIC indices with specific capabilities"):
                    section = "specific"
                elif m := re.match(r"HDMI VIC (\d+):", s):
                    hdmi_vics.append(int(m.group(1)))
                elif m := re.match(r"VIC\s+(\d+):.*", s):
                    vic = int(m.group(1))
                    if section == "mask":
                        mask_vics.append(vic)
                    elif section == "specific":
                        key = format_3d(s[s.rfind("("):])
                        if key:
                            lists3d.setdefault(key, []).append(vic)
            facts["hdmivics"] = ",".join(map(str, hdmi_vics))
            facts["3dformats"] = ",".join(f for f in mask_formats if f)
            for f in mask_formats:
                if f:
                    lists3d.setdefault(f, []).extend(mask_vics)
        elif title.startswith("Vendor-Specific Data Block (HDMI Forum)"):
            for l in lines:
                s = l.strip()
                if m := re.match(r"Maximum TMDS Character Rate: (\d+) MHz", s):
                    facts["tmdsrate"] = m.group(1)
                elif m := re.match(r"Supports (\d+)-bits/component Deep Color 4:2:0", s):
                    dc420.append(m.group(1))
        elif title.startswith("YCbCr 4:2:0 Video Data Block") or title.startswith("YCbCr 4:2:0 Capability Map"):
            y420 += vic_numbers(lines)
        elif title == "Video Capability Data Block:":
            for l in lines:
                if "RGB quantization: Selectable" in l:
                    facts["rgbsel"] = "1"
                if "YCbCr quantization: Selectable" in l:
                    facts["yccsel"] = "1"
        elif title == "Colorimetry Data Block:":
            colorimetry += [l.strip() for l in lines]
        elif title == "HDR Static Metadata Data Block:":
            for l in lines:
                s = l.strip()
                if s == "Traditional gamma - HDR luminance range":
                    hdr.append("gamma")
                elif s == "SMPTE ST2084":
                    hdr.append("pq")
                elif s == "Hybrid Log-Gamma":
                    hdr.append("hlg")
                elif m := re.match(r"Desired content max luminance: \d+ \(([\d.]+) cd", s):
                    facts["maxlum"] = m.group(1)
                elif m := re.match(r"Desired content max frame-average luminance: \d+ \(([\d.]+) cd", s):
                    facts["avglum"] = m.group(1)
                elif m := re.match(r"Desired content min luminance: \d+ \(([\d.]+) cd", s):
                    facts["minlum"] = m.group(1)
        elif title.startswith("HDR Dynamic Metadata Data Block"):
            facts["dynamic"] = "1"
        elif title.startswith("Video Format Preference Data Block"):
            pref = vic_numbers(lines)
            if pref:
                facts["preferred"] = str(pref[0])
    facts["vics"] = ",".join(map(str, vics))
    facts["native"] = ",".join(map(str, native))
    facts["y420"] = ",".join(map(str, y420))
    facts["dc"] = ",".join(dc)
    facts["dc420"] = ",".join(dc420)
    facts["hdr"] = ",".join(hdr)
    facts["colorimetry"] = ",".join(colorimetry)
    for key, vic_list in lists3d.items():
        facts["3d_" + key] = ",".join(map(str, vic_list))
    # How the block names each of its VICs' modes, as "1920x1080i50" (rate rounded to whole Hz).
    for line in cta:
        if m := re.match(r"^\s+VIC\s+(\d+):\s+(\d+)x(\d+)(i?)\s+([\d.]+) Hz", line):
            vic, w, h, i, rate = m.groups()
            facts.setdefault("mode" + vic, "%sx%s%s%d" % (w, h, i or "p", round(float(rate))))
    return facts


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    count = 0
    for name in sorted(os.listdir(src)):
        path = os.path.join(src, name)
        if name.endswith(".md") or not os.path.isfile(path):
            continue
        text = subprocess.run(["edid-decode", "-s", path], capture_output=True, text=True).stdout
        shutil.copyfile(path, os.path.join(out, name + ".bin"))
        with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8", newline="\n") as f:
            for key, value in facts_of(text).items():
                f.write("%s=%s\n" % (key, value))
        count += 1
    print("%d EDIDs read by edid-decode" % count)
    return 0 if count else 1


if __name__ == "__main__":
    sys.exit(main())
