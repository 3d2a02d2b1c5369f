# Sourced by the scripts that start Wine: a private prefix, one wineserver, a virtual display.
# Usage: wine_env_start <prefix-dir> [fresh]; wine_env_stop
# Side by side: wine_slots_start <dir> <count> gives each of <count> test slots a display and a
# prefix of its own (wine-run takes a free one for each program it runs); wine_slots_stop.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export LANG=C.UTF-8 LC_ALL=C.UTF-8   # ANSI code page 1252
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
XVFB_PID=""
THX_KEEPER=${THX_KEEPER:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/x64/bin/desktopKeeper.exe}

# Starts an Xvfb on a display number that the server itself finds free (no race with other
# work trees starting theirs) and sets XVFB_DISPLAY (":N") once it accepts clients, and XVFB_LAST
# to its pid.
start_xvfb() {
  local out
  out=$(mktemp)
  # -noreset: the display keeps its root window's properties (its resources, below) when its
  # last client leaves, as a desktop session's display does.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$out" >/dev/null 2>&1 &
  XVFB_LAST=$!
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
  local n
  n=$(tr -dc 0-9 <"$out")
  rm -f "$out"
  [ -n "$n" ] || { echo "Xvfb did not start" >&2; return 1; }
  XVFB_DISPLAY=":$n"
  # Only a cost is lost without it: the display serves as before.
  set_resources "$XVFB_DISPLAY" || echo "the display $XVFB_DISPLAY has no resource database" >&2
  return 0
}

# Gives the display a resource database, as a desktop session's display has one (the root
# window's RESOURCE_MANAGER property). Without one, the X library looks for the user's resource
# files again at each look-up (it keeps no empty database), and Wine looks resources up while it
# draws: thousands of failed file opens a second while a dialog paints. The database holds no
# resource, so nothing that the programs see changes.
set_resources() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                              ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(sys.argv[1].encode())
if not d:
    sys.exit("no display " + sys.argv[1] + " to give resources")
data = b"! the resources of this display\n"
XA_STRING, PROP_MODE_REPLACE = 31, 0
x.XChangeProperty(d, x.XDefaultRootWindow(d), x.XInternAtom(d, b"RESOURCE_MANAGER", 0), XA_STRING, 8,
                  PROP_MODE_REPLACE, data, len(data))
x.XCloseDisplay(d)
PY
}

wine_env_start() {
  export WINEPREFIX=$1
  if [ "${2:-}" = fresh ]; then rm -rf "$WINEPREFIX"; fi
  mkdir -p "$WINEPREFIX"
  if [ -z "${DISPLAY:-}" ] || [ "${THX_FORCE_XVFB:-}" = 1 ]; then
    start_xvfb
    XVFB_PID=$XVFB_LAST
    export DISPLAY=$XVFB_DISPLAY
  fi
  $WINESERVER -p
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # What wineboot says is kept beside the prefix: a prefix that was not made is explained there.
    timeout "${THX_WINEBOOT_TIMEOUT:-180}" $WINE wineboot -i >"$WINEPREFIX.wineboot.log" 2>&1 || true
    # A crashing program must end, never wait in the debugger.
    timeout 60 $WINE reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 || true
    timeout 60 $WINE reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1 || true
    timeout 60 $WINE reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    # Xvfb runs no window manager: unmanaged windows hide and close at once instead of waiting
    # two seconds each for a window manager's answer.
    timeout 60 $WINE reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
  fi
  own_shell_folders
  wine_services
}

# Wine links the user's desktop, documents and the like to the home folder, which every prefix
# (and so every slot) would then share, and where the programs' files would land: the bug report
# file on the desktop among them. Each prefix gets folders of its own.
own_shell_folders() {
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
  done
}

# The first program in a prefix starts Wine's services (explorer, services, plugplay), which
# hold on to the output they were given: they start here, not under a test whose output ctest
# reads until it closes.
wine_services() {
  timeout 120 $WINE cmd.exe /c exit >/dev/null 2>&1 </dev/null || true
}

# The desktop process (explorer) starts for the first program that needs the desktop and keeps
# that program's standard handles until it ends, which is a second after the desktop's last
# other user, or never when that user left while it was still settling (a test that passes in a
# few milliseconds kept ctest waiting for its output until the time-out). Each slot's desktop is
# started by a keeper with no output of its own, which stays until the slot's wineserver ends.
keep_desktop() {
  [ -f "$THX_KEEPER" ] || { echo "no $THX_KEEPER: the slots' desktops start under the tests" >&2; return 0; }
  local ready="$WINEPREFIX/desktop.ready"
  rm -f "$ready"
  $WINE "$THX_KEEPER" "Z:$(echo "$ready" | tr / '\\')" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 600); do [ -f "$ready" ] && return 0; sleep 0.1; done
  echo "the desktop of $WINEPREFIX did not start" >&2
}

# A prefix for one slot, made from the booted one in a fraction of a second (wineboot takes
# many): the DLL folders, hundreds of megabytes that nothing writes, are hard links; every
# other file, the registry among them, is a copy of its own.
copy_prefix() {
  local from=$1 to=$2
  cp -al "$from" "$to"
  find "$to" -type f -links +1 ! -path "*/windows/system32/*" ! -path "*/windows/syswow64/*" \
    ! -path "*/windows/winsxs/*" -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' sh {} +
}

# Gives <count> slots a display and a copy of the prefix of wine_env_start, each with its
# wineserver. Tests then run side by side, each alone on its desktop, with its own foreground
# window, registry and temporary folder.
wine_slots_start() {
  local dir=$1 count=$2 i
  export THX_SLOTS=$dir
  stop_slots "$dir"
  rm -rf "$dir"
  mkdir -p "$dir"
  # The registry reaches the disk when the wineserver ends.
  $WINESERVER -k >/dev/null 2>&1 || true
  $WINESERVER -w >/dev/null 2>&1 || true
  for i in $(seq 0 $((count - 1))); do
    mkdir -p "$dir/$i"
    copy_prefix "$WINEPREFIX" "$dir/$i/prefix"
    start_xvfb
    echo "$XVFB_DISPLAY" >"$dir/$i/display"
    echo "$XVFB_LAST" >"$dir/$i/xvfb.pid"
  done
  local waits=()
  for i in $(seq 0 $((count - 1))); do
    (
      export WINEPREFIX="$dir/$i/prefix" DISPLAY
      DISPLAY=$(cat "$dir/$i/display")
      $WINESERVER -p
      wine_services
      keep_desktop
    ) &
    waits+=($!)
  done
  $WINESERVER -p
  wine_services
  wait "${waits[@]}"
}

# Ends the wineservers and displays of the slots in <dir>, also those that a run which was
# killed left behind.
stop_slots() {
  local dir=$1 p pid
  for p in "$dir"/*/prefix; do
    if [ -d "$p" ]; then WINEPREFIX=$p $WINESERVER -k >/dev/null 2>&1 || true; fi
  done
  for p in "$dir"/*/prefix; do
    if [ -d "$p" ]; then WINEPREFIX=$p $WINESERVER -w >/dev/null 2>&1 || true; fi
  done
  for p in "$dir"/*/xvfb.pid; do
    [ -f "$p" ] || continue
    pid=$(cat "$p")
    if [ -n "$pid" ] && { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -q "^Xvfb -displayfd"; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
    rm -f "$p"
  done
  return 0
}

wine_slots_stop() {
  [ -n "${THX_SLOTS:-}" ] || return 0
  stop_slots "$THX_SLOTS"
}

wine_env_stop() {
  wine_slots_stop
  $WINESERVER -k >/dev/null 2>&1 || true
  $WINESERVER -w >/dev/null 2>&1 || true
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
}
