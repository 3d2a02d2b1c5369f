#!/usr/bin/env bash
# The i686 lane: runs the 32-bit build, the product's target, under 32-bit Wine carried by
# qemu's user-mode emulator (this machine's kernel runs no 32-bit code), and checks it against
# the 64-bit build. Usage: test-i686.sh (after scripts/build.sh x64 and x86).
#
# This script sets the lane up and runs it; scripts/i686-lane.py holds its rules: which kinds and
# parts run, when a kid runs again, and what fails the lane (it prints every verdict and the
# closing "N passed, N failed").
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
# What it runs:
# - the prefix's desktop, started once before the kids under a keeper and started again when its
#   process died, no try running meanwhile (scripts/i686-kids.sh);
# - the fault kid (tests/fakes/faultKid) on each kind, built for i686 under the emulator (kid32/)
#   and for x86_64 under wine64 (ref64/, the reference), each try judged by i686-lane.py;
# - the 32-bit checks that need the i686 build's own code (kGuard32Checks);
# - blockswap: the shim names a thread that the emulator moved onto another thread's block, the
#   sign by which a kid's try that the emulator spoilt runs again;
# - box: the crash box of a 32-bit program opens, and a real key press (Esc) closes it (its window
#   procedure is a method stub built at run time, which only the 32-bit build runs as 32-bit code);
# - editor: Theatrix opens the settings editor from the settings files beside it, switches a page
#   and ends by Cancel; a screenshot of the editor lands in build/x86/lane/screenshots.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lane=$root/build/x86/lane
bin32=$root/build/x86/bin
bin64=$root/build/x64/bin
driver=$root/scripts/i686-lane.py
t0=$(date +%s.%N)

say() { echo "i686: $*"; }
# The kids' tries and their desktop.
. "$root/scripts/i686-kids.sh"
# result <name> <exit code: 0 passed> [detail]: a part's check, counted with the kinds' verdicts
# at the end.
result() {
  printf '%s\t%s\t%s\n' "$2" "$1" "$(printf '%s' "${3:-}" | tr '\t\n' '  ')" >>"$lane/results"
}
# Every verdict and the closing count (i686-lane.py judge), the lane's exit code.
finish() {
  python3 "$driver" judge "$lane" "${1:-}"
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

# The kinds to run, then the parts (i686-lane.py: THX_LANE_KINDS and THX_LANE_PARTS choose, but
# not under CI).
{ read -r laneKinds; read -r lane_parts; } < <(python3 "$driver" plan)
lane_parts=" $lane_parts "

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
    for kind in $laneKinds; do run_kid 64 "$WINE" "$bin64" "$kind" "$out"; done
  ) >"$lane/ref64.log" 2>&1
}

# ---- the run ----

# What scripts/test.sh leaves set for the 64-bit suite is not the lane's.
unset WINEPREFIX THX_SLOTS DISPLAY
mkdir -p "$lane"
rm -rf "$lane/kid32" "$lane/screenshots" "$lane/results" "$lane/desktop" "$lane/desktop.lock"
mkdir -p "$lane/kid32" "$lane/screenshots"
for f in "$bin32/faultKid.exe" "$bin32/desktopKeeper.exe" "$bin32/boxKid.exe" "$bin32/Theatrix.exe" "$bin32/laneDriver.exe" "$bin32/flGuardChain32.exe" \
  "$bin64/faultKid.exe"; do
  if [ ! -f "$f" ]; then
    say "missing $f: build both targets first (scripts/build.sh x64 and x86)"
    result "the builds are there" 1 "$f"
    finish
  fi
done

# The reference runs beside the sysroot's set-up and the 32-bit wineboot.
reference_runs &
ref_pid=$!

t=$(date +%s.%N)
if ! make_sysroot >"$lane/sysroot.log" 2>&1; then
  tail -n 20 "$lane/sysroot.log"
  say "the sysroot could not be made (see $lane/sysroot.log)"
  result "sysroot" 1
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
  result "the emulator is registered" 1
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
# A process that the emulator's failing ends writes no core file: it ends at once.
ulimit -c 0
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
# A fresh prefix and its wineserver, started here before wine_env_start (which then finds it
# running): under the emulator on a loaded machine the server now and then dies as it starts
# ("wineserver crashed", exit 1; 1 of 6 loaded lane runs), and wineboot's clients then waited
# for replies of a server that was gone until wineboot's bound, ten minutes. A server that died
# so is started again, up to twice; "-p" of a running one exits 2.
fresh_prefix() {
  local try rc
  rm -rf "$lane/prefix"
  mkdir -p "$lane/prefix"
  for try in 1 2 3; do
    WINEPREFIX=$lane/prefix "$WINESERVER" -p </dev/null
    rc=$?
    [ "$rc" != 0 ] && [ "$rc" != 2 ] || return 0
    say "the wineserver died as it started (exit $rc, start $try)"
  done
  return 1
}
t=$(date +%s.%N)
wine_started=1
fresh_prefix
wine_env_start "$lane/prefix"
# The emulator now and then ends wineboot itself before the prefix is made (what it said is in
# prefix.wineboot.log): up to twice more.
for again in 1 2; do
  ! prefix_made || break
  say "wineboot made no prefix after $(elapsed "$t") s: once more ($(grep -acE '^qemu: ' "$lane/prefix.wineboot.log") failures of the emulator)"
  wine_env_stop >/dev/null 2>&1
  fresh_prefix
  wine_env_start "$lane/prefix"
done
say "wineboot of a fresh win32 prefix: $(elapsed "$t") s"
if ! prefix_made; then
  result "32-bit Wine starts under the emulator" 1 "wineboot made no prefix"
  wait $ref_pid
  finish
fi
t=$(date +%s.%N)
timeout 120 "$WINE" cmd.exe /c exit >/dev/null 2>&1 </dev/null
say "a program start (cmd.exe /c exit): $(elapsed "$t") s"

if [ -n "$laneKinds" ] || [[ $lane_parts == *" box "* ]] || [[ $lane_parts == *" editor "* ]]; then
  t=$(date +%s.%N)
  ( flock -x 9 && start_desktop ) 9>"$desktop_lock"
  say "the desktop's start took $(elapsed "$t") s"
fi

# Four kids at a time: each is one process of its own, and one that hangs holds no core.
kids=()
for kind in $laneKinds; do
  if [ ${#kids[@]} -ge 4 ]; then
    wait "${kids[0]}"
    kids=("${kids[@]:1}")
  fi
  run_kid 32 "$WINE" "$bin32" "$kind" "$lane/kid32" &
  kids+=($!)
done
[ ${#kids[@]} = 0 ] || wait "${kids[@]}"  # a bare wait would wait for the display server too
wait $ref_pid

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
    result "guard32:$program" "$rc" "exit $rc after $(elapsed "$t") s ($lane/$program.out)"
  done
fi

# The shim names a thread that runs on another thread's block, as a kid's thread would after the
# emulator's race (a try that shows it runs again): laneDriver blockswap moves its main thread
# onto a new thread's TEB on purpose and spins; its threads are asked until one is named, with the
# new thread's TEB, for up to 100 s, and the driver is then ended by its pid.
if [[ $lane_parts == *" blockswap "* ]]; then
  t=$(date +%s.%N)
  swap_out=$lane/blockswap.out
  (cd "$bin32" && exec "$WINE" laneDriver.exe blockswap >"$swap_out" 2>&1 </dev/null) &
  swap=$!
  new_teb="" named=""
  for _ in $(seq 200); do
    sleep 0.5
    kill -0 "$swap" 2>/dev/null || break
    [ -n "$new_teb" ] || new_teb=$(sed -n "s/^tebs: own [0-9a-f]*, the new thread's \([0-9a-f]*\).*/\1/p" "$swap_out" | tr -d '\r')
    [ -n "$new_teb" ] || continue
    named=$(grep -a "^i686-shim: laneDriver\.exe, .* runs on another thread's block: TEB $new_teb " "$swap_out" | head -n 1)
    [ -z "$named" ] || break
    check_blocks "$swap"
  done
  # (Its end by the signal is no news: the shell's "Killed" stays out of the lane's output.)
  { kill -KILL "$swap" && wait "$swap"; } 2>/dev/null
  say "the block check's run took $(elapsed "$t") s"
  [ -n "$named" ]
  result "blockswap:the shim names the thread that runs on the new thread's block" $? \
    "${named:-none named; the driver printed: $(tr -d '\r' <"$swap_out" | tr '\n' '|' | head -c 600)}"
fi

# The crash box of a 32-bit program opens and a real Esc closes it: every message of the box runs
# through its window procedure's method stub, 32-bit code built at run time.
if [[ $lane_parts == *" box "* ]]; then
  t=$(date +%s.%N)
  ensure_desktop
  # As a kid's, a try runs again (twice at most) only when the shim names a thread of the box's own
  # programs on another thread's block: the emulator spoilt it.
  for try in 1 2 3; do
    mkdir -p "$lane/box"
    rm -f "$lane/box/"*
    (cd "$bin32" && timeout -k 10 240 "$WINE" laneDriver.exe box "$(win_path "$lane/screenshots/crash-box.bmp")" \
      "$(win_path "$lane/box/report.txt")" >"$lane/box.out" 2>&1 </dev/null)
    rc=$?
    sign=$(grep -m1 -E "^i686-shim: (boxKid|laneDriver)\.exe, .* runs on another thread's block" "$lane/box.out")
    [ "$rc" != 0 ] && [ -n "$sign" ] && [ "$try" -lt 3 ] || break
    say "box: try $try spoilt by the emulator (exit $rc), run again: $sign"
  done
  sed 's/^/  /' "$lane/box.out" | tr -d '\r' | grep -E '^  (start|open|key|picture|end):'
  say "the crash box's run took $(elapsed "$t") s"
  result "box:the crash box opens and Esc closes it, the program going on" "$rc" "laneDriver ended with $rc ($lane/box.out)"
  colours=$(bmp_to_png "$lane/screenshots/crash-box.bmp" "$lane/screenshots/crash-box.png")
  [ "${colours:-0}" -ge 8 ]
  result "box:the screenshot shows the box ($lane/screenshots/crash-box.png)" $? \
    "${colours:-no} colours $(head -c 200 "$lane/screenshots/crash-box.png.log")"
fi

# Theatrix opens the settings editor from the settings files beside it, a page switch, Cancel.
if [[ $lane_parts == *" editor "* ]]; then
  t=$(date +%s.%N)
  ensure_desktop
  picture=$lane/screenshots/theatrix-editor.png
  # A try runs again (twice at most) only when the emulator spoilt one of the part's own programs,
  # the driver or Theatrix (i686-lane.py own-sign: each process writes its standard error to a
  # file of its own in editor.err), and the run failed or its picture came out blank.
  for try in 1 2 3; do
    rm -rf "$lane/screenshots/theatrix-editor.bmp" "$lane/editor.err"
    mkdir -p "$lane/editor.err"
    (cd "$bin32" && THX_SHIM_ERR_DIR=$lane/editor.err timeout -k 10 240 "$WINE" laneDriver.exe editor \
      "$(win_path "$lane/screenshots/theatrix-editor.bmp")" >"$lane/editor.out" 2>&1 </dev/null)
    rc=$?
    colours=$(bmp_to_png "$lane/screenshots/theatrix-editor.bmp" "$picture")
    sign=$(python3 "$driver" own-sign "$lane/editor.err" "$rc" laneDriver.exe Theatrix.exe)
    { [ "$rc" != 0 ] || [ "${colours:-0}" -lt 8 ]; } && [ -n "$sign" ] && [ "$try" -lt 3 ] || break
    say "editor: try $try spoilt by the emulator (exit $rc, ${colours:-no} colours), run again: $sign"
  done
  sed 's/^/  /' "$lane/editor.out" | tr -d '\r' | grep -E '^  (start|open|switch|picture|cancel):'
  say "the editor's run took $(elapsed "$t") s"
  result "editor:Theatrix opens the settings editor from its files, switches a page and ends by Cancel" "$rc" \
    "laneDriver ended with $rc ($lane/editor.out)"
  [ "${colours:-0}" -ge 8 ]
  result "editor:the screenshot shows the editor ($picture)" $? "${colours:-no} colours $(head -c 200 "$picture.log")"
fi
say "the whole lane took $(elapsed "$t0") s"
finish "$laneKinds"
