#!/usr/bin/env python3
"""The i686 lane's rules (scripts/i686-lane.py) on made-up tries of a kid, no emulator needed:
which try runs again, up to which bound, and what the judge counts as failed.

  laneRulesTest.py <scripts folder>
"""
import os
import subprocess
import sys
import tempfile

scripts = sys.argv[1]
driver = os.path.join(scripts, 'i686-lane.py')
failures = []


def expect(what, ok, detail=''):
    print('%s %s%s' % ('ok  ' if ok else 'FAIL', what, ('\n    ' + detail.replace('\n', '\n    ')) if not ok and detail else ''))
    if not ok:
        failures.append(what)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


def lane_try(bits, out, kind, rc, own='', others=None, stdout='', window=None, site=False):
    """One try of a kid as test-i686.sh leaves it (the kid's pid 4242), within window (start, end)
    when given, with the site of its fault when site; the driver's answer: True when the kid is to
    run again."""
    for name in os.listdir(out) if os.path.isdir(out) else []:
        if name.startswith(kind + '.'):
            path = os.path.join(out, name)
            if os.path.isdir(path):
                for f in os.listdir(path):
                    os.remove(os.path.join(path, f))
                os.rmdir(path)
            else:
                os.remove(path)
    write('%s/%s.run' % (out, kind), '%d 3.5%s\n' % (rc, ' %.3f %.3f' % window if window else ''))
    if site:
        write('%s/%s.txt.site' % (out, kind), 'faultKidMain.cpp 73\n')
    write('%s/%s.pid' % (out, kind), '4242\n')
    write('%s/%s.out' % (out, kind), stdout)
    if bits == '32':
        write('%s/%s.err/4242.err' % (out, kind), own)
        for pid, text in (others or {}).items():
            write('%s/%s.err/%s.err' % (out, kind, pid), text)
    return subprocess.run([sys.executable, driver, 'try', bits, out, kind]).returncode == 0


kExplorer = ("i686-shim: explorer.exe, thread 0000710e runs on another thread's block: TEB 7ffa2000 is the C "
             "library block 3d9efb40's\nqemu: uncaught target signal 11 (Segmentation fault) - core dumped\n")
kReport = ('exception number   : 1\nexception class    : EExternalException\n'
           'exception message  : Access violation at address $%s. Write of address $10.\n\n'
           'main thread ($%s):\n'
           '%s +010 faultKid.exe faultKidMain.cpp  73      (anonymous namespace)::FaultAccessViolation()\n'
           '%s +020 faultKid.exe faultKidMain.cpp 480  +9 wmain\n\n')


def kid(lane, kind, rc32=1, rc64=1, report=True):
    """A kind whose two kids made the same report, each in one try."""
    for side, bits, rc, address in (('kid32', '32', rc32, '00402757'), ('ref64', '64', rc64, '0000000140002757')):
        out = os.path.join(lane, side)
        lane_try(bits, out, kind, rc)
        if report:
            write('%s/%s.txt' % (out, kind), kReport % (address, '1a4', address, address))
            write('%s/%s.txt.site' % (out, kind), 'faultKidMain.cpp 73\n')


def judge(lane, kinds):
    done = subprocess.run([sys.executable, driver, 'judge', lane, kinds], capture_output=True, text=True)
    return done.returncode, done.stdout


with tempfile.TemporaryDirectory() as work:
    out = os.path.join(work, 'kid32')
    # Which try runs again: a sign of the kid's own process, never one of another process of the
    # prefix (Wine's desktop process that the kid started), and on the 64-bit side only its exit.
    cases = [
        ('a clean try', '32', 0, '', None, '', False),
        ('a Unix signal ended the kid', '32', 139, '', None, '', True),
        ("the emulator's message in the kid's own error file", '32', 1,
         'qemu: uncaught target signal 11 (Segmentation fault) - core dumped\n', None, '', True),
        ('the emulator\'s message before the shim ran (the kid\'s output)', '32', 1, '', None,
         'qemu: unhandled CPU exception\n', True),
        ("a lost wineserver reply in the kid", '32', 124, 'wine client error:2c8: write: Bad file descriptor\n', None,
         '', True),
        ("a kid's thread on another thread's block", '32', 124,
         "i686-shim: faultKid.exe, thread 00001234 runs on another thread's block: TEB 7ffd0000\n", None, '', True),
        ("the kid's threads all on their own blocks", '32', 124,
         "i686-shim: faultKid.exe, thread 00001234 runs on its own block\n", None, '', False),
        ("the desktop process's signs, the kid's own clean", '32', 0, '', {'4300': kExplorer}, '', False),
        ("a 64-bit kid's output (every process's) names the emulator", '64', 1, '', None,
         'qemu: uncaught target signal 11\n', False),
        ('a Unix signal ended the 64-bit kid', '64', 134, '', None, '', True),
    ]
    for what, bits, rc, own, others, stdout, again in cases:
        kind = 'case%d' % cases.index((what, bits, rc, own, others, stdout, again))
        got = lane_try(bits, out, kind, rc, own, others, stdout)
        expect('%s: %s' % (what, 'runs again' if again else 'is judged'), got == again)

    # The bound: four reruns a kind and build, then the last try is judged; every try was
    # spoilt, so the kind fails.
    lane = os.path.join(work, 'bound')
    answers = [lane_try('32', os.path.join(lane, 'kid32'), 'av', 139) for _ in range(5)]
    expect('a spoilt try runs again four times, the fifth is judged', answers == [True] * 4 + [False], str(answers))
    lane_try('64', os.path.join(lane, 'ref64'), 'av', 1)
    rc, text = judge(lane, 'av')
    expect('a kind whose every try was spoilt fails its reruns',
           'FAIL av:reruns: run again (bound 4 a build): 32-bit ' +
           ', '.join('try %d: a Unix signal ended it (SIGSEGV)' % n for n in range(1, 6)) in text and rc == 1, text)

    # The lane-wide cap: once the lane's kids of both builds ran again a quarter of its kids' count
    # (8 at least) times, a spoilt try is judged as it is, and the lane fails. The kinds planned
    # (THX_LANE_KINDS out of CI) set it.
    os.environ.pop('CI', None)
    os.environ['THX_LANE_KINDS'] = 'k0 k1 k2 k3 k4'
    lane = os.path.join(work, 'cap')
    granted = [lane_try(bits, os.path.join(lane, side), 'k%d' % i, 139)
               for i in range(5) for bits, side in (('32', 'kid32'), ('64', 'ref64'))]
    expect('a lane of 5 kinds runs kids again up to its floor of 8, then judges', granted == [True] * 8 + [False] * 2,
           str(granted))
    for i in range(5):
        lane_try('64' if i < 4 else '32', os.path.join(lane, 'ref64' if i < 4 else 'kid32'), 'k%d' % i, 1)
    rc, text = judge(lane, ' '.join('k%d' % i for i in range(5)))
    expect('a lane whose reruns met the cap fails',
           'FAIL lane:reruns: 8 run again, at most 8 a lane of 5 kinds; refused to: k4' in text and rc == 1, text)
    os.environ['THX_LANE_KINDS'] = ' '.join('k%d' % i for i in range(48))
    lane = os.path.join(work, 'bigcap')
    granted = [lane_try('32', os.path.join(lane, 'kid32'), 'k%d' % i, 139) for i in range(26)]
    expect('a lane of 48 kinds runs kids again up to a quarter of its 96 kids', granted == [True] * 24 + [False] * 2,
           str(granted))
    del os.environ['THX_LANE_KINDS']
    lane = os.path.join(work, 'undercap')
    kid(lane, 'av')
    lane_try('32', os.path.join(lane, 'kid32'), 'av', 139)
    kid(lane, 'av')
    rc, text = judge(lane, 'av')
    expect('a lane under its cap says how many ran again', 'ok   lane:reruns: 1 run again, at most 8 a lane of 1 kinds' in text, text)

    # The desktop: a 32-bit try that left no site of its fault, with no sign of its own, runs again
    # only when the desktop process (started by this kid or another) showed the emulator's
    # failing within the try, and says so; a 64-bit try, or one that reached its fault, is judged.
    lane = os.path.join(work, 'desktop')
    desk = os.path.join(lane, 'kid32', 'waitprobe.err', '5150.err')
    write(desk, 'i686-shim: runs C:\\windows\\system32\\explorer.exe\n' + kExplorer)
    os.utime(desk, (1012.0, 1012.0))
    write(os.path.join(lane, 'kid32', 'av.err', '5151.err'), 'i686-shim: runs faultKid.exe\n' + kExplorer)
    out = os.path.join(lane, 'kid32')
    cases = [
        ("the desktop's sign within a try that stopped before its fault", '32', (1005.0, 1013.0), False, True),
        ("the desktop's sign in the second after the try", '32', (1001.0, 1011.5), False, True),
        ('a try that reached its fault', '32', (1005.0, 1013.0), True, False),
        ("a try before the desktop's sign", '32', (990.0, 999.0), False, False),
        ("a try after the desktop's sign", '32', (1013.0, 1020.0), False, False),
        ('a 64-bit try', '64', (1005.0, 1013.0), False, False),
    ]
    for n, (what, bits, window, site, again) in enumerate(cases):
        got = lane_try(bits, out if bits == '32' else os.path.join(lane, 'ref64'), 'd%d' % n, 1, window=window, site=site)
        expect('%s: %s' % (what, 'runs again' if again else 'is judged'), got == again)
    lane_try('32', out, 'd0', 0, window=(1020.0, 1025.0), site=True)
    for side, bits in (('kid32', '32'), ('ref64', '64')):
        write('%s/d0.txt' % os.path.join(lane, side), kReport % (('00402757', '1a4') * 2 if bits == '32' else
                                                                 ('0000000140002757', '1a4') * 2))
        write('%s/d0.txt.site' % os.path.join(lane, side), 'faultKidMain.cpp 73\n')
    lane_try('64', os.path.join(lane, 'ref64'), 'd0', 0, site=True)
    rc, text = judge(lane, 'd0')
    expect("the rerun line names the desktop's sign",
           "ok   d0:reruns: run again (bound 4 a build): 32-bit try 1: the desktop was gone before its fault: "
           "explorer.exe (pid 5150, in waitprobe's folder) showed the emulator's own message: qemu: uncaught target signal 11" in text, text)
    # Another program's sign is no desktop's.
    os.remove(desk)
    expect("another program's sign in another kid's folder is judged",
           not lane_try('32', out, 'd9', 1, window=(1005.0, 1013.0)))

    # A part's own programs: the editor runs again only on a sign of the driver's or Theatrix's
    # own process, never of the desktop's.
    part = os.path.join(work, 'editor.err')
    write(os.path.join(part, '300.err'), 'i686-shim: runs laneDriver.exe\n')
    write(os.path.join(part, '301.err'), 'i686-shim: runs C:\\windows\\system32\\explorer.exe\n' + kExplorer)
    sign = subprocess.run([sys.executable, driver, 'own-sign', part, '1', 'laneDriver.exe', 'Theatrix.exe'],
                          capture_output=True, text=True).stdout.strip()
    expect("the desktop's sign does not run the editor again", sign == '', sign)
    write(os.path.join(part, '302.err'), 'i686-shim: runs Z:\\lane\\Theatrix.exe\nwine client error:2c8: write: '
          'Bad file descriptor\n')
    sign = subprocess.run([sys.executable, driver, 'own-sign', part, '1', 'laneDriver.exe', 'Theatrix.exe'],
                          capture_output=True, text=True).stdout.strip()
    expect("Theatrix's own sign runs the editor again", sign == 'a lost wineserver reply: wine client error:2c8: write: '
           'Bad file descriptor', sign)

    # The judge: the compare's verdicts, hung kids, missing verdicts and the parts' results, one
    # count at the end.
    lane = os.path.join(work, 'judge')
    kid(lane, 'av')
    rc, text = judge(lane, 'av')
    lines = text.strip().splitlines()
    expect('a kind that matches passes every verdict', rc == 0 and lines[-1] == '7 passed, 0 failed' and
           'ok   av:callers: 2 lines as the 64-bit report' in lines and 'ok   av:reruns: none' in lines, text)

    kid(lane, 'wndav')
    spoilt = os.path.join(lane, 'kid32')
    lane_try('32', spoilt, 'wndav', 124, "i686-shim: faultKid.exe, thread 00001234 runs on its own block\n"
             "i686-shim: faultKid.exe, thread 00001235 runs on its own block\n", {'4300': kExplorer})
    write('%s/wndav.txt' % spoilt, kReport % ('00402757', '1a4', '00402757', '00402757'))
    write('%s/wndav.txt.site' % spoilt, 'faultKidMain.cpp 73\n')
    rc, text = judge(lane, 'wndav')
    expect('a kid that the lane ended fails its kind, with its threads\' answers',
           'FAIL wndav:ended: the 32-bit kid hung: ended by the lane after 3.5 s; 2 of its threads ran on their own blocks'
           in text and rc == 1, text)
    expect("another process's sign is shown, not counted",
           "note wndav 32-bit try 2: another process (4300) showed the emulator's own message: qemu: uncaught target "
           "signal 11" in text and 'ok   wndav:reruns: none' in text, text)

    kid(lane, 'nested')  # the compare owes it an inner-callers verdict that a one-level report lacks
    kid(lane, 'timer', report=False)
    rc, text = judge(lane, 'nested timer')
    expect('a missing report fails once for all its checks but the exit code',
           'FAIL timer:report: no 32-bit report' not in text and
           'FAIL timer:report: the 64-bit reference left no report' in text and 'timer:verdicts' not in text, text)
    expect('a kind with inner levels gets its inner-callers verdict', 'FAIL nested:inner-callers' in text, text)

    write(os.path.join(lane, 'results'), '0\tguard32:flGuardChain32\texit 0\n1\tbox:the crash box opens\tlaneDriver ended with 5\n')
    rc, text = judge(lane, '')
    expect("the parts' results are counted", text.strip().splitlines()[-3:-1] ==
           ['ok   guard32:flGuardChain32: exit 0', 'FAIL box:the crash box opens: laneDriver ended with 5'] and
           text.strip().endswith('1 passed, 1 failed') and rc == 1, text)
    os.remove(os.path.join(lane, 'results'))
    rc, text = judge(lane, '')
    expect('a lane that checked nothing fails', rc == 1 and text.strip() == '0 passed, 0 failed', text)

    # CI runs every kind and part whatever the variables say.
    env = dict(os.environ, CI='true', THX_LANE_KINDS='av', THX_LANE_PARTS='box')
    kinds, parts = subprocess.run([sys.executable, driver, 'plan'], env=env, capture_output=True,
                                  text=True).stdout.splitlines()
    expect('under CI every kind and part runs', len(kinds.split()) > 30 and 'libcaught' in kinds.split() and
           parts == 'kinds guard32 blockswap box editor', kinds + ' / ' + parts)
    env = dict(os.environ, THX_LANE_KINDS='av timer', THX_LANE_PARTS='box')
    env.pop('CI', None)
    plan = subprocess.run([sys.executable, driver, 'plan'], env=env, capture_output=True, text=True).stdout
    expect('out of CI the variables choose', plan.splitlines() == ['', 'box'], plan)

print('%d failed' % len(failures))
sys.exit(1 if failures else 0)
