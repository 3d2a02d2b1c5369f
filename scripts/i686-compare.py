#!/usr/bin/env python3
"""Compares the 32-bit fault kid's reports with the 64-bit ones of the same kinds, for the i686
lane's judge (scripts/i686-lane.py). Each of the two dirs holds <kind>.txt (the report),
<kind>.txt.site (the fault's "<file> <line>" as the kid wrote it) and <kind>.run ("<exit code>
<seconds>" of the kid's last try). compare_kind prints one line a check, "ok <kind>:<check> ..."
or "FAIL <kind>:<check> <why>", and "note ..." lines that only inform. Every kind gets the
verdicts of verdicts(kind) (or one of "report" when a report is missing): the judge counts
them, so a kind that this script never reached fails there."""
import re

# The checks of every kind (see verdicts); a missing report's "report" stands for all but the
# exit code.
kVerdicts = ('exit', 'message', 'top-frame', 'levels', 'callers')

# Exit statuses of a process that a Unix signal ended (SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV):
# a Windows program's faults end it with a Windows exit code, never by a signal.
kSignalDeaths = {'132': 'SIGILL', '134': 'SIGABRT', '135': 'SIGBUS', '136': 'SIGFPE', '139': 'SIGSEGV'}


def read(path):
    try:
        with open(path, 'rb') as f:
            return f.read().decode('latin-1')
    except OSError:
        return ''


def header_field(report, name):
    m = re.search(r'(?m)^' + re.escape(name) + r' *: (.*?)\r?$', report)
    return m.group(1) if m else ''


def sections(report):
    """The sections after the header: (name, lines without blank ones) each."""
    out = []
    for block in report.replace('\r\n', '\n').split('\n\n')[1:]:
        lines = block.split('\n')
        if lines and lines[0].strip():
            out.append((lines[0], [line for line in lines[1:] if line.strip()]))
    return out


# A thread's section name: its name and id ("main thread ($1a4)"; an unnamed one "thread $1a4"),
# then for an inner exception level its number, then the thread's state ("<suspended>" ...).
kLevelName = re.compile(r'^(.*?) \(?\$[0-9a-fA-F]+\)?(?:, inner exception level (\d+))?(.*):$')


def thread_levels(report):
    """The faulting thread's sections, its own and those of its inner exception levels in order:
    (name without the thread id, lines) each."""
    found = sections(report)
    if not found:
        return []
    first = kLevelName.match(found[0][0])
    if not first:
        return [(found[0][0], found[0][1])]
    levels = [(first.group(1) + first.group(3), found[0][1])]
    for name, lines in found[1:]:
        m = kLevelName.match(name)
        if not m or m.group(1) != first.group(1) or m.group(2) != str(len(levels)):
            break
        levels.append(('%s, inner exception level %s%s' % (m.group(1), m.group(2), m.group(3)), lines))
    return levels


def reports_of(text):
    """The reports of a report file in the order they were saved: each starts with its
    "date/time" line."""
    text = text.replace('\r\n', '\n')
    starts = [m.start() for m in re.finditer(r'(?m)^date/time *:', text)]
    if not starts:
        return [text] if text.strip() else []
    return [text[a:b] for a, b in zip(starts, starts[1:] + [len(text)])]


def report_line(report):
    """A report's exception as its header says it, with its count when it counts more than one."""
    count = header_field(report, 'count')
    return '"%s: %s"%s' % (header_field(report, 'exception class'), normalised(header_field(report, 'exception message')),
                           ' count %s' % count if count else '')


def report_prefix(n, total):
    return 'report %d: ' % (n + 1) if total > 1 else ''


# The system's routine that hands a processor fault or a raised exception to the handlers: a
# thread whose frames show it holds a fault of its own.
kDispatcher = 'KiUserExceptionDispatcher'


def faulting_sections(report):
    """The faulting thread's levels, then every other thread section whose frames show the system's
    dispatch of an exception (a thread whose fault waits for its own report): (name without the
    thread id, lines) each, in the report's order. Such a section's lines start at the dispatch:
    above it the thread waits for its report, and where in that wait the report found it is the
    scheduler's, not the walk's."""
    levels = thread_levels(report)
    out = list(levels)
    for name, lines in sections(report)[len(levels):]:
        m = kLevelName.match(name)
        at = next((i for i, l in enumerate(lines) if is_frame(l) and kDispatcher in l), None)
        if m and at is not None:
            out.append((m.group(1) + m.group(3), lines[at:]))
    return out


def frame_site(frame):
    """The "<file> <line>" a frame line names (as the tests' FrameSite), or ''."""
    file = ''
    for word in frame.split():
        if file and word.isdigit():
            return file + ' ' + word
        file = word if '.' in word and '.exe' not in word and '.dll' not in word else ''
    return ''


def frame_function(frame, module, site):
    """The function a frame line names after its file:line (or after its module), '' when none."""
    if site:
        # After the absolute line comes the relative one ("+N"), then the function.
        tail = frame.split(' ' + site.split(' ')[1] + ' ', 1)
        tail = tail[1].strip() if len(tail) > 1 else ''
        if tail.startswith('+'):
            return tail.split(None, 1)[1] if ' ' in tail else ''
        return tail
    words = frame.split(module, 1)[1].split() if module in frame else []
    return ' '.join(w for w in words if not re.fullmatch(r'[+-]?[0-9a-fA-F]+', w))


def frame_relative_line(frame, site):
    """The relative line ("+N") a frame line shows after its file:line, '' when none."""
    if not site:
        return ''
    tail = frame.split(' ' + site.split(' ')[1] + ' ', 1)
    word = tail[1].split(None, 1)[0] if len(tail) > 1 and tail[1].strip() else ''
    return word if re.fullmatch(r'\+\d+', word) else ''


def frame_key(frame):
    """What a line of a level says that does not depend on the build: for a frame its module,
    file:line with the relative line, and function; for a ">>" line its text without addresses
    (a creator without its thread id)."""
    if frame.startswith('>> created by '):
        return re.sub(r' \(?\$[0-9a-fA-F]+\)?', '', frame.strip())
    if frame.startswith('>>'):
        return normalised(frame.strip())
    words = frame.split()
    module = next((w for w in words if w.lower().endswith(('.exe', '.dll'))), '?')
    site = frame_site(frame)
    function = frame_function(frame, module, site)
    # The compilers of the two targets clone different functions ("[clone .isra.0]"). A cold
    # part ("[clone .cold]") stays: a frame there is its function's on both targets, counted
    # from the function's first line, and a walk that names the part fails the compare.
    function = re.sub(r' \[clone (?!\.cold)[^]]*\]', '', function)
    # A signature names the pointer-sized integers as the target has them (a window
    # procedure's WPARAM and LPARAM), i686 decorates a stdcall function with the size of its
    # arguments ("@16") and names the calling convention of a pointer to one (a thread routine's
    # "unsigned long ( stdcall*)(void*)"), where x86_64 has only one.
    function = re.sub(r'@\d+$', '', function.strip())
    function = re.sub(r'\(\s*(?:__)?stdcall\s*\*\)', '(*)', function)
    return '%s %s %s' % (module, site.replace(' ', ':') + frame_relative_line(frame, site) if site else '-',
                         function.strip())


# The pointer-sized integers of a signature (a window procedure's WPARAM and LPARAM, a size or an
# index) are 64 bits wide on x86_64, where their names read "long long" (INT_PTR, LONG_PTR) and
# "unsigned long long" (UINT_PTR, ULONG_PTR, size_t), and 32 bits on i686, where the same types read
# "int" or "long" and "unsigned int" or "unsigned long". Only there do the names differ by the
# type's width: the 64-bit name stands for the 32-bit ones, and no name of the 32-bit report for a
# 64-bit one (a 32-bit "long long" is a "long long" on both).
kPointerSized = (('unsigned long long', ('unsigned long long', 'unsigned int', 'unsigned long')),
                 ('long long', ('long long', 'int', 'long')))


def same_key(key32, key64):
    """Whether a line's key of the 32-bit report says what the 64-bit one says."""
    if key32 == key64:
        return True
    if 'long long' not in key64:
        return False
    names = dict(kPointerSized)
    pattern = ''.join(
        '(?:%s)' % '|'.join(re.escape(n) for n in names[piece]) if piece in names else re.escape(piece)
        for piece in re.split(r'\b(unsigned long long|long long)\b', key64))
    return re.fullmatch(pattern, key32) is not None


def same_keys(keys32, keys64):
    return len(keys32) == len(keys64) and all(same_key(a, b) for a, b in zip(keys32, keys64))


def is_frame(line):
    return not line.startswith('>>')


# Frames of the 64-bit stack that no 32-bit stack can have, each with its reason: the levels are
# compared without them. Matched by module and function, whatever the line.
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
    """The keys without the frames of kNoFrameOnI686."""
    def missing(key):
        if key.startswith('>>'):
            return False
        module, _, function = key.split(' ', 2)
        return any(module == m and function == f for m, f, _ in kNoFrameOnI686)
    return [key for key in keys if not missing(key)]


def normalised(message):
    """Addresses differ between the builds; small numbers such as the null write's $10 do not."""
    return re.sub(r'\$[0-9a-fA-F]{5,}', '$*', message)


def level_keys(lines):
    return without_missing_frames([frame_key(line) for line in lines])


def first_difference(keys, ref_keys):
    return next((i for i in range(max(len(keys), len(ref_keys)))
                 if i >= len(keys) or i >= len(ref_keys) or not same_key(keys[i], ref_keys[i])), 0)


def function_of(key):
    return key.split(' ', 2)[2] if not key.startswith('>>') and key.count(' ') >= 2 else ''


# Callers that a kind's inner exception level must show whatever the other build says: its
# throw's own frames, newest first (the functions' names without their namespaces), then from
# the named function on the newer exception's own callers (the same call of it, at the same
# line).
kInnerCallers = {
    'nested': (1, ['FaultThrow()', 'FaultNested()'], 'wmain'),
}


def inner_callers_fault(levels, rule):
    """Why the levels break the kind's rule of kInnerCallers, '' when they keep it."""
    level, own, shared = rule
    if len(levels) <= level:
        return 'no inner exception level %d' % level
    keys = [k for k in level_keys(levels[level][1]) if not k.startswith('>>')]
    outer = [k for k in level_keys(levels[0][1]) if not k.startswith('>>')]
    got = [function_of(k) for k in keys[:len(own)]]
    if len(got) != len(own) or any(not g.endswith(o) for g, o in zip(got, own)):
        return 'its throw shows %s, not %s' % (' <- '.join(got) or 'nothing', ' <- '.join(own))
    at = next((i for i, k in enumerate(outer) if function_of(k).startswith(shared + '(')
               or function_of(k) == shared), -1)
    if at < 0:
        return 'the newer exception shows no %s' % shared
    if keys[len(own):] != outer[at:]:
        return 'from %s on %s, the newer exception %s' % (
            shared, ' <- '.join(keys[len(own):]) or 'nothing', ' <- '.join(outer[at:]))
    return ''


def verdicts(kind):
    """The checks whose verdict a kind must have."""
    return kVerdicts + (('inner-callers',) if kind in kInnerCallers else ())


def compare_kind(kind, ref_dir, lane_dir):
    ref = read('%s/%s.txt' % (ref_dir, kind))
    lane = read('%s/%s.txt' % (lane_dir, kind))
    ref_site = read('%s/%s.txt.site' % (ref_dir, kind)).strip()
    lane_site = read('%s/%s.txt.site' % (lane_dir, kind)).strip()
    ran = read('%s/%s.run' % (lane_dir, kind)).split()
    ref_ran = read('%s/%s.run' % (ref_dir, kind)).split()
    rc, ref_rc = (ran[0] if ran else '?'), (ref_ran[0] if ref_ran else '?')
    print('note %s 32-bit: exit %s after %s s; 64-bit: exit %s' % (
        kind, rc, ran[1] if len(ran) > 1 else '?', ref_rc))
    if rc in kSignalDeaths or ref_rc in kSignalDeaths:
        side, code = ('32-bit', rc) if rc in kSignalDeaths else ('64-bit', ref_rc)
        print('FAIL %s:exit the %s kid died by %s on its last try (the emulator failed under it)' % (
            kind, side, kSignalDeaths[code]))
    elif rc == ref_rc and rc != '?':
        print('ok %s:exit %s as the 64-bit kid' % (kind, rc))
    else:
        print('FAIL %s:exit 32-bit %s, 64-bit %s' % (kind, rc, ref_rc))
    if not ref:
        print('FAIL %s:report the 64-bit reference left no report' % kind)
        return False
    if not lane:
        print('FAIL %s:report no 32-bit report' % kind)
        return False
    # Each report of the file (a kid may make more than one), in the order they were saved: the
    # 32-bit walk that gives two faults one stack merges the second into the first's report.
    lane_reports, ref_reports = reports_of(lane), reports_of(ref)
    said = [report_line(r) for r in lane_reports]
    ref_said = [report_line(r) for r in ref_reports]
    if len(said) == len(ref_said) and all(a == b for a, b in zip(said, ref_said)) and all(
            header_field(r, 'exception message') for r in lane_reports):
        print('ok %s:message %s' % (kind, '; '.join(said)))
    else:
        print('FAIL %s:message 32-bit %s; 64-bit %s' % (kind, '; '.join(said) or 'none', '; '.join(ref_said) or 'none'))

    levels, ref_levels = thread_levels(lane), thread_levels(ref)
    frames = [f for f in (levels[0][1] if levels else []) if is_frame(f)]
    ref_frames = [f for f in (ref_levels[0][1] if ref_levels else []) if is_frame(f)]
    # A code raised by a system routine has that routine first, and a throw of the C++ library
    # its throw routine (linked into the kid, without lines); the kid's frame is the first of the
    # kid's own module that names a line, and it stands where the kid said.
    top = next((f for f in frames if 'faultKid.exe' in f and frame_site(f)), '')
    ref_top = next((f for f in ref_frames if 'faultKid.exe' in f and frame_site(f)), '')
    if top and lane_site and same_key(frame_key(top), frame_key(ref_top)) and frame_site(top) == lane_site == ref_site:
        print('ok %s:top-frame %s' % (kind, frame_key(top)))
    else:
        print('FAIL %s:top-frame 32-bit "%s" (site %s), 64-bit "%s" (site %s)' % (
            kind, frame_key(top) if top else 'none', lane_site or 'none',
            frame_key(ref_top) if ref_top else 'none', ref_site or 'none'))

    # The sections compared: each report's faulting thread, its inner exception levels, and every
    # other thread that holds a fault of its own.
    compared = [(n, faulting_sections(r)) for n, r in enumerate(lane_reports)]
    ref_compared = [(n, faulting_sections(r)) for n, r in enumerate(ref_reports)]
    names = ['%s%s' % (report_prefix(n, len(lane_reports)), name) for n, found in compared for name, _ in found]
    ref_names = ['%s%s' % (report_prefix(n, len(ref_reports)), name) for n, found in ref_compared for name, _ in found]
    if names == ref_names and names:
        print('ok %s:levels %s' % (kind, '; '.join(names)))
    else:
        print('FAIL %s:levels 32-bit %s; 64-bit %s' % (kind, '; '.join(names) or 'none', '; '.join(ref_names) or 'none'))

    # Every such section frame for frame, the frames above the kid's own too, and a worker's
    # ">> created by" line with the creator's frame and its relative line.
    differ = []
    sides = [[lines for _, found in compared for _, lines in found],
             [lines for _, found in ref_compared for _, lines in found]]
    labels = names if len(names) >= len(ref_names) else ref_names
    for i in range(max(len(sides[0]), len(sides[1]))):
        keys = level_keys(sides[0][i]) if i < len(sides[0]) else []
        ref_keys = level_keys(sides[1][i]) if i < len(sides[1]) else []
        if same_keys(keys, ref_keys) and keys:
            continue
        at = first_difference(keys, ref_keys)
        differ.append('%s differ from line %d on: 32-bit %s; 64-bit %s' % (
            'callers' if i == 0 else 'lines of %s' % labels[i], at + 1,
            ' <- '.join(keys[at:]) or 'none', ' <- '.join(ref_keys[at:]) or 'none'))
    for why in differ:
        print('FAIL %s:callers %s' % (kind, why))
    if not differ:
        print('ok %s:callers %s as the 64-bit report' % (
            kind, ', '.join('%d lines' % len(level_keys(lines)) for lines in sides[0])))
    rule = kInnerCallers.get(kind)
    if rule:
        for side, side_levels in (('32-bit', levels), ('64-bit', ref_levels)):
            why = inner_callers_fault(side_levels, rule)
            if why:
                print('FAIL %s:inner-callers %s: inner level %d: %s' % (kind, side, rule[0], why))
            else:
                print('ok %s:inner-callers %s: inner level %d shows %s, then the newer exception\'s callers from %s on' % (
                    kind, side, rule[0], ' <- '.join(rule[1]), rule[2]))
    return not differ
