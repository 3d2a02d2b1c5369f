#!/usr/bin/env python3
"""The i686 lane's rules: which kinds and parts run, when a kid runs again, what fails the lane.
scripts/test-i686.sh sets the lane up and runs what this file names; this file decides.

  i686-lane.py plan                   two lines: the kinds to run, then the parts to run
  i686-lane.py try <32|64> <dir> <kind>
                                      after each try of a kid: exit 0 when it is to run again
  i686-lane.py desktop-up <lane dir> <prefix> <keeper pid>
                                      after a start of the desktop's keeper: notes the desktop
                                      process of the prefix; exit 1 when none runs
  i686-lane.py desktop-runs <prefix>   exit 0 while a desktop process of the prefix runs
  i686-lane.py desktop-alive <lane dir>
                                      before a 32-bit try: exit 1 when the desktop died and is to
                                      start again
  i686-lane.py own-sign <error folder> <exit code> <program>...
                                      the first sign of the emulator's failing in a part's own
                                      programs, '' when none (the part then runs again)
  i686-lane.py judge <lane dir> "<kinds>"
                                      every verdict, then "N passed, N failed"; exit 1 when any
                                      check failed or none passed
"""
import contextlib, fcntl, importlib.util, io, json, os, re, sys, time

# ======== The kinds: faultKid's kinds that the emulator shows as a processor does ========
# One a line: the kind, then what the kid does. Each runs on both builds ("<kind> <report> 0 0
# 4") and is compared frame for frame with the 64-bit kid's run (scripts/i686-compare.py).
kLaneKinds = '''
av              a null write on the main thread
freedread       a read of memory given back to the system
intdivide       an integer division by zero
illegal         an illegal instruction
privileged      a privileged instruction (hlt)
breakpoint      int3
overflow        a stack overflow on the main thread
abort           abort()
purecall        a pure call while the object is still the base class
throw           a throw out of main
noexcept        a throw out of a function that promised none
noncontmain     a noncontinuable exception raised on the main thread
wndproc         a throw out of a plain window procedure
wndthrow        a throw out of a form of the window layer
wndav           a null write in a form of the window layer
timer           a throw in a thread timer's procedure, the program going on
intthrow        a throw of an int
nested          a throw while a throw is handled
deepcaught      a caught throw, reported with the callers kept at the throw
lowcaught       the same, reported by a handler whose calls reach below where the throw's frames were
libcaught       a caught throw of the C++ library itself (std::vector::at)
waitprobe       a throw in a form whose report sends to the main thread while it waits
threadav        a null write on a CreateThread worker, the program going on
workthrow       a throw in a work item, the pool going on
workav          a null write in a work item, the pool going on
threadoverflow  a worker's stack overflow
freezehold      the watchdog holds off while a caught exception's report runs
mapfault        a fault as a module's debug information is read, while another fault is reported
heaplock        a worker faults holding the heap's locks, reports once the handler waits
loaderheap      the same while another thread keeps the loader lock: its walk asks the loader nothing
threadthrow     a throw that ends a std::thread (the C++ run time's thread routine), and the program
stdthreadav     a null write on a std::thread, the program going on
noncontworker   a noncontinuable exception on a CreateThread worker
foreignthrow    another compiler's throw record on a worker
foreignbadinfo  the same with a damaged throw record
cthreadthrow    a throw that ends a CreateThread worker; a new thread starts after the report
stdthreads      a std::thread's throw while other std::threads wait
caught          a caught throw on the main thread, the program going on
freeze          the watchdog's report of a frozen main thread
coldwndproc     a window procedure's throw in its cold part, next to another's cold part
reenter         a form re-entered through SendMessageW while its throw is handled
pointerwalk     a recursion through a call through a pointer
bigframe        a fault in a function whose frame is larger than a page
tailjump        a fault below a message pump whose caller's callee tail-calls the faulting function on its other path
cancelthrow     a form that holds the mouse throws, and throws again on the cancel the window layer's catch sends it
catchsend       a form catches its own throw and sends itself a message that throws out to the window layer
catchsendcap    the same holding the mouse, which throws again on the cancel: two reports
handlerworker   a handler of the program on the handling thread starts a worker that faults holding the heap's locks
'''

# Kinds that stay in the 64-bit suite, with what they did under the emulator (each run ten times
# in a row as the lane runs it; a kind joins the lane once it passes ten of ten):
# - threads, storm (many threads at once): the emulator itself died by SIGSEGV in all five tries
#   of a run, no report.
# - fpdivide fpinvalid fpoverflow fpunderflow fpinexact fpdenormal: exit 4, the fault did not
#   happen: unmasked x87/SSE exceptions do not trap under the emulator.
# - tracehang (a debug information read that never returns, given up after the stall bound): in
#   one lane run its first try died by SIGSEGV, and the second's report held "internal error in
#   GetThreadReport" in place of the main thread's frames (the 64-bit report: the whole chain);
#   not yet run ten times, its cause not yet told apart from the emulator's.
# - Kinds of the engine's own workings (plug-ins, handlers, settings, report files, the boxes)
#   are the 64-bit suite's; the box part shows one box of the 32-bit build.
# - baretimer, sehcaught (a throw that the system's guard of a timer procedure, or a C module's
#   structured handler, takes and unwinds): the 64-bit build leaves no report and goes on (exit 0).
#   The 32-bit run time unwinds by its own tables, which no frame of the system or of a C module
#   has: its search finds no handler, the throw ends in the terminate report (the throw's frames,
#   then the timer's call by the system) and the program closes (exit 1, 1 of 1 each). Nothing
#   to compare frame for frame.
# - loadercaught: the modules' versions and the report's wait for the loader lock are the same
#   code on both builds; the 64-bit suite checks them.

# Kinds, parts or single checks that fail today for a known reason, one a line: "<kind or part>"
# or "<kind or part>:<check>", then the reason. They run and print "open" lines but count
# neither way; one that passes counts as passed and should leave the table.
kOpenToday = '''
'''

# The lane's parts besides the kinds (scripts/test-i686.sh runs them).
kParts = ('kinds', 'guard32', 'blockswap', 'box', 'editor')

# ======== Reruns: a try that the emulator spoilt says nothing about the kid ========
# The emulator now and then fails on its own. A try runs again only on a sign of the kid's own
# process: each emulated process of a kid writes its standard error to <kind>.err/<pid>.err
# (scripts/i686-shim.c), so a sign of another process (Wine's desktop process, which the first
# kid to show a window starts) is shown but runs nothing again, and fails nothing by itself.
kRerunSigns = (
    # A Windows program's faults end it with a Windows exit code, never by a Unix signal.
    ('a Unix signal ended it', None),
    ("the emulator's own message", re.compile(r'^qemu: ')),
    ("the emulated C library's stack check", re.compile(r'\*\*\* stack smashing detected \*\*\*')),
    ('a lost wineserver reply', re.compile(r'^wine client error')),
    # The emulator keeps one descriptor table for all threads: after a report suspended, read and
    # resumed other threads and then started one, a thread now and then runs on another's TEB
    # (see scripts/i686-shim.c); the kid then stops at a breakpoint in Wine's thread start (exit
    # 3), dies by SIGSEGV, hangs, or leaves a report whose other threads' sections say "internal
    # error". A 40-line program without the crash library (200 such rounds) ended so in 10 of 10
    # runs within 7 rounds; without the suspension 10 of 10 ran clean, and under wine64 3 of 3.
    # The shim names such a thread at any signal it takes, and when the lane asks a kid that
    # still runs ten seconds before the bound.
    ("a thread on another thread's block", re.compile(r"^i686-shim: .* runs on another thread's block")),
)
# How often a kid runs again. Spoilt tries come at a rate that grows with the machine's load, one
# kid after another alike: of the 32-bit kids' tries, 6 of 54 in a clean-clone CI run loaded 5 to
# 17 on 8 cores, 2 of 14 in six runs of two kinds beside 8 busy loops and five other lanes and
# builds (load 27 to 54), most of them a thread on another thread's block at its start, the rest
# lost wineserver replies after such a thread, or the emulator's own death. Tries are spoilt one
# by one, not a kind for good: the next try of the same kid ran clean each time.
# - Each build's kid of a kind runs again at most kRerunBound times; a kind whose every try was
#   spoilt fails ("reruns"). With two reruns, a kind spoilt at a rate p fails by chance at p cubed:
#   at p = 0.17 the 48 kinds of a lane had one chance in four that one of them did (a loaded CI run
#   failed so: SIGSEGV, then twice a lost wineserver reply). Four reruns make it p to the fifth:
#   at p = 0.17, about one lane in 150; a kid that the emulator spoils every time still fails, after at
#   most five tries of kid_bound each.
# - The whole lane runs kids again at most a share of the kids it runs (both builds), and never
#   less than kLaneRerunFloor: a lane that needs more says more about the emulator than a lane can
#   judge, and fails ("lane:reruns"); the try that found the cap reached is judged as it is. A
#   fixed cap of 8 was met by chance under load (6 of 8 in the CI run above, at 11 %); a quarter
#   of the kids is four times what that run needed.
# Neither rule loosens what a product fault hits: a try runs again only on a sign of its own
# process that a Windows program's fault cannot give, and every try without one is judged.
kRerunBound = 4
kLaneRerunShare = 4  # at most one kid in this many runs again
kLaneRerunFloor = 8

# Wine's desktop process (explorer.exe) serves the windows of every program of the prefix. Left to
# itself it starts for the first program that needs it and ends a second after its last user, so
# the kids would start it again and again, and under the emulator it now and then dies (the
# emulator's "uncaught target signal 11", a thread on another thread's block): a kid that starts
# meanwhile cannot create its window and ends before its fault. The lane therefore starts it once
# under a keeper (tests/fakes/desktopKeeper, a user of the desktop that never leaves), finds its
# process, checks before each 32-bit try that it is alive, and starts it again once the tries
# that ran on the dead one ended (scripts/test-i686.sh; "desktop-up", "desktop-alive" below).
# A 32-bit try with no sign of its own that left no site of its fault runs again only with the
# desktop's evidence, named in its rerun line: the desktop it started on was gone when it ended, or
# a desktop process (in any kid's or keeper's folder; the shim's first line names each process's
# program) showed the emulator's failing within the try.
kDesktopImage = 'explorer.exe'
# The desktop starts at most this often a lane, the first start included: under the emulator its
# process died as it started in 4 of 4 starts of a loaded run (its first threads on another
# thread's block), and the kids ran on, on the desktop that the keeper held.
kDesktopStarts = 4

# ======== What fails the lane ========
# - a FAIL line of the compare (scripts/i686-compare.py), or the compare failing on a kind;
# - a kind without every verdict the compare owes it (a kind it never reached would pass unseen);
# - a kid of either build that the lane had to end (hung), or that did not run;
# - a kind whose every try was spoilt (kRerunBound), and a lane whose reruns met its cap (lane_rerun_cap);
# - a part's check that failed (the shell's results: sysroot, emulator, guard32, blockswap, box,
#   editor);
# - no check passed at all.
# Unless kOpenToday holds its kind, part or check.

kHung = (124, 137)  # timeout's exit: ended at the bound, or killed after it


def table(text):
    """(first word, rest) of each line of a table."""
    return [tuple(line.split(None, 1) + [''])[:2] for line in text.strip().splitlines() if line.strip()]


def planned_kinds():
    """The kinds the lane runs: every kind under CI, else those of THX_LANE_KINDS when set."""
    chosen = os.environ.get('THX_LANE_KINDS')
    if os.environ.get('CI') != 'true' and chosen is not None:
        return chosen.split()
    return [kind for kind, _ in table(kLaneKinds)]


def lane_rerun_cap(kinds=None):
    """The lane's cap of reruns (kLaneRerunShare, kLaneRerunFloor) for its kinds, the planned ones
    when None: each kind runs a kid on both builds."""
    count = len(planned_kinds()) if kinds is None else kinds
    return max(kLaneRerunFloor, -(-2 * count // kLaneRerunShare))


def plan():
    kinds = planned_kinds()
    parts = os.environ.get('THX_LANE_PARTS') or ' '.join(kParts)
    # CI runs every kind and part, whatever the variables say.
    if os.environ.get('CI') != 'true':
        if os.environ.get('THX_LANE_KINDS') is not None:
            sys.stderr.write('i686: the kinds of THX_LANE_KINDS only: %s\n' % ' '.join(kinds))
        parts = ' '.join(p for p in kParts if p in parts.split())
    else:
        parts = ' '.join(kParts)
    print(' '.join(kinds) if 'kinds' in parts.split() else '')
    print(parts)


# ---- a kid's tries ----

def try_outputs(bits, out, kind):
    """(own lines, {pid: lines} of other processes) of a kid's try. The 64-bit kid's output
    holds every process's lines, none of them its own for sure: only its exit counts."""
    if bits != '32':
        return [], {}
    pid = compare.read('%s/%s.pid' % (out, kind)).strip()
    own = compare.read('%s/%s.out' % (out, kind)).splitlines()  # what it wrote before the shim ran
    others = {}
    folder = '%s/%s.err' % (out, kind)
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        lines = compare.read('%s/%s' % (folder, name)).splitlines()
        if name == pid + '.err':
            own += lines
        elif lines:
            others[name[:-len('.err')]] = lines
    return own, others


def sign_of(rc, lines):
    """The first sign of the emulator's failing in a process's exit and lines, '' when none."""
    if str(rc) in compare.kSignalDeaths:
        return '%s (%s)' % (kRerunSigns[0][0], compare.kSignalDeaths[str(rc)])
    for what, pattern in kRerunSigns[1:]:
        line = next((l for l in lines if pattern.search(l)), None)
        if line is not None:
            return '%s: %s' % (what, line.strip()[:200])
    return ''


def ledger_path(out, kind):
    return '%s/tries/%s' % (out, kind)


def tries_of(out, kind):
    return [json.loads(line) for line in compare.read(ledger_path(out, kind)).splitlines() if line.strip()]


@contextlib.contextmanager
def locked(path):
    """The lane's lock of that name, held for the block: kids of both builds end side by side."""
    with open(path, 'a') as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


def lane_reruns(lane):
    """The tries of the lane's kids, both builds, that were run again."""
    total = 0
    for out in (lane + '/kid32', lane + '/ref64'):
        folder = os.path.dirname(ledger_path(out, ''))
        for kind in os.listdir(folder) if os.path.isdir(folder) else []:
            total += sum(t.get('again', False) for t in tries_of(out, kind))
    return total


def program_of(lines):
    """The program a process's error file names on its first line (the shim's), '' when none."""
    first = lines[0] if lines else ''
    return re.split(r'[\\/]', first[len('i686-shim: runs '):])[-1] if first.startswith('i686-shim: runs ') else ''


def error_folders(lane):
    """The folders where the lane's 32-bit processes write their standard error: each kid's and
    each start of the desktop's keeper."""
    found = []
    for parent in (lane + '/kid32', lane + '/desktop'):
        for name in sorted(os.listdir(parent)) if os.path.isdir(parent) else []:
            if name.endswith('.err') and os.path.isdir('%s/%s' % (parent, name)):
                found.append('%s/%s' % (parent, name))
    return found


def desktop_sign_within(lane, start, end):
    """The desktop process's sign of the emulator's failing that its error file got within a try
    (seconds since the epoch, the file's last write), as the try's rerun line names it; '' when
    none."""
    for folder in error_folders(lane):
        for name in sorted(os.listdir(folder)):
            path = '%s/%s' % (folder, name)
            lines = compare.read(path).splitlines()
            if program_of(lines).lower() != kDesktopImage:
                continue
            sign, when = sign_of(None, lines[1:]), os.path.getmtime(path)
            if sign and start <= when <= end + 1:
                return '%s (pid %s, in %s\'s folder) showed %s, %.1f s after the try began' % (
                    kDesktopImage, name[:-len('.err')], os.path.basename(folder)[:-len('.err')], sign, when - start)
    return ''


# ---- the desktop's process ----

def proc_text(pid, name, limit=1 << 16):
    """A file of /proc/<pid>, at most limit bytes; b'' when the process is gone."""
    try:
        with open('/proc/%s/%s' % (pid, name), 'rb') as f:
            return f.read(limit)
    except OSError:
        return b''


def proc_state(pid):
    """(state letter, start time in clock ticks) of a process, ('', '') when it is gone."""
    stat = proc_text(pid, 'stat', 4096).decode('latin-1')
    fields = stat[stat.rfind(')') + 2:].split() if ')' in stat else []
    return (fields[0], fields[19]) if len(fields) > 19 else ('', '')


def desktop_processes(prefix):
    """The live processes of the prefix that run its desktop, by their command line (the program
    among its first words) and environment: whoever started it, the keeper or a kid."""
    found = []
    for pid in sorted((p for p in os.listdir('/proc') if p.isdigit()), key=int):
        args = proc_text(pid, 'cmdline', 4096).split(b'\0')[:6]
        if not any(re.split(rb'[\\/]', a)[-1].lower() == kDesktopImage.encode() for a in args):
            continue
        if ('WINEPREFIX=' + prefix).encode() not in proc_text(pid, 'environ').split(b'\0'):
            continue
        state, since = proc_state(pid)
        if state and state not in 'ZX':
            found.append((pid, since))
    return found


def desktop_log(lane):
    return [json.loads(l) for l in compare.read(lane + '/desktop/log').splitlines() if l.strip()]


def log_desktop(lane, entry):
    os.makedirs(lane + '/desktop', exist_ok=True)
    with locked(lane + '/tries.lock'), open(lane + '/desktop/log', 'a') as f:
        f.write(json.dumps(entry) + '\n')


def desktop_alive(entry):
    """Whether the desktop process that an "up" entry found still runs (the same process: its
    start time, as a pid comes again)."""
    state, since = proc_state(entry['pid'])
    return bool(state) and state not in 'ZX' and since == entry['since']


def desktop_words(lane, entry):
    """The desktop process's last sign of the emulator's failing in its error file, '' when none."""
    for folder in error_folders(lane):
        lines = compare.read('%s/%s.err' % (folder, entry['pid'])).splitlines()
        if lines:
            sign = sign_of(None, lines[1:])
            return '; it showed %s' % sign if sign else ''
    return ''


def desktop_up(lane, prefix, keeper):
    """After a start of the keeper: notes the desktop process it found in the log; False when none."""
    found = desktop_processes(prefix)
    starts = sum('up' in e or 'none' in e for e in desktop_log(lane)) + 1
    if not found:
        log_desktop(lane, {'none': time.time(), 'keeper': keeper, 'start': starts})
        print('i686: start %d of the desktop: no %s of the prefix runs' % (starts, kDesktopImage))
        return False
    pid, since = found[-1]
    log_desktop(lane, {'up': time.time(), 'pid': pid, 'since': since, 'keeper': keeper, 'start': starts})
    print('i686: start %d of the desktop: %s, pid %s' % (starts, kDesktopImage, pid))
    return True


def current_desktop(lane, at=None):
    """The log's entry of the newest start of the desktop by that time (the newest when None): an
    "up" entry, or a "none" one when that start found no desktop process."""
    starts = [e for e in desktop_log(lane) if ('up' in e or 'none' in e) and (at is None or e.get('up', e.get('none')) <= at)]
    return starts[-1] if starts else None


def check_desktop(lane):
    """Whether the newest desktop still runs; its end is noted in the log with its last words.
    The lane may then start it again: never more often than kDesktopStarts a lane."""
    entry = current_desktop(lane)
    log = desktop_log(lane)
    if entry is None:
        return True  # never started: the lane starts it before the kids
    if 'up' in entry and desktop_alive(entry):
        return True
    if 'up' in entry and not any(e.get('gone') is not None and e.get('pid') == entry['pid'] for e in log):
        why = '%s (pid %s) was gone%s' % (kDesktopImage, entry['pid'], desktop_words(lane, entry))
        log_desktop(lane, {'gone': time.time(), 'pid': entry['pid'], 'why': why})
        print('i686: ' + why)
    starts = sum('up' in e or 'none' in e for e in log)
    if starts >= kDesktopStarts:
        print('i686: the desktop started %d times, no more (kDesktopStarts)' % starts)
        return True
    return False


def desktop_gone_within(lane, start, end):
    """The evidence that a try ran on a desktop that died: the desktop process it started on was
    gone when it ended, or a desktop process showed the emulator's failing within it; '' when none."""
    entry = current_desktop(lane, start)
    if entry is not None and 'none' in entry:
        return 'no %s ran: the lane\'s start %d of the desktop, before the try, found none' % (kDesktopImage, entry['start'])
    if entry is not None:
        gone = next((e for e in desktop_log(lane) if e.get('pid') == entry['pid'] and 'gone' in e), None)
        if gone is not None or not desktop_alive(entry):
            return '%s (pid %s), the desktop it started on, was gone when it ended%s' % (
                kDesktopImage, entry['pid'], desktop_words(lane, entry))
    return desktop_sign_within(lane, start, end)


def record_try(bits, out, kind):
    """Notes the try that just ended in the kind's ledger; True when it is to run again."""
    ran = compare.read('%s/%s.run' % (out, kind)).split()  # "<exit code> <seconds> <start> <end>"
    rc = int(ran[0]) if ran and ran[0].lstrip('-').isdigit() else None
    own, others = try_outputs(bits, out, kind)
    lane = os.path.dirname(os.path.abspath(out))
    sign = sign_of(rc, own)
    if not sign and bits == '32' and len(ran) > 3 and not os.path.exists('%s/%s.txt.site' % (out, kind)):
        gone = desktop_gone_within(lane, float(ran[2]), float(ran[3]))
        sign = 'the desktop was gone before its fault: ' + gone if gone else ''
    entry = {'rc': rc, 'took': ran[1] if len(ran) > 1 else '?', 'sign': sign,
             'others': {pid: sign_of(None, lines) for pid, lines in others.items() if sign_of(None, lines)},
             'own-blocks': sum("runs on its own block" in l for l in own)}
    os.makedirs(os.path.dirname(ledger_path(out, kind)), exist_ok=True)
    with locked(lane + '/tries.lock'):
        wanted = bool(sign) and len(tries_of(out, kind)) < kRerunBound
        entry['again'] = wanted and lane_reruns(lane) < lane_rerun_cap()
        entry['capped'] = wanted and not entry['again']
        with open(ledger_path(out, kind), 'a') as f:
            f.write(json.dumps(entry) + '\n')
    return entry['again']


def own_sign(folder, rc, programs):
    """The first sign of the emulator's failing in the processes of a part's error folder that run
    one of its own programs (the shim's first line names each one's program), or in the exit of
    the one the part started; '' when none."""
    said = sign_of(rc, [])
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        lines = compare.read('%s/%s' % (folder, name)).splitlines()
        if not said and program_of(lines).lower() in (p.lower() for p in programs):
            said = sign_of(None, lines[1:])
    return said


# ---- the verdicts ----

class Count:
    def __init__(self):
        self.passed = self.failed = 0
        self.open = []
        self.opened = {}
        for name, reason in table(kOpenToday):
            self.opened[name] = reason

    def check(self, name, ok, detail):
        """One verdict; a failing one of kOpenToday prints "open" and counts neither way."""
        reason = self.opened.get(name) or self.opened.get(name.split(':', 1)[0])
        if not ok and reason:
            print('open %s: %s (open today: %s)' % (name, detail, reason))
            if name.split(':', 1)[0] not in self.open:
                self.open.append(name.split(':', 1)[0])
            return
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        print('%s %s%s' % ('ok  ' if ok else 'FAIL', name, ': ' + detail if detail else ''))


def judge_kind(count, lane, kind):
    ref, kid = lane + '/ref64', lane + '/kid32'
    printed = io.StringIO()
    crash = ''
    with contextlib.redirect_stdout(printed):
        try:
            compare.compare_kind(kind, ref, kid)
        except Exception as e:  # the compare's own fault fails the kind, not the whole judging
            crash = '%s: %s' % (type(e).__name__, e)
    seen = set()
    for line in printed.getvalue().splitlines():
        status, _, rest = line.partition(' ')
        name, _, detail = rest.partition(' ')
        if status in ('ok', 'FAIL'):
            seen.add(name.split(':', 1)[1] if ':' in name else name)
            count.check(name, status == 'ok', detail)
        else:
            print(line)
    if crash:
        count.check(kind + ':compare', False, 'the compare failed: ' + crash)
    # Every verdict the compare owes the kind ("report" stands for those of a missing report).
    missing = [v for v in compare.verdicts(kind) if v not in seen and (v == 'exit' or 'report' not in seen)]
    if missing:
        count.check(kind + ':verdicts', False, 'no verdict of: ' + ' '.join(missing))
    # A kid that the bound ended hung, whatever its report says; a kid spoilt on every try says
    # nothing.
    spoilt = []
    for bits, out in (('32', kid), ('64', ref)):
        tries = tries_of(out, kind)
        last = tries[-1] if tries else None
        if last is None or last['rc'] is None:
            count.check(kind + ':ended', False, 'the %s-bit kid did not run' % bits)
        elif last['rc'] in kHung:
            count.check(kind + ':ended', False, 'the %s-bit kid hung: ended by the lane after %s s%s' % (
                bits, last['took'], '; %d of its threads ran on their own blocks' % last['own-blocks']
                if bits == '32' else ''))
        for n, t in enumerate(tries):
            for pid, sign in sorted(t['others'].items()):
                print('note %s %s-bit try %d: another process (%s) showed %s' % (kind, bits, n + 1, pid, sign))
        spoilt.append((bits, [t for t in tries if t['sign']], last))
    ok = all(not last or not last['sign'] for _, _, last in spoilt)
    said = '; '.join('%s-bit %s' % (bits, ', '.join('try %d: %s' % (i + 1, t['sign']) for i, t in enumerate(bad)))
                     for bits, bad, _ in spoilt if bad)
    count.check(kind + ':reruns', ok, ('run again (bound %d a build): %s' % (kRerunBound, said)) if said else 'none')
    return sum(len(bad) for _, bad, _ in spoilt)


def judge_desktop(lane):
    """The desktop's starts and ends, as notes: a desktop process that the emulator did not let
    come up fails nothing by itself (the kids then run on the desktop that the keeper holds; a try
    that it spoilt runs again by the rule above, named)."""
    log = desktop_log(lane)
    if not log:
        return
    t0 = min(e.get('up', e.get('none', e.get('gone', 0))) for e in log)
    for e in log:
        if 'up' in e:
            print('note desktop: start %d at %.0f s: %s, pid %s' % (e['start'], e['up'] - t0, kDesktopImage, e['pid']))
        elif 'none' in e:
            print('note desktop: start %d at %.0f s: no %s came up' % (e['start'], e['none'] - t0, kDesktopImage))
        else:
            print('note desktop: at %.0f s %s' % (e['gone'] - t0, e['why']))
    starts = [e for e in log if 'up' in e or 'none' in e]
    print('note desktop: %d start%s of %d at most, %d found its process' % (
        len(starts), '' if len(starts) == 1 else 's', kDesktopStarts, sum('up' in e for e in starts)))


def judge(lane, kinds):
    count = Count()
    reruns = {}
    if kinds:
        for kind in kinds:
            n = judge_kind(count, lane, kind)
            if n:
                reruns[kind] = n
        for module, function, why in compare.kNoFrameOnI686:
            print('note levels compared without %s %s: %s' % (module, function, why))
        print('note reruns: %s' % (', '.join('%s %d' % kv for kv in reruns.items()) or 'none'))
        refused = [kind for kind in kinds for out in (lane + '/kid32', lane + '/ref64')
                   if any(t.get('capped') for t in tries_of(out, kind))]
        count.check('lane:reruns', not refused, '%d run again, at most %d a lane of %d kinds%s' % (
            lane_reruns(lane), lane_rerun_cap(len(kinds)), len(kinds), '; refused to: ' + ' '.join(refused) if refused else ''))
    judge_desktop(lane)
    # The parts' checks, as the shell noted them: "<exit code>\t<name>\t<detail>" a line.
    for line in compare.read(lane + '/results').splitlines():
        rc, name, detail = (line.split('\t', 2) + ['', ''])[:3]
        count.check(name, rc == '0', detail)
    if count.open:
        print('i686: open today, not counted (kOpenToday): %s' % ' '.join(count.open))
    print('%d passed, %d failed' % (count.passed, count.failed))
    return count.failed == 0 and count.passed > 0


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ''
    if command == 'plan':
        plan()
    elif command == 'try' and len(sys.argv) == 5:
        sys.exit(0 if record_try(*sys.argv[2:5]) else 1)
    elif command == 'desktop-up' and len(sys.argv) == 5:
        sys.exit(0 if desktop_up(*sys.argv[2:5]) else 1)
    elif command == 'desktop-runs' and len(sys.argv) == 3:
        sys.exit(0 if desktop_processes(sys.argv[2]) else 1)
    elif command == 'desktop-alive' and len(sys.argv) == 3:
        sys.exit(0 if check_desktop(sys.argv[2]) else 1)
    elif command == 'own-sign' and len(sys.argv) > 4:
        print(own_sign(sys.argv[2], int(sys.argv[3]), sys.argv[4:]))
    elif command == 'judge' and len(sys.argv) == 4:
        sys.exit(0 if judge(sys.argv[2], sys.argv[3].split()) else 1)
    else:
        sys.exit(__doc__)


def load(name):
    found = importlib.util.spec_from_file_location(
        name.split('.')[0].replace('-', '_'), os.path.join(os.path.dirname(os.path.abspath(__file__)), name))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# The comparison of two reports, whose verdicts the judge counts.
compare = load('i686-compare.py')

if __name__ == '__main__':
    main()
