# Sourced by the scripts that start Wine: a private prefix, one wineserver, a virtual display.
# Usage: wine_env_start <prefix-dir> [fresh]; wine_env_stop
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export LANG=C.UTF-8 LC_ALL=C.UTF-8   # ANSI code page 1252
WINE=/usr/lib/wine/wine64
XVFB_PID=""

wine_env_start() {
  export WINEPREFIX=$1
  if [ "${2:-}" = fresh ]; then rm -rf "$WINEPREFIX"; fi
  mkdir -p "$WINEPREFIX"
  if [ -z "${DISPLAY:-}" ] || [ "${THX_FORCE_XVFB:-}" = 1 ]; then
    local n
    for n in $(seq 90 140); do
      [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || break
    done
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
  fi
  /usr/lib/wine/wineserver -p
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 180 $WINE wineboot -i >/dev/null 2>&1 || true
    # A crashing program must end, never wait in the debugger.
    timeout 60 $WINE reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 || true
    timeout 60 $WINE reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1 || true
    timeout 60 $WINE reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    # Xvfb runs no window manager: unmanaged windows hide and close at once instead of waiting
    # two seconds each for a window manager's answer.
    timeout 60 $WINE reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || true
  fi
}

wine_env_stop() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
}
