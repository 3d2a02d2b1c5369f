#!/usr/bin/env python3
"""The i686 lane's desktop (scripts/i686-kids.sh, scripts/i686-lane.py) with made-up programs in
place of Wine's: a desktop process that the test kills, and kids that cannot create their form
while no desktop process of the prefix runs, as the 32-bit kids under the emulator could not.

  laneDesktopTest.py <scripts folder>
"""
import json
import os
import signal
import subprocess
import sys
import tempfile

scripts = os.path.abspath(sys.argv[1])
failures = []


def expect(what, ok, detail=''):
    print('%s %s%s' % ('ok  ' if ok else 'FAIL', what, ('\n    ' + detail.replace('\n', '\n    ')) if not ok and detail else ''))
    if not ok:
        failures.append(what)


# The made-up Wine: its programs are sleeping processes whose command line names the Windows
# program, as the emulated ones' do; each writes its standard error to the shim's file.
kFakeWine = r'''#!/usr/bin/env bash
program=$1; shift
if [ -n "${THX_SHIM_ERR_DIR:-}" ]; then exec 2>>"$THX_SHIM_ERR_DIR/$$.err"; echo "i686-shim: runs $program" >&2; fi
unix() { echo "$1" | sed 's/^Z://' | tr '\\' /; }
desktop() { python3 "$FAKE_DRIVER" desktop-runs "$WINEPREFIX"; }
sleeper() { exec python3 -c 'import time; time.sleep(600)' "$@"; }
case $program in
desktopKeeper.exe)
  touch "$(unix "$1")"
  sleeper desktopKeeper.exe "$@" ;;
explorer.exe)
  sleeper 'C:\windows\system32\explorer.exe' "$@" ;;
faultKid.exe)
  kind=$1 report=$(unix "$2")
  # The kind "kill" kills the desktop as its try begins (the emulator killing it under a kid).
  if [ "$kind" = kill ] && [ ! -f "$FAKE_DIR/killed" ]; then
    touch "$FAKE_DIR/killed"
    kill -KILL "$(python3 -c 'import json, sys; print([e for e in map(json.loads, open(sys.argv[1])) if "up" in e][-1]["pid"])' "$lane/desktop/log")"
    sleep 0.5
  fi
  if [ "$kind" = noform ] || ! desktop; then
    echo "std::runtime_error: cannot create form faultKidForm."
    exit 1
  fi
  echo 'faultKidMain.cpp 73' >"$report.site"
  exit 1 ;;
esac
exit 2
'''


def lane_run(work, steps):
    """Runs the lane's kid functions in a made-up lane: steps is bash run after sourcing them."""
    lane = os.path.join(work, 'lane')
    os.makedirs(os.path.join(lane, 'prefix'), exist_ok=True)
    os.makedirs(os.path.join(lane, 'kid32'), exist_ok=True)
    wine = os.path.join(work, 'wine')
    with open(wine, 'w') as f:
        f.write(kFakeWine)
    os.chmod(wine, 0o755)
    script = '''set -u
lane=%(lane)s bin32=%(work)s WINE=%(wine)s driver=%(scripts)s/i686-lane.py
export WINEPREFIX=$lane/prefix FAKE_DRIVER=$driver FAKE_DIR=%(work)s lane
. %(scripts)s/i686-kids.sh
%(steps)s
''' % dict(lane=lane, work=work, wine=wine, scripts=scripts, steps=steps)
    done = subprocess.run(['bash', '-c', script], capture_output=True, text=True, timeout=300)
    return lane, done.stdout + done.stderr


def desktops(lane):
    log = os.path.join(lane, 'desktop', 'log')
    return [json.loads(l) for l in open(log)] if os.path.exists(log) else []


def tries(lane, kind):
    path = os.path.join(lane, 'kid32', 'tries', kind)
    return [json.loads(l) for l in open(path)] if os.path.exists(path) else []


def end_desktops(lane):
    """Ends what the made-up lane left running: its keeper and desktop processes."""
    pids = [e['pid'] for e in desktops(lane) if 'up' in e]
    keeper = os.path.join(lane, 'desktop', 'keeper.pid')
    if os.path.exists(keeper):
        pids.append(open(keeper).read().strip())
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (OSError, ValueError):
            pass


kStart = '( flock -x 9 && start_desktop ) 9>"$desktop_lock"\n'
kKillDesktop = '''kill -KILL "$(python3 -c 'import json, sys; print([e for e in map(json.loads, open(sys.argv[1])) if "up" in e][-1]["pid"])' "$lane/desktop/log")"
sleep 0.5
'''

with tempfile.TemporaryDirectory() as work:
    # The desktop killed between two kids: the next kid's try starts it again first, and reaches
    # its fault in one try.
    lane, said = lane_run(os.path.join(work, 'between'), kStart + 'run_kid 32 "$WINE" "$bin32" first "$lane/kid32"\n' +
                          kKillDesktop + 'run_kid 32 "$WINE" "$bin32" second "$lane/kid32"\n')
    try:
        log = desktops(lane)
        ups = [e for e in log if 'up' in e]
        for kind in ('first', 'second'):
            got = tries(lane, kind)
            expect('the %s kid reaches its fault in one try on a live desktop' % kind,
                   len(got) == 1 and not got[0]['sign'] and os.path.exists('%s/kid32/%s.txt.site' % (lane, kind)),
                   '%s\n%s' % (got, said))
        expect('the desktop started before the kids, and again after it died',
               len(ups) == 2 and ups[0]['pid'] != ups[1]['pid'] and
               any(e.get('why', '').startswith('explorer.exe (pid %s) was gone' % ups[0]['pid']) for e in log),
               '%s\n%s' % (log, said))
    finally:
        end_desktops(lane)

    # A kid that cannot create its form because the desktop died in its try runs again, its rerun
    # line naming the dead desktop; one that fails so on a live desktop is judged as it is.
    lane, said = lane_run(os.path.join(work, 'within'), kStart + 'run_kid 32 "$WINE" "$bin32" kill "$lane/kid32"\n' +
                          'run_kid 32 "$WINE" "$bin32" noform "$lane/kid32"\n')
    try:
        ups = [e for e in desktops(lane) if 'up' in e]
        got = tries(lane, 'kill')
        expect('a kid whose desktop died before its fault runs again, on a desktop started again',
               [t['again'] for t in got] == [True, False] and len(ups) == 2 and
               os.path.exists('%s/kid32/kill.txt.site' % lane), '%s\n%s' % (got, said))
        judged = subprocess.run([sys.executable, os.path.join(scripts, 'i686-lane.py'), 'judge', lane, 'kill noform'],
                                capture_output=True, text=True).stdout
        expect('its rerun line names the dead desktop',
               'ok   kill:reruns: run again (bound 4 a build): 32-bit try 1: the desktop was gone before its fault: '
               'explorer.exe (pid %s), the desktop it started on, was gone when it ended' % (ups[0]['pid'] if ups else '?')
               in judged, judged)
        got = tries(lane, 'noform')
        expect('a kid that cannot create its form on a live desktop is judged as it is',
               [t['again'] for t in got] == [False] and 'ok   noform:reruns: none' in judged, '%s\n%s' % (got, judged))
        expect('the judge counts the desktop\'s starts',
               'note desktop: start 2 at' in judged and 'note desktop: 2 starts of 4 at most, 2 found its process' in judged,
               judged)
    finally:
        end_desktops(lane)

print('%d failed' % len(failures))
sys.exit(1 if failures else 0)
