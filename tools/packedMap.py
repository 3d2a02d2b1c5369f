#!/usr/bin/env python3
"""Packed debug maps for the programs.

make:    packedMap.py make --image first.exe --objdump OBJDUMP --nm NM --writer packedMapWriter
                          --out Program.zet --rc Program.zet.rc [--items items.txt]
         Reads the line table (objdump --dwarf=decodedline), the symbols (nm -C -n) and the
         section table of the first link, makes one segment per run of lines of one source file,
         the demangled code publics and the lines, and has the writer pack them. The .rc file
         embeds the result as resource "ZET"/"EXCEPT" for the second link.
compare: packedMap.py compare --objdump OBJDUMP first.exe second.exe
         Fails unless code and read-only data of both links are byte-identical: the map made
         from the first link is only true for the second when they are.
"""
import argparse
import os
import re
import subprocess
import sys

SECTION_RE = re.compile(r'^\s*\d+\s+(\S+)\s+([0-9a-fA-F]+)\s+([0-9a-fA-F]+)\s+[0-9a-fA-F]+\s+([0-9a-fA-F]+)')


def run(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors='replace')
    if r.returncode != 0:
        sys.exit('packedMap: %s failed: %s' % (' '.join(args), r.stderr.strip()))
    return r.stdout


def sections(objdump, image):
    """name -> (vma, size, file offset)"""
    out = {}
    for line in run([objdump, '-h', image]).splitlines():
        m = SECTION_RE.match(line)
        if m:
            out[m.group(1)] = (int(m.group(3), 16), int(m.group(2), 16), int(m.group(4), 16))
    return out


def entry_point(objdump, image):
    for line in run([objdump, '-f', image]).splitlines():
        if line.startswith('start address'):
            return int(line.split()[-1], 16)
    return 0


def publics(nm, image, lo, hi):
    found = {}
    for line in run([nm, '-C', '-n', image]).splitlines():
        parts = line.split(' ', 2)
        if len(parts) < 3 or parts[1] not in 'TtWw':
            continue
        try:
            addr = int(parts[0], 16)
        except ValueError:
            continue
        name = parts[2].strip()
        if not (lo <= addr < hi) or not name or name.startswith('.'):
            continue
        # Several names on one address: the first one (nm sorts stably) stays.
        found.setdefault(addr, name)
    return sorted(found.items())


def line_rows(objdump, image):
    """(address, file, line or None for an end of sequence) in table order."""
    rows = []
    proc = subprocess.Popen([objdump, '--dwarf=decodedline', image], stdout=subprocess.PIPE, text=True,
                            errors='replace')
    for line in proc.stdout:
        parts = line.split()
        if len(parts) < 3 or not parts[2].startswith('0x'):
            continue
        try:
            addr = int(parts[2], 16)
        except ValueError:
            continue
        if parts[1] == '-':
            rows.append((addr, parts[0], None))
        elif parts[1].isdigit():
            rows.append((addr, parts[0], int(parts[1])))
    if proc.wait() != 0:
        sys.exit('packedMap: objdump cannot read the line table of %s' % image)
    return rows


def make_items(objdump, nm, image):
    secs = sections(objdump, image)
    if '.text' not in secs:
        sys.exit('packedMap: %s has no .text section' % image)
    base, size, _ = secs['.text']
    top = base + size
    items = ['code %x %x' % (base, top), 'entry %x' % entry_point(objdump, image)]

    rows = line_rows(objdump, image)
    lines = {}
    segments = []  # [start, end, unit]
    run_file, run_start, last = None, None, None
    for addr, name, number in rows:
        unit = os.path.basename(name)
        if number is None:  # end of a sequence closes the running segment
            if run_file is not None and addr > run_start:
                segments.append([run_start, addr, run_file])
            run_file = None
            continue
        if not (base <= addr < top):
            continue
        lines[addr] = number  # the last row for an address is the one that holds
        if run_file != unit:
            if run_file is not None and addr > run_start:
                segments.append([run_start, addr, run_file])
            run_file, run_start = unit, addr
    if run_file is not None and top > run_start:
        segments.append([run_start, top, run_file])
    segments.sort()
    # Neighbouring runs of one file become one segment.
    merged = []
    for s in segments:
        if merged and merged[-1][2] == s[2] and s[0] <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], s[1])
        elif merged and s[0] < merged[-1][1]:
            s[0] = merged[-1][1]
            if s[0] < s[1]:
                merged.append(s)
        else:
            merged.append(s)
    for start, end, unit in merged:
        items.append('seg %x %x %s' % (start, end - start, unit))
    for addr, name in publics(nm, image, base, top):
        items.append('pub %x %s' % (addr, name))
    for addr in sorted(lines):
        items.append('line %d %x' % (lines[addr], addr))
    return items, len(lines)


def cmd_make(a):
    items, count = make_items(a.objdump, a.nm, a.image)
    if count == 0:
        sys.exit('packedMap: %s has no line information (build with -g1)' % a.image)
    items_file = a.items or a.out + '.items'
    with open(items_file, 'w', encoding='utf-8') as f:
        f.write('\n'.join(items) + '\n')
    r = subprocess.run([a.writer, items_file, a.out])
    if r.returncode != 0:
        sys.exit(r.returncode)
    if a.rc:
        path = os.path.abspath(a.out).replace('\\', '/')
        with open(a.rc, 'w', encoding='utf-8') as f:
            f.write('EXCEPT ZET "%s"\n' % path)


def section_bytes(image, secs, name):
    vma, size, off = secs[name]
    with open(image, 'rb') as f:
        f.seek(off)
        return f.read(size)


def cmd_compare(a):
    first, second = sections(a.objdump, a.first), sections(a.objdump, a.second)
    for name in ('.text', '.rdata'):
        if name not in first and name not in second:
            continue
        if name not in first or name not in second or first[name][:2] != second[name][:2] or \
                section_bytes(a.first, first, name) != section_bytes(a.second, second, name):
            sys.exit('packedMap: %s of %s differs from the first link %s: the packed map would not fit'
                     % (name, a.second, a.first))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest='cmd', required=True)
    m = sub.add_parser('make')
    m.add_argument('--image', required=True)
    m.add_argument('--objdump', required=True)
    m.add_argument('--nm', required=True)
    m.add_argument('--writer', required=True)
    m.add_argument('--out', required=True)
    m.add_argument('--rc')
    m.add_argument('--items')
    c = sub.add_parser('compare')
    c.add_argument('--objdump', required=True)
    c.add_argument('first')
    c.add_argument('second')
    a = p.parse_args()
    cmd_make(a) if a.cmd == 'make' else cmd_compare(a)


if __name__ == '__main__':
    main()
