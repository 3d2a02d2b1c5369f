#!/usr/bin/env python3
"""Compares the 32-bit fault kid's reports with the 64-bit ones of the same kinds, for
scripts/test-i686.sh: i686-compare.py <64-bit dir> <32-bit dir> "<kinds>" "<kinds whose callers
must match>". Each dir holds <kind>.txt (the report), <kind>.txt.site (the fault's
"<file> <line>" as the kid wrote it) and <kind>.run ("<exit code> <seconds>"). Prints one line a
check, "ok <name>" or "FAIL <name> <why>", and "note ..." lines that only inform."""
import re
import sys


def read(path):
    try:
        with open(path, 'rb') as f:
            return f.read().decode('latin-1')
    except OSError:
        return ''


def header_field(report, name):
    m = re.search(r'(?m)^' + re.escape(name) + r' *: (.*?)\r?$', report)
    return m.group(1) if m else ''


def first_section(report):
    """The faulting thread's section: its name and its frame lines."""
    start = report.find('\r\n\r\n')
    if start < 0:
        return '', []
    rest = report[start + 4:]
    end = rest.find('\r\n\r\n')
    lines = (rest if end < 0 else rest[:end]).split('\r\n')
    return lines[0], [line for line in lines[1:] if line.strip()]


def frame_site(frame):
    """The "<file> <line>" a frame line names (as the tests' FrameSite), or ''."""
    file = ''
    for word in frame.split():
        if file and word.isdigit():
            return file + ' ' + word
        file = word if '.' in word and '.exe' not in word and '.dll' not in word else ''
    return ''


def frame_key(frame):
    """What a frame says that does not depend on the build: module, file:line and function."""
    words = frame.split()
    module = next((w for w in words if w.lower().endswith(('.exe', '.dll'))), '?')
    site = frame_site(frame)
    if site:
        # After the absolute line comes the relative one ("+N"), then the function.
        tail = frame.split(' ' + site.split(' ')[1] + ' ', 1)[1].strip()
        function = tail.split(None, 1)[1] if tail.startswith('+') and ' ' in tail else tail
    else:
        tail = frame.split(module, 1)[1].split() if module in frame else []
        function = ' '.join(w for w in tail if not re.fullmatch(r'[+-]?[0-9a-fA-F]+', w))
    # The compilers of the two targets clone different functions ("[clone .isra.0]").
    function = re.sub(r' \[clone [^]]*\]', '', function)
    # A signature names the pointer-sized integers as the target has them (a window
    # procedure's WPARAM and LPARAM), and i686 decorates a stdcall function with the size of
    # its arguments ("@16").
    function = re.sub(r'@\d+$', '', function.strip())
    function = function.replace('unsigned long long', 'unsigned int').replace('long long', 'long')
    return '%s %s %s' % (module, site.replace(' ', ':') if site else '-', function.strip())


# Frames of the 64-bit stack that no 32-bit stack can have, each with its reason: the callers
# are compared without them. Matched by module and function, whatever the line.
kNoFrameOnI686 = [
    ('faultKid.exe', 'mainCRTStartup',
     "the i686 run time's mainCRTStartup jumps to __tmainCRTStartup (a tail call): no frame of it "
     'exists, and __tmainCRTStartup returns to the thread start itself'),
    ('ntdll.dll', 'RtlUserThreadStart',
     "Wine's i386 RtlUserThreadStart jumps to a routine of ntdll that exports no name, which "
     'calls BaseThreadInitThunk through another such routine; the frame has no name to show '
     "(Wine's x86_64 RtlUserThreadStart calls BaseThreadInitThunk itself)"),
]


def without_missing_frames(keys):
    """The frame keys without those of kNoFrameOnI686."""
    def missing(key):
        module, _, function = key.split(' ', 2)
        return any(module == m and function == f for m, f, _ in kNoFrameOnI686)
    return [key for key in keys if not missing(key)]


def normalised(message):
    """Addresses differ between the builds; small numbers such as the null write's $10 do not."""
    return re.sub(r'\$[0-9a-fA-F]{5,}', '$*', message)


def main():
    ref_dir, lane_dir, kinds, exact = sys.argv[1], sys.argv[2], sys.argv[3].split(), set(sys.argv[4].split())
    matching = []
    for kind in kinds:
        ref = read('%s/%s.txt' % (ref_dir, kind))
        lane = read('%s/%s.txt' % (lane_dir, kind))
        ref_site = read('%s/%s.txt.site' % (ref_dir, kind)).strip()
        lane_site = read('%s/%s.txt.site' % (lane_dir, kind)).strip()
        ran = read('%s/%s.run' % (lane_dir, kind)).split()
        ref_ran = read('%s/%s.run' % (ref_dir, kind)).split()
        print('note %s 32-bit: exit %s after %s s; 64-bit: exit %s' % (
            kind, ran[0] if ran else '?', ran[1] if len(ran) > 1 else '?', ref_ran[0] if ref_ran else '?'))
        if not ref:
            print('FAIL %s:report the 64-bit reference left no report' % kind)
            continue
        if not lane:
            print('FAIL %s:report no 32-bit report' % kind)
            continue
        klass, ref_class = header_field(lane, 'exception class'), header_field(ref, 'exception class')
        msg, ref_msg = header_field(lane, 'exception message'), header_field(ref, 'exception message')
        if klass == ref_class and normalised(msg) == normalised(ref_msg) and msg:
            print('ok %s:message "%s: %s"' % (kind, klass, msg))
        else:
            print('FAIL %s:message 32-bit "%s: %s", 64-bit "%s: %s"' % (kind, klass, msg, ref_class, ref_msg))
        _, frames = first_section(lane)
        _, ref_frames = first_section(ref)
        # A code raised by a system routine has that routine first; the kid's frame is the first
        # of the kid's own module.
        top = next((f for f in frames if 'faultKid.exe' in f), '')
        ref_top = next((f for f in ref_frames if 'faultKid.exe' in f), '')
        if top and frame_key(top) == frame_key(ref_top) and frame_site(top) == lane_site == ref_site:
            print('ok %s:top-frame %s' % (kind, frame_key(top)))
        else:
            print('FAIL %s:top-frame 32-bit "%s" (site %s), 64-bit "%s" (site %s)' % (
                kind, frame_key(top) if top else 'none', lane_site or 'none',
                frame_key(ref_top) if ref_top else 'none', ref_site or 'none'))
        keys = without_missing_frames([frame_key(f) for f in frames[frames.index(top) + 1:]] if top else [])
        ref_keys = without_missing_frames(
            [frame_key(f) for f in ref_frames[ref_frames.index(ref_top) + 1:]] if ref_top else [])
        if keys == ref_keys:
            matching.append(kind)
            result = 'ok'
        else:
            at = next((i for i in range(max(len(keys), len(ref_keys)))
                       if i >= len(keys) or i >= len(ref_keys) or keys[i] != ref_keys[i]), 0)
            result = 'FAIL' if kind in exact else 'note'
            print('%s %s:callers differ from caller %d on: 32-bit %s; 64-bit %s' % (
                result, kind, at + 1, ' <- '.join(keys[at:]) or 'none', ' <- '.join(ref_keys[at:]) or 'none'))
            continue
        if kind in exact:
            print('ok %s:callers %d frames as the 64-bit report' % (kind, len(keys)))
    for module, function, why in kNoFrameOnI686:
        print('note callers compared without %s %s: %s' % (module, function, why))
    print('note callers-match-today: %s' % (' '.join(matching) or 'none'))
    print('note callers-differ-today: %s' % (' '.join(k for k in kinds if k not in matching) or 'none'))


if __name__ == '__main__':
    main()
