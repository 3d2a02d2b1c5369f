#!/usr/bin/env bash
# Installs what is missing, builds, and starts Theatrix under Wine: on the user's X display,
# or on a virtual one when there is none. Without arguments Theatrix opens the renderer
# settings ("editLocalSettings"): from a local renderer instance when one runs, else from the
# settings files beside the program. Other arguments go to Theatrix as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" x64
"$root/scripts/build.sh" x86

. "$root/scripts/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start "$root/build/x64/wineprefix-run"
if [ -n "$XVFB_PID" ]; then
  echo "No X display: Theatrix runs on the virtual display $DISPLAY."
fi
cd "$root/build/x64/bin"
[ $# -gt 0 ] || set -- editLocalSettings
THX_WINE_TIMEOUT=${THX_WINE_TIMEOUT:-86400} "$root/scripts/wine-run" Theatrix.exe "$@"
