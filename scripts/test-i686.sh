#!/usr/bin/env bash
# The i686 lane: runs the 32-bit build, the product's target, under 32-bit Wine carried by
# qemu's user-mode emulator (this machine's kernel runs no 32-bit code), and checks it against
# the 64-bit build. Usage: test-i686.sh (after scripts/build.sh x64 and x86).
#
# Everything it needs lives in build/x86/lane: the downloaded Debian i386 packages (debs/, kept
# between runs of this checkout), the package lists it chose them from (apt/: a configuration and
# state of its own, so the machine's package architectures, lists and packages stay as they are),
# the sysroot they unpack into, the shim that covers two faults of the emulator
# (scripts/i686-shim.c), a fresh win32 prefix and the reports. The emulator is registered for
# i386 ELF files under a name of this run's own, and that registration, and only that one, is
# removed when the script ends; a binfmt_misc mount that a lane made goes when the last lane that
# used it ends (several work trees may run the lane at once).
#
# What it checks, each a line "ok"/"FAIL" and a closing "N passed, N failed":
# - the fault kid (tests/fakes/faultKid, built for i686) on the kinds of kLaneKinds below, each
#   against the 64-bit kid's run of the same kind under wine64 (the reference): the exit code;
#   the message; the file:line of the fault, which must be the one the kid wrote beside its
#   report; and every level of the faulting thread (its inner exception levels, its
#   ">> created by" line) frame for frame (scripts/i686-compare.py). Every kind must have all
#   its verdicts: a kind the compare script never reached fails;
# - the 32-bit checks that need the i686 build's own code (kGuard32Checks);
# - the shim names a thread that the emulator moved onto another thread's block (blockswap), the
#   sign by which a kid's run that the emulator spoilt is run again;
# - the crash box of a 32-bit program opens, and a real key press (Esc) closes it (its window procedure
#   is a method stub built at run time, which only the 32-bit build runs as 32-bit code);
# - Theatrix opens the settings editor from the settings files beside it, switches a page and
#   ends by Cancel; a screenshot of the editor lands in build/x86/lane/screenshots.
#
# Kinds the emulator cannot show stay in the 64-bit suite only (kLeftOut below, each with what
# it did under the emulator).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lane=$root/build/x86/lane
bin32=$root/build/x86/bin
bin64=$root/build/x64/bin
passed=0
failed=0
t0=$(date +%s.%N)

say() { echo "i686: $*"; }
elapsed() { python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$(date +%s.%N)"; }
check() { # check <name> <0: ok> [detail]
  if [ "$2" = 0 ]; then
    passed=$((passed + 1))
    echo "ok   $1${3:+: $3}"
  else
    failed=$((failed + 1))
    echo "FAIL $1${3:+: $3}"
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ] && [ "$passed" -gt 0 ]
  exit $?
}

# ---- the sysroot ----

# apt-get with the lane's own configuration and state: the machine's sources, its package
# status read only, its own architecture and i386 beside it. Nothing of the machine's changes:
# no foreign architecture is added to it, and its package lists stay as they are.
lane_apt() {
  mkdir -p "$lane/apt/state/lists/partial" "$lane/apt/cache/archives/partial"
  apt-get -o Dir::State="$lane/apt/state" -o Dir::State::status=/var/lib/dpkg/status \
    -o Dir::Cache="$lane/apt/cache" -o APT::Architectures::="$(dpkg --print-architecture)" \
    -o APT::Architectures::=i386 "$@"
}

# The i386 packages that installing wine32 would bring, the preloader, the X libraries Wine
# loads, the mingw zlib1.dll that Wine's user32 imports, and the emulator.
lane_packages() {
  lane_apt install -s --no-install-recommends wine32:i386 2>/dev/null | sed -n 's/^Inst \([^ ]*:i386\) .*/\1/p'
  local extra
  for extra in wine32-preloader libxrender1 libxrandr2 libxi6 libxcursor1 libxfixes3 libxinerama1 \
    libxcomposite1 libxxf86vm1; do
    echo "$extra:i386"
  done
  echo libz-mingw-w64
  echo qemu-user-static
}

# Wine's i386 preloader has its ELF headers in a segment of their own at 0x08048000 and its code
# at 0x7d400000. qemu-user 7.2 reserves the whole span an image covers, so the 1.9 GB between
# the two stay reserved for nothing; the emulated stack then lands below 0x08048000, inside the
# low area the preloader wants to keep for Windows, which it therefore gives up. A Windows
# process is left with about 100 MB below 0x07000000 and a few MB at the top: Theatrix, its DLLs
# and the crash engine's emergency reserve fill that, and the next thread's stack finds no room
# (CreateThread: STATUS_NO_MEMORY). The headers segment moves to the page below the code, as the
# kernel would place nothing in between anyway; run again, it finds nothing to move.
move_preloader_headers() {
  python3 - "$1" <<'PY'
import os, struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
if data[:5] != b'\x7fELF\x01':
    sys.exit('%s: not a 32-bit ELF file' % path)
phoff, = struct.unpack_from('<I', data, 28)
size, count = struct.unpack_from('<HH', data, 42)
ph = [list(struct.unpack_from('<8I', data, phoff + i * size)) for i in range(count)]
loads = sorted((p for p in ph if p[0] == 1), key=lambda p: p[2])
page = 0x1000
if len(loads) < 2:
    sys.exit(0)
first, second = loads[0], loads[1]
if first[1] != 0 or first[5] > page or second[2] - first[2] < 16 << 20:
    sys.exit(0)
old = first[2]
new = (second[2] & ~(page - 1)) - page
for i, p in enumerate(ph):
    if p[0] in (1, 4) and old <= p[2] < old + page:  # the headers' load and note segments
        p[2] += new - old
        p[3] += new - old
        struct.pack_into('<8I', data, phoff + i * size, *p)
# A new file in its place: processes still running the old one keep it.
open(path + '.new', 'wb').write(data)
os.chmod(path + '.new', os.stat(path).st_mode)
os.replace(path + '.new', path)
PY
}

make_sysroot() {
  local debs=$lane/debs sysroot=$lane/sysroot
  mkdir -p "$debs"
  local list
  list=$(lane_packages | sort -u)
  if [ "$(echo "$list" | wc -l)" -lt 20 ]; then
    lane_apt update -q >/dev/null || return 1
    list=$(lane_packages | sort -u)
  fi
  # A package already in the cache is not downloaded again.
  local want=() pkg name
  for pkg in $list; do
    name=${pkg%%:*}
    compgen -G "$debs/${name}_*" >/dev/null || want+=("$pkg")
  done
  if [ ${#want[@]} -gt 0 ]; then
    say "downloading ${#want[@]} packages"
    # Package lists older than the archive name files it no longer has: once more after an
    # update.
    (cd "$debs" && lane_apt download -q "${want[@]}" >/dev/null 2>&1) ||
      { lane_apt update -q >/dev/null && (cd "$debs" && lane_apt download -q "${want[@]}" >/dev/null); } || return 1
  fi
  # The sysroot is unpacked again whenever the set of packages changed.
  local stamp
  stamp=$(ls "$debs" | sha1sum | cut -c1-16)
  if [ "$(cat "$sysroot/.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$sysroot"
    mkdir -p "$sysroot"
    local deb
    for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot" || return 1; done
    # What libwine's install script makes: Wine's builtin zlib1.dll from the mingw one, marked
    # at offset 64 as Wine marks its builtin DLLs.
    local dlldir=$sysroot/usr/lib/i386-linux-gnu/wine/i386-windows
    {
      head -c 64 "$sysroot/usr/i686-w64-mingw32/lib/zlib1.dll"
      printf 'Wine builtin DLL'
      head -c 16 /dev/zero
      tail -c +97 "$sysroot/usr/i686-w64-mingw32/lib/zlib1.dll"
    } >"$dlldir/zlib1.dll"
    # The emulated loader reads the sysroot's own cache, not the machine's.
    mkdir -p "$sysroot/etc"
    echo "include /etc/ld.so.conf.d/*.conf" >"$sysroot/etc/ld.so.conf"
    ldconfig -r "$sysroot" || return 1
    echo "$stamp" >"$sysroot/.stamp"
  fi
  move_preloader_headers "$sysroot/usr/lib/wine/wine-preloader" || return 1
  local libc
  libc=$(ls "$sysroot"/lib/i386-linux-gnu/libc.so.6 "$sysroot"/usr/lib/i386-linux-gnu/libc.so.6 2>/dev/null | head -1)
  gcc -m32 -O2 -fPIC -shared -nostdlib -fno-stack-protector -o "$lane/shim.so" "$root/scripts/i686-shim.c" "$libc" ||
    return 1
}

# ---- the emulator's registration ----

binfmt=/proc/sys/fs/binfmt_misc
# Unique to this run: two work trees side by side each remove only their own.
reg_name="thx-i386-$(echo "$root" | sha1sum | cut -c1-8)-$$"
registered=""
# The lanes of all work trees on the machine share the binfmt_misc mount: the one that mounted it
# leaves this mark, and the last lane to end with no other lane's registration left unmounts it.
# Both steps run under one machine-wide lock.
binfmt_lock=/tmp/thx-i686-binfmt.lock
binfmt_mark=/tmp/thx-i686-binfmt.mounted

register_emulator() {
  (
    flock 9
    if [ ! -f "$binfmt/register" ]; then
      mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null && touch "$binfmt_mark"
    fi
    [ -f "$binfmt/register" ] || exit 1
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":$reg_name:M::$magic:$mask:$lane/sysroot/usr/bin/qemu-i386-static:F" >"$binfmt/register" 2>/dev/null
  ) 9>"$binfmt_lock"
  [ -f "$binfmt/$reg_name" ] || return 1
  registered=$binfmt/$reg_name
}

unregister_emulator() {
  (
    flock 9
    if [ -n "$registered" ] && [ -f "$registered" ]; then echo -1 >"$registered"; fi
    if [ -f "$binfmt_mark" ] && [ -f "$binfmt/register" ] && ! compgen -G "$binfmt/thx-i386-*" >/dev/null; then
      umount "$binfmt" 2>/dev/null && rm -f "$binfmt_mark"
    fi
  ) 9>"$binfmt_lock"
  registered=""
}

# ---- the kinds ----

# The kinds the emulator shows as a processor does: faultKid's name for each.
# av: null write; freedread: a read of freed memory; intdivide; illegal: an illegal instruction;
# breakpoint; overflow: stack overflow on the main thread; abort; purecall; throws: throw (main
# thread), wndproc (out of a plain window procedure), wndthrow (out of a form of the window
# layer), intthrow (a throw of an int), noexcept (a throw out of a function that promised none);
# nested: a throw while handling a throw; deepcaught: a caught throw reported with the callers
# kept at the throw; waitprobe: a throw in a form whose report sends to the main thread while it
# waits for the report; workers that fault and end alone, the program going on: threadav (a null
# write on a CreateThread thread), workthrow and workav (a throw and a null write in a work
# item), threadoverflow (a worker's stack overflow); freezehold: the watchdog holding off while
# a caught exception's report runs; heaplock: a worker faults holding the heap's locks and
# makes its own report once the handling thread is shown waiting for them (it is not landed);
# std::thread workers: threadthrow (a throw that ends the program) and stdthreadav (a null
# write, the program going on), whose stacks hold the C++ run time's thread routine; raises on
# CreateThread workers, the program going on: noncontworker (a noncontinuable exception),
# foreignthrow and foreignbadinfo (another compiler's throw record, whole and damaged); reports
# after which a new thread starts: cthreadthrow (a throw that ends a CreateThread worker),
# stdthreads (a std::thread's throw while other std::threads wait), caught (a caught throw on the
# main thread reported while the program goes on), freeze (the watchdog's report of a frozen main
# thread).
# The emulator's race: a report suspends each other thread, reads its registers and resumes it,
# then starts a thread (its completion thread; the pool's next worker). Now and then the new
# thread runs on the TEB and C library block of the thread just resumed, or the resumed one on
# the new one's (qemu keeps one descriptor table for all threads, see scripts/i686-shim.c): the
# kid then stops at a breakpoint in Wine's thread start (exit 3), dies by SIGSEGV, hangs, or
# leaves a report whose other threads' sections say "internal error". A 40-line program without
# the crash library (a waiting thread suspended, read and resumed, then a thread started, 200
# rounds) ended so in 10 of 10 runs within its first 7 rounds; without the suspension 10 of 10
# ran clean, and under wine64 3 of 3. The shim names such a thread (at a signal it takes, or
# when the lane asks a kid that still runs near the bound), and the lane runs the kid again.
# The worker kinds ended as their 64-bit kid in ten of ten lane runs (7 to 28 s a kid on a
# loaded machine); about one kid in three of them was run again after the emulator's signs.
kLaneKinds="av freedread intdivide illegal breakpoint overflow abort purecall throw noexcept wndproc wndthrow intthrow nested
  deepcaught waitprobe threadav workthrow workav threadoverflow freezehold heaplock threadthrow stdthreadav
  noncontworker foreignthrow foreignbadinfo cthreadthrow stdthreads caught freeze coldwndproc reenter pointerwalk bigframe"

# ======== kLeftOut: kinds that stay in the 64-bit suite, with what they did under the emulator ========
# Measured by running each kind ten times in a row as the lane does (a kind joins the lane once
# it passes ten of ten); "1 of 1" is the run in which it first failed.
# - threads, storm (many threads at once): the emulator itself died by SIGSEGV in all five tries
#   of a run, no report.
# - fpdivide fpinvalid fpoverflow fpunderflow fpinexact fpdenormal: exit 4, the fault did not
#   happen: unmasked x87/SSE exceptions do not trap under the emulator.
# - Kinds of the engine's own workings (plug-ins, handlers, settings, report files, the boxes)
#   are the 64-bit suite's; the box part below shows one box of the 32-bit build.
# ========================================================================================

# ======== Kinds that fail today for a known reason, open to be fixed ========
# One line a kind or one check of it ("<kind>" or "<kind>:<check>") and the reason. Their checks
# run and print, as "open", but do not fail the lane; a kind of this table that passes is counted
# as passed and should leave the table.
kOpenToday="reenter:callers the 32-bit walk (1 of 1) shows the inner UiWndProc's call only once (the 64-bit stack has that call site twice, once for the send and once for the dispatch), and in place of the throw's lambda and std::function frames the return addresses of the window layer's handler (Application::HandleException below UiDispatch's catch), which the catch's calls left where the unwound frames were"
# ========================================================================================

# THX_LANE_KINDS="kind ..." runs those kinds only, and THX_LANE_PARTS names the parts to run
# ("kinds", "guard32", "blockswap", "box", "editor"; all when unset): to look at a few while working on them.
# The lane of CI (CI=true) runs every kind and part whatever they say.
laneKinds=${THX_LANE_KINDS-$kLaneKinds}
kAllParts="kinds guard32 blockswap box editor"
lane_parts=" ${THX_LANE_PARTS:-$kAllParts} "
if [ "${CI:-}" = true ]; then
  laneKinds=$kLaneKinds
  lane_parts=" $kAllParts "
fi
[[ $lane_parts == *" kinds "* ]] || laneKinds=""

# The reason a check ("<kind>:<check>") or a kind of kOpenToday is open, or nothing.
# Matched as plain text: a check's name may hold a path.
open_reason() {
  local line check=$1 kind=${1%%:*}
  while IFS= read -r line; do
    case $line in
      "$check "*) echo "${line#"$check "}"; return ;;
      "$kind "*) echo "${line#"$kind "}"; return ;;
    esac
  done <<<"$kOpenToday"
}

# A kid ends within seconds on a quiet machine (up to a minute beside busy builds); one that
# hangs is ended after this many, and fails its kind (see ended_checks).
kid_bound=150

win_path() { echo "Z:$1" | tr / '\\'; }

# check_blocks <text> ...: sends the shim's check signal (SIGPWR) to every thread of every
# emulated process whose command line holds each <text>; each thread writes whether it runs on its own block
# (scripts/i686-shim.c) to its process's standard error. Nothing else is signalled: the signal
# would end a process without the shim (timeout, this script).
check_blocks() {
  python3 - "$@" <<'PY'
import ctypes, os, sys
libc, texts = ctypes.CDLL(None, use_errno=True), [t.encode() for t in sys.argv[1:]]
for pid in filter(str.isdigit, os.listdir('/proc')):
    try:
        if not os.readlink('/proc/%s/exe' % pid).endswith('/qemu-i386-static'):
            continue
        line = open('/proc/%s/cmdline' % pid, 'rb').read()
        if not all(t in line for t in texts):
            continue
        for tid in os.listdir('/proc/%s/task' % pid):
            libc.syscall(234, int(pid), int(tid), 30)  # tgkill(pid, tid, SIGPWR)
    except OSError:
        pass  # the process ended meanwhile
PY
}

# run_kid <wine> <bin dir> <kind> <out dir>: one run of the kid; its exit code and time go to
# <out dir>/<kind>.run.
run_kid() {
  local wine=$1 bin=$2 kind=$3 out=$4 start rc
  local try retried=""
  for try in 1 2 3 4 5; do
    rm -f "$out/$kind".*
    start=$(date +%s.%N)
    # Ten seconds before the bound a 32-bit kid that still runs has each of its threads say
    # whether it runs on its own block: a hang of the emulator's making names itself. (A 64-bit
    # process has no handler of the check signal: it would end by it.)
    local checker=""
    if [ "$bin" = "$bin32" ]; then
      (
        trap 'kill $waiting 2>/dev/null; exit 0' TERM
        sleep $((kid_bound - 10)) &
        waiting=$!
        wait $waiting && check_blocks "$(win_path "$out/$kind.txt")"
      ) &
      checker=$!
    fi
    (cd "$bin" && timeout -k 10 "$kid_bound" "$wine" faultKid.exe "$kind" "$(win_path "$out/$kind.txt")" 0 0 4 \
      >"$out/$kind.out" 2>&1 </dev/null)
    rc=$?
    if [ -n "$checker" ]; then
      kill "$checker" 2>/dev/null
      wait "$checker" 2>/dev/null
    fi
    echo "$rc $(elapsed "$start")" >"$out/$kind.run"
    # The emulator now and then fails on its own: an assertion of the emulated loader, a lost
    # wineserver reply ("wine client error"), its C library's "stack smashing detected", a
    # process of Wine killed by a fault signal (a Windows program's faults end it with a Windows
    # exit code, never by a Unix signal), a thread that the shim found on another thread's
    # block (at a signal it took, or asked before the bound), after which the process may also
    # hang or leave half a report. Such a run says nothing about the kid: it runs again, up to
    # five times (on a busy machine the emulator fails under several runs of one kid in a row).
    # Nothing else does: a kid that ended without a report, or hung, with no sign of the
    # emulator's failing, fails its kind.
    local emulator=""
    ! grep -qaE "^qemu: |\\*\\*\\* stack smashing detected \\*\\*\\*|^wine client error|^i686-shim: faultKid\\.exe, .* runs on another thread's block" \
      "$out/$kind.out" || emulator=1
    case $rc in 132 | 134 | 135 | 136 | 139) emulator=1 ;; esac  # SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV
    if [ -n "$emulator" ]; then
      [ "$try" = 5 ] || retried="$retried$kind (exit $rc) "
      continue
    fi
    break
  done
  [ -z "$retried" ] || echo "$retried" >>"$out/retried"
}

# The 64-bit reference: the same kinds of the 64-bit kid under wine64, in a prefix of its own.
reference_runs() {
  local out=$lane/ref64
  [ -n "$laneKinds" ] || return 0
  rm -rf "$out" "$lane/prefix64"
  mkdir -p "$out"
  (
    . "$root/scripts/wine-env.sh"
    export THX_FORCE_XVFB=1
    trap wine_env_stop EXIT
    if [ -f "$root/build/x64/wineprefix/system.reg" ]; then
      copy_prefix "$root/build/x64/wineprefix" "$lane/prefix64"
    fi
    wine_env_start "$lane/prefix64"
    local kind
    for kind in $laneKinds; do run_kid "$WINE" "$bin64" "$kind" "$out"; done
  ) >"$lane/ref64.log" 2>&1
}

# ---- the run ----

for f in "$bin32/faultKid.exe" "$bin32/boxKid.exe" "$bin32/Theatrix.exe" "$bin32/laneDriver.exe" "$bin32/flGuardChain32.exe" \
  "$bin64/faultKid.exe"; do
  if [ ! -f "$f" ]; then
    say "missing $f: build both targets first (scripts/build.sh x64 and x86)"
    check "the builds are there" 1 "$f"
    finish
  fi
done
# What scripts/test.sh leaves set for the 64-bit suite is not the lane's.
unset WINEPREFIX THX_SLOTS DISPLAY
mkdir -p "$lane"
rm -rf "$lane/kid32" "$lane/screenshots"
mkdir -p "$lane/kid32" "$lane/screenshots"

# The reference runs beside the sysroot's set-up and the 32-bit wineboot.
reference_runs &
ref_pid=$!

t=$(date +%s.%N)
if ! make_sysroot >"$lane/sysroot.log" 2>&1; then
  tail -n 20 "$lane/sysroot.log"
  say "the sysroot could not be made (see $lane/sysroot.log)"
  check "sysroot" 1
  wait $ref_pid
  finish
fi
say "sysroot ready in $(elapsed "$t") s"

sysroot=$lane/sysroot
wine_started=""
# Wine's processes end first: ending them runs the emulated wineserver, which needs the
# registration.
cleanup() {
  if kill -0 "$ref_pid" 2>/dev/null; then kill "$ref_pid" 2>/dev/null; wait "$ref_pid" 2>/dev/null; fi
  [ -z "$wine_started" ] || wine_env_stop >/dev/null 2>&1
  unregister_emulator
}
trap cleanup EXIT
trap 'exit 1' INT TERM
if ! register_emulator; then
  echo "i686: THIS MACHINE CANNOT REGISTER THE EMULATOR (binfmt_misc): the i686 lane cannot run"
  unregister_emulator
  check "the emulator is registered" 1
  wait $ref_pid
  finish
fi

. "$root/scripts/wine-env.sh"
WINE=$sysroot/usr/lib/wine/wine
# The machine's 64-bit wineserver fails with i386 clients under the emulator.
WINESERVER=$sysroot/usr/lib/wine/wineserver32
export WINESERVER WINEARCH=win32 THX_FORCE_XVFB=1
export QEMU_LD_PREFIX=$sysroot
# Set for the emulated processes only: the machine's own programs are not to load the shim.
export QEMU_SET_ENV=LD_PRELOAD=$lane/shim.so
# A wineboot cut short leaves no system DLLs. The registry reaches the disk only when the
# wineserver saves it, up to half a minute after wineboot has ended: a prefix is made when both
# are there. Under the emulator on a busy machine wineboot takes minutes.
prefix_made() {
  [ -f "$lane/prefix/drive_c/windows/system32/kernel32.dll" ] || return 1
  local _
  for _ in $(seq 180); do
    [ ! -f "$lane/prefix/system.reg" ] || return 0
    sleep 0.5
  done
  return 1
}
export THX_WINEBOOT_TIMEOUT=600
t=$(date +%s.%N)
wine_started=1
wine_env_start "$lane/prefix" fresh
# The emulator now and then ends wineboot itself before the prefix is made (what it said is in
# prefix.wineboot.log): up to twice more.
for again in 1 2; do
  ! prefix_made || break
  say "wineboot made no prefix after $(elapsed "$t") s: once more ($(grep -acE '^qemu: ' "$lane/prefix.wineboot.log") failures of the emulator)"
  wine_env_stop >/dev/null 2>&1
  wine_env_start "$lane/prefix" fresh
done
say "wineboot of a fresh win32 prefix: $(elapsed "$t") s"
if ! prefix_made; then
  check "32-bit Wine starts under the emulator" 1 "wineboot made no prefix"
  wait $ref_pid
  finish
fi
t=$(date +%s.%N)
timeout 120 "$WINE" cmd.exe /c exit >/dev/null 2>&1 </dev/null
say "a program start (cmd.exe /c exit): $(elapsed "$t") s"

# Four kids at a time: each is one process of its own, and one that hangs holds no core.
kids=()
[ "$laneKinds" = "$kLaneKinds" ] || say "the kinds of THX_LANE_KINDS only: $laneKinds"
for kind in $laneKinds; do
  if [ ${#kids[@]} -ge 4 ]; then
    wait "${kids[0]}"
    kids=("${kids[@]:1}")
  fi
  run_kid "$WINE" "$bin32" "$kind" "$lane/kid32" &
  kids+=($!)
done
[ ${#kids[@]} = 0 ] || wait "${kids[@]}"  # a bare wait would wait for the display server too
wait $ref_pid

[ ! -f "$lane/kid32/retried" ] || say "run again after the emulator failed under them (its message, or a Unix signal): $(tr -d '\n' <"$lane/kid32/retried")"
open=""
# judge <kind or part>:<check> <0: ok> <detail>: a check, or an "open" line for a kind or part of
# kOpenToday that fails.
judge() {
  local reason
  reason=$(open_reason "$1")
  if [ "$2" != 0 ] && [ -n "$reason" ]; then
    echo "open $1: $3 (open today: $reason)"
    [[ " $open " == *" ${1%%:*} "* ]] || open="$open ${1%%:*}"
  else
    check "$1" "$2" "$3"
  fi
}
compare_out=$lane/compare.out
python3 "$root/scripts/i686-compare.py" "$lane/ref64" "$lane/kid32" "$laneKinds" >"$compare_out" 2>"$lane/compare.err"
compare_rc=$?
while read -r status name detail; do
  case "$status" in
    ok) judge "$name" 0 "$detail" ;;
    FAIL) judge "$name" 1 "$detail" ;;
    *) echo "$status $name $detail" ;;
  esac
done <"$compare_out"
# The compare script must have ended well and given every kind all its verdicts: a kind it never
# reached (it failed on an earlier one) would otherwise pass unseen.
[ "$compare_rc" = 0 ] || sed 's/^/  /' "$lane/compare.err" | tail -n 8
check "the compare script ended well" "$compare_rc" "exit $compare_rc ($lane/compare.err)"
# "<kind> <check> ..." a line: the verdicts each kind must have ("report" stands for the checks of
# a report when it is missing).
python3 - "$root/scripts/i686-compare.py" $laneKinds >"$lane/verdicts" <<'PY'
import importlib.util, sys
found = importlib.util.spec_from_file_location('compare', sys.argv[1])
compare = importlib.util.module_from_spec(found)
found.loader.exec_module(compare)
for kind in sys.argv[2:]:
    print(kind, ' '.join(compare.verdicts(kind)))
PY
for kind in $laneKinds; do
  wanted=$(sed -n "s/^$kind //p" "$lane/verdicts")
  missing=""
  [ -n "$wanted" ] || missing=" (the compare script names none)"
  for v in $wanted; do
    grep -qE "^(ok|FAIL) $kind:$v( |$)" "$compare_out" ||
      { [ "$v" != exit ] && grep -qE "^FAIL $kind:report " "$compare_out"; } || missing="$missing $v"
  done
  [ -z "$missing" ] || judge "$kind:verdicts" 1 "no verdict of:$missing"
done

# A kid that the bound ended hung, whatever its report says (a report is complete long before
# the kid ends): its kind fails, in both builds.
for kind in $laneKinds; do
  for side in kid32:32 ref64:64; do
    read -r rc took 2>/dev/null <"$lane/${side%:*}/$kind.run" || rc=""
    case $rc in
      124 | 137)
        own=$(grep -ac "^i686-shim: faultKid\.exe, thread .* runs on its own block" "$lane/${side%:*}/$kind.out")
        check "$kind:ended" 1 "the ${side#*:}-bit kid hung: ended by the lane after $took s$(
          [ "$side" != kid32:32 ] || echo "; $own of its threads ran on their own blocks")" ;;
      "") check "$kind:ended" 1 "the ${side#*:}-bit kid did not run" ;;
    esac
  done
done

# bmp_to_png <24-bit bitmap> <png>: a driver's picture as a PNG (the machine need not have an
# imaging module); prints the number of colours in it, counted up to 256: a blank or unpainted
# window has a handful. Its complaints go to <png>.log.
bmp_to_png() {
  python3 - "$1" "$2" <<'PY' 2>"$2.log"
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
if data[:2] != b'BM' or len(data) < 54:
    sys.exit('not a bitmap')
offset, = struct.unpack_from('<I', data, 10)
width, height, _, bits = struct.unpack_from('<iiHH', data, 18)
if bits != 24 or not 0 < width <= 8192 or not 0 < abs(height) <= 8192:
    sys.exit('a %dx%d bitmap of %d bits' % (width, height, bits))
stride = (width * 3 + 3) & ~3
if offset + stride * abs(height) > len(data):
    sys.exit('the bitmap is cut short')
rows, colours = [], set()
for y in range(abs(height)):
    at = offset + (abs(height) - 1 - y if height > 0 else y) * stride  # bottom-up unless negative
    bgr = data[at:at + width * 3]
    rgb = bytearray(len(bgr))
    rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
    rows.append(b'\0' + bytes(rgb))
    if len(colours) < 256:
        colours.update(bytes(rgb[i:i + 3]) for i in range(0, len(rgb), 3))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
with open(sys.argv[2], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, abs(height), 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b''))
print(min(len(colours), 256))
PY
}

# The 32-bit checks that need the i686 build's own code, each a program whose exit code 0 says
# it passed: flGuardChain32, the chain of frame-based handlers at fs:0 restored at a guard's
# landing.
kGuard32Checks="flGuardChain32"
if [[ $lane_parts == *" guard32 "* ]]; then
  for program in $kGuard32Checks; do
    t=$(date +%s.%N)
    (cd "$bin32" && timeout -k 10 120 "$WINE" "$program.exe" >"$lane/$program.out" 2>&1 </dev/null)
    rc=$?
    judge "guard32:$program" "$rc" "exit $rc after $(elapsed "$t") s ($lane/$program.out)"
  done
fi

# The shim names a thread that runs on another thread's block, as a kid's thread would after the
# emulator's race (a hang or an exit without a report is then run again, not judged):
# laneDriver blockswap moves its main thread onto a new thread's TEB on purpose and spins; its
# threads are asked until one is named, with the new thread's TEB.
if [[ $lane_parts == *" blockswap "* ]]; then
  t=$(date +%s.%N)
  swap_out=$lane/blockswap.out
  # (The subshell's own stderr is not the lane's: it would say "Killed" at the end below.)
  (cd "$bin32" && timeout -k 10 120 "$WINE" laneDriver.exe blockswap >"$swap_out" 2>&1 </dev/null) 2>/dev/null &
  swap=$!
  new_teb="" named=""
  for _ in $(seq 200); do
    sleep 0.5
    kill -0 "$swap" 2>/dev/null || break
    [ -n "$new_teb" ] || new_teb=$(sed -n "s/^tebs: own [0-9a-f]*, the new thread's \([0-9a-f]*\).*/\1/p" "$swap_out" | tr -d '\r')
    [ -n "$new_teb" ] || continue
    named=$(grep -a "^i686-shim: laneDriver\.exe, .* runs on another thread's block: TEB $new_teb " "$swap_out" | head -n 1)
    [ -z "$named" ] || break
    check_blocks "$WINE" laneDriver.exe blockswap
  done
  pkill -KILL -f "$WINE laneDriver.exe blockswap" 2>/dev/null
  wait "$swap" 2>/dev/null
  say "the block check's run took $(elapsed "$t") s"
  [ -n "$named" ]
  judge "blockswap:the shim names the thread that runs on the new thread's block" $? \
    "${named:-none named; the driver printed: $(tr -d '\r' <"$swap_out" | tr '\n' '|' | head -c 600)}"
fi

# The crash box of a 32-bit program opens and a real Esc closes it: every message of the box runs
# through its window procedure's method stub, 32-bit code built at run time.
if [[ $lane_parts == *" box "* ]]; then
  t=$(date +%s.%N)
  mkdir -p "$lane/box"
  rm -f "$lane/box/"*
  (cd "$bin32" && timeout -k 10 240 "$WINE" laneDriver.exe box "$(win_path "$lane/screenshots/crash-box.bmp")" \
    "$(win_path "$lane/box/report.txt")" >"$lane/box.out" 2>&1 </dev/null)
  rc=$?
  sed 's/^/  /' "$lane/box.out" | tr -d '\r' | grep -E '^  (start|open|key|picture|end):'
  say "the crash box's run took $(elapsed "$t") s"
  judge "box:the crash box opens and Esc closes it, the program going on" "$rc" "laneDriver ended with $rc ($lane/box.out)"
  colours=$(bmp_to_png "$lane/screenshots/crash-box.bmp" "$lane/screenshots/crash-box.png")
  [ "${colours:-0}" -ge 8 ]
  judge "box:the screenshot shows the box ($lane/screenshots/crash-box.png)" $? \
    "${colours:-no} colours $(head -c 200 "$lane/screenshots/crash-box.png.log")"
fi

# Theatrix opens the settings editor from the settings files beside it, a page switch, Cancel.
editor_check() { judge "editor:$1" "$2" "$3"; }  # editor_check <name> <0: ok> <detail>
if [[ $lane_parts == *" editor "* ]]; then
  t=$(date +%s.%N)
  (cd "$bin32" && timeout -k 10 240 "$WINE" laneDriver.exe editor "$(win_path "$lane/screenshots/theatrix-editor.bmp")" \
    >"$lane/editor.out" 2>&1 </dev/null)
  rc=$?
  sed 's/^/  /' "$lane/editor.out" | tr -d '\r' | grep -E '^  (start|open|switch|picture|cancel):'
  say "the editor's run took $(elapsed "$t") s"
  picture=$lane/screenshots/theatrix-editor.png
  colours=$(bmp_to_png "$lane/screenshots/theatrix-editor.bmp" "$picture")
  editor_check "Theatrix opens the settings editor from its files, switches a page and ends by Cancel" "$rc" \
    "laneDriver ended with $rc ($lane/editor.out)"
  [ "${colours:-0}" -ge 8 ]
  editor_check "the screenshot shows the editor ($picture)" $? "${colours:-no} colours $(head -c 200 "$picture.log")"
fi
[ -z "$open" ] || say "open today, not counted (kOpenToday):$open"
say "the whole lane took $(elapsed "$t0") s"
finish
