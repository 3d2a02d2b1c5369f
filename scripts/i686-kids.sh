# The i686 lane's kids, sourced by scripts/test-i686.sh (and by tests/lane/laneDesktopTest.py,
# which runs them on made-up programs): a kid's tries under the lane's rules
# (scripts/i686-lane.py) and the prefix's desktop they run on.
# Uses: lane (the lane's folder: its prefix, desktop/ and the lock), bin32 (the 32-bit programs),
# WINE (the 32-bit Wine), driver (scripts/i686-lane.py).

elapsed() { python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$(date +%s.%N)"; }

# A kid ends within seconds on a quiet machine (up to a minute beside busy builds); one that
# hangs is ended after this many, and fails its kind.
kid_bound=150

win_path() { echo "Z:$1" | tr / '\\'; }

# check_blocks <pid>: sends the shim's check signal (SIGPWR) to every thread of the emulated
# process <pid>; each thread writes whether it runs on its own block (scripts/i686-shim.c) to the
# process's standard error. A process that is not emulated is left alone: the signal would end a
# process without the shim.
check_blocks() {
  python3 - "$1" <<'PY'
import ctypes, os, sys
libc, pid = ctypes.CDLL(None, use_errno=True), sys.argv[1]
try:
    if pid.isdigit() and os.readlink('/proc/%s/exe' % pid).endswith('/qemu-i386-static'):
        for tid in os.listdir('/proc/%s/task' % pid):
            libc.syscall(234, int(pid), int(tid), 30)  # tgkill(pid, tid, SIGPWR)
except OSError:
    pass  # the process ended meanwhile
PY
}

# ---- the desktop ----

# Wine's desktop process serves every window of the prefix; left to itself it would start and end
# with the kids, and under the emulator it now and then dies (scripts/i686-lane.py, kDesktopImage).
# The lane starts it once under a keeper of its own before the kids, and each 32-bit try first
# checks that it is alive. A try runs holding the desktop's lock shared; a start takes it whole, so
# the desktop starts again only once the tries that ran on the dead one ended, and no try starts
# meanwhile. Each start's processes write their standard error to desktop/<n>.err.
desktop_lock=$lane/desktop.lock

# keeper_runs: whether the keeper that a start began still runs (by its pid and program).
keeper_runs() {
  local pid
  pid=$(cat "$lane/desktop/keeper.pid" 2>/dev/null)
  [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'desktopKeeper\.exe' &&
    case $(ps -o stat= -p "$pid" 2>/dev/null) in '' | Z*) false ;; *) true ;; esac
}

# await_desktop <seconds>: until a desktop process of the prefix runs, at most that long.
await_desktop() {
  local _
  for _ in $(seq $(($1 * 2))); do
    python3 "$driver" desktop-runs "$lane/prefix" && return 0
    sleep 0.5
  done
  return 1
}

# Starts the desktop: the keeper, a user of the desktop that never leaves, unless it still runs;
# then the desktop process, unless the keeper's start of the desktop began one (a desktop whose
# process died keeps its window, and Wine then starts no other for it). Notes the process (i686-lane.py desktop-up). Run with the desktop's lock
# held whole.
start_desktop() {
  local n ready pid err
  mkdir -p "$lane/desktop"
  n=$(($(find "$lane/desktop" -maxdepth 1 -name '*.err' | wc -l) + 1))
  err=$lane/desktop/$n.err
  mkdir -p "$err"
  if ! keeper_runs; then
    ready=$lane/desktop/$n.ready
    (cd "$bin32" && THX_SHIM_ERR_DIR=$err exec "$WINE" desktopKeeper.exe "$(win_path "$ready")" \
      </dev/null >/dev/null 2>&1 8>&- 9>&-) &
    pid=$!
    echo "$pid" >"$lane/desktop/keeper.pid"
    for _ in $(seq 240); do
      [ ! -f "$ready" ] && kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
  fi
  if ! python3 "$driver" desktop-runs "$lane/prefix"; then
    (cd "$bin32" && THX_SHIM_ERR_DIR=$err exec "$WINE" explorer.exe /desktop </dev/null >/dev/null 2>&1 8>&- 9>&-) &
    await_desktop 30
  fi
  python3 "$driver" desktop-up "$lane" "$lane/prefix" "$(cat "$lane/desktop/keeper.pid" 2>/dev/null)"
}

# Before a try or a part that shows windows: starts the desktop again when it died.
ensure_desktop() {
  python3 "$driver" desktop-alive "$lane" >/dev/null && return 0
  (
    flock -x -w $((kid_bound + 60)) 9 || exit 0
    python3 "$driver" desktop-alive "$lane" && exit 0  # another kid's start came first
    start_desktop
  ) 9>"$desktop_lock"
}

# run_kid <32|64> <wine> <bin dir> <kind> <out dir>: the kid's tries, each until it ends or
# kid_bound, until i686-lane.py has no more run again. The last try's exit code, time, start and
# end stay in <out dir>/<kind>.run, its pid in <kind>.pid; a 32-bit kid's processes each write their standard
# error to <kind>.err/<pid>.err (the shim), its standard output and what it wrote before the shim
# ran go to <kind>.out.
run_kid() {
  local bits=$1 wine=$2 bin=$3 kind=$4 out=$5 start rc split=()
  while :; do
    rm -rf "$out/$kind".*
    if [ "$bits" = 32 ]; then
      mkdir -p "$out/$kind.err"
      split=(env "THX_SHIM_ERR_DIR=$out/$kind.err")
    fi
    if [ "$bits" = 32 ]; then
      ensure_desktop
      exec 8>"$desktop_lock"
      flock -s 8
    fi
    start=$(date +%s.%N)
    # Ten seconds before the bound a 32-bit kid that still runs has each of its threads say
    # whether it runs on its own block: a hang of the emulator's making names itself. (A 64-bit
    # process has no handler of the check signal: it would end by it.)
    local checker=""
    if [ "$bits" = 32 ]; then
      (
        trap 'kill $waiting 2>/dev/null; exit 0' TERM
        sleep $((kid_bound - 10)) &
        waiting=$!
        wait $waiting && check_blocks "$(cat "$out/$kind.pid" 2>/dev/null)"
      ) 8>&- &
      checker=$!
    fi
    # (The outer shell's own stderr is not the lane's: a kid that a Unix signal ended is a try's
    # sign, not the shell's news.)
    ( (cd "$bin" && "${split[@]}" timeout -k 10 "$kid_bound" sh -c 'echo $$ >"$0" && exec "$@"' "$out/$kind.pid" \
      "$wine" faultKid.exe "$kind" "$(win_path "$out/$kind.txt")" 0 0 4 >"$out/$kind.out" 2>&1 </dev/null 8>&-); exit $? ) 2>/dev/null
    rc=$?
    exec 8>&-
    if [ -n "$checker" ]; then
      kill "$checker" 2>/dev/null
      wait "$checker" 2>/dev/null
    fi
    echo "$rc $(elapsed "$start") $start $(date +%s.%N)" >"$out/$kind.run"
    python3 "$driver" try "$bits" "$out" "$kind" || break
  done
}
