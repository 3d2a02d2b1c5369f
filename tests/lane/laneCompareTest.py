#!/usr/bin/env python3
"""The i686 lane's compare (scripts/i686-compare.py) on made-up reports of both builds: what it
counts as the same line, which sections it compares, and how it counts the reports of a file.

  laneCompareTest.py <scripts folder>
"""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile

found = importlib.util.spec_from_file_location('compare', os.path.join(sys.argv[1], 'i686-compare.py'))
compare = importlib.util.module_from_spec(found)
found.loader.exec_module(compare)
failures = []


def expect(what, ok, detail=''):
    print('%s %s%s' % ('ok  ' if ok else 'FAIL', what, ('\n    ' + detail.replace('\n', '\n    ')) if not ok and detail else ''))
    if not ok:
        failures.append(what)


def frame(address, file, line, relative, function, module='faultKid.exe'):
    return '%s +010 %s %s %4d %s %s' % (address, module, file, line, relative, function)


def report(address, sections, message='Access violation at address $%s. Write of address $10.', count=None):
    head = ('date/time          : 2026-12-17, 11:00:00\n%s'
            'exception class    : EExternalException\nexception message  : %s\n' % (
                'count              : %d\n' % count if count else '', message % address if '%s' in message else message))
    return head + ''.join('\n%s:\n%s\n' % (name, '\n'.join(lines)) for name, lines in sections)


def judged(kind, lane_text, ref_text, site='faultKidMain.cpp 73'):
    """The compare's ok/FAIL lines of a kind as {check: (ok, detail)}."""
    with tempfile.TemporaryDirectory() as work:
        for side, text in (('kid32', lane_text), ('ref64', ref_text)):
            os.makedirs(os.path.join(work, side))
            for name, content in ((kind + '.txt', text), (kind + '.txt.site', site + '\n'), (kind + '.run', '1 3.5\n')):
                with open(os.path.join(work, side, name), 'w') as f:
                    f.write(content)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            compare.compare_kind(kind, os.path.join(work, 'ref64'), os.path.join(work, 'kid32'))
    out = {}
    for line in printed.getvalue().splitlines():
        status, _, rest = line.partition(' ')
        name, _, detail = rest.partition(' ')
        if status in ('ok', 'FAIL'):
            out[name.split(':', 1)[1]] = (status == 'ok', detail)
    return out, printed.getvalue()


# ---- a signature's pointer-sized integers ----
proc64 = 'faultKid.exe a.cpp:10+2 Proc(HWND__*, unsigned int, unsigned long long, long long)'
for proc32, same, why in (
        ('faultKid.exe a.cpp:10+2 Proc(HWND__*, unsigned int, unsigned int, long)', True, 'WPARAM and LPARAM'),
        ('faultKid.exe a.cpp:10+2 Proc(HWND__*, unsigned int, unsigned long, int)', True, 'ULONG_PTR and INT_PTR'),
        ('faultKid.exe a.cpp:10+2 Proc(HWND__*, unsigned int, unsigned long long, long long)', True,
         'a 64-bit integer on both'),
        ('faultKid.exe a.cpp:10+2 Proc(HWND__*, unsigned int, unsigned int, short)', False, 'a short is no LPARAM'),
        ('faultKid.exe a.cpp:10+2 Proc(HWND__*, unsigned long long, unsigned int, long)', False,
         'a 64-bit integer on i686 where x86_64 has an int'),
        ('faultKid.exe a.cpp:10+2 Proc(HWND__*, unsigned int, long, long)', False, 'the sign differs')):
    expect('%s: %s' % (why, 'the same' if same else 'differs'), compare.same_key(proc32, proc64) == same, proc32)
expect('a 32-bit "long long" is no 64-bit "long"', not compare.same_key('x f(long long)', 'x f(long)'))
expect('a 32-bit "long" is no 64-bit "long" of another line', not compare.same_key('x f(long)', 'x g(long)'))

# ---- the sections that hold a fault ----
main64 = [frame('0000000140001000', 'faultKidTakeOver.cpp', 50, '+2', 'MainWriteTwenty()'),
          frame('0000000140001100', 'faultKidTakeOver.cpp', 220, '+6', 'HandlerWorker()'),
          frame('0000000140001200', 'faultKidMain.cpp', 600, '+40', 'wmain')]
dispatch64 = ['000000017000a000 +020 ntdll.dll KiUserExceptionDispatcher']
main32 = [frame('00401000', 'faultKidTakeOver.cpp', 50, '+2', 'MainWriteTwenty()'),
          frame('00401100', 'faultKidTakeOver.cpp', 220, '+6', 'HandlerWorker()'),
          frame('00401200', 'faultKidMain.cpp', 600, '+40', 'wmain')]
dispatch32 = ['7bc5a000 +020 ntdll.dll KiUserExceptionDispatcher']
worker64 = [frame('0000000140002000', 'faultKidMain.cpp', 73, '', 'WriteTen()'), '>> created by thread at:',
            frame('0000000140003000', 'faultKidTakeOver.cpp', 538, '+3', 'StartHeapHoldingWorker()')]
worker32 = [frame('00402000', 'faultKidMain.cpp', 73, '', 'WriteTen()'), '>> created by thread at:',
            frame('00403000', 'faultKidTakeOver.cpp', 538, '+3', 'StartHeapHoldingWorker()')]


def held(address, worker, dispatch, main):
    return report(address, [('thread ($1b0)', worker), ('main thread ($1a4) <suspended>', dispatch + main),
                            ('thread ($1c0)', ['>> waiting'])])


ref = held('0000000140002000', worker64, dispatch64, main64)
got, text = judged('handlerworker', held('00402000', worker32, dispatch32, main32), ref)
expect('a main thread holding a fault is compared with the faulting thread',
       got.get('levels') == (True, 'thread; main thread <suspended>') and got.get('callers', (False,))[0], text)
# Above the dispatch the thread waits for its report: the report finds it anywhere in that wait.
waits64 = [frame('0000000140004000', 'flHandler.cpp', 240, '+5', 'HandlingMoves(unsigned long, unsigned long)'),
           frame('0000000140004100', 'flHandler.cpp', 1020, '', 'HandleCaughtException()')]
waits32 = [frame('00404000', 'flHandler.cpp', 980, '+7', 'WaitServingSent(void*, unsigned long)'),
           frame('00404100', 'flHandler.cpp', 1018, '', 'HandleCaughtException()')]
got, text = judged('handlerworker', held('00402000', worker32, waits32 + dispatch32, main32),
                   held('0000000140002000', worker64, waits64 + dispatch64, main64))
expect("where in its wait the report found a thread with a fault of its own is not compared",
       got.get('callers', (False,))[0], text)
got, text = judged('handlerworker', held('00402000', worker32, dispatch32, main32[:1]), ref)
expect("a main thread section that lost its own fault's callers fails",
       not got['callers'][0] and 'lines of main thread <suspended> differ from line 3 on' in got['callers'][1] and
       'HandlerWorker()' in got['callers'][1], text)
lost_relative = worker32[:2] + [frame('00403000', 'faultKidTakeOver.cpp', 538, '', 'StartHeapHoldingWorker()')]
got, text = judged('handlerworker', held('00402000', lost_relative, dispatch32, main32), ref)
expect("a created-by frame without its relative line fails", not got['callers'][0] and
       'faultKidTakeOver.cpp:538 StartHeapHoldingWorker()' in got['callers'][1] and
       'faultKidTakeOver.cpp:538+3 StartHeapHoldingWorker()' in got['callers'][1], text)
quiet = report('00402000', [('thread ($1b0)', worker32), ('main thread ($1a4)', main32)])
got, text = judged('handlerworker', quiet, report('0000000140002000', [('thread ($1b0)', worker64),
                                                                        ('main thread ($1a4)', main64[:1])]))
expect('a thread without a fault of its own is not compared', got.get('callers', (False,))[0] and
       got.get('levels') == (True, 'thread'), text)

# ---- the reports of a file ----
one = [('main thread ($1a4)', [frame('00401000', 'faultKidShapes.cpp', 100, '+5', 'Throw()')])]
one64 = [('main thread ($1a4)', [frame('0000000140001000', 'faultKidShapes.cpp', 100, '+5', 'Throw()')])]
two = [('main thread ($1a4)', [frame('00401000', 'faultKidShapes.cpp', 120, '+7', 'Again()')])]
two64 = [('main thread ($1a4)', [frame('0000000140001000', 'faultKidShapes.cpp', 120, '+7', 'Again()')])]
msg = 'faultKid throws.'
ref = report('', one64, msg) + '\n' + report('', two64, msg)
got, text = judged('catchsendcap', report('', one, msg, count=2), ref, 'faultKidShapes.cpp 100')
expect('two faults merged into one report where the 64-bit build saved two fail',
       not got['message'][0] and 'count 2' in got['message'][1], text)
got, text = judged('catchsendcap', report('', one, msg) + '\n' + report('', two, msg), ref, 'faultKidShapes.cpp 100')
expect("each report of the file is compared", all(ok for ok, _ in got.values()) and
       got['levels'][1] == 'report 1: main thread; report 2: main thread', text)
got, text = judged('catchsendcap', report('', one, msg) + '\n' + report('', one, msg), ref, 'faultKidShapes.cpp 100')
expect("a later report's differing stack fails", not got['callers'][0] and 'Again()' in got['callers'][1], text)

print('%d failed' % len(failures))
sys.exit(1 if failures else 0)
