#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test under Wine and Xvfb: the
# 64-bit suite, then the i686 lane (scripts/test-i686.sh; THX_I686_LANE=0 leaves it out).
# Extra arguments go to ctest (for example -R Zip).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# THX_JOBS: how many tests run side by side (default: one a core). THX_ONLY_X64=1 leaves the
# 32-bit build out, for a quick run of a few tests while working.
jobs=${THX_JOBS:-$(nproc)}
"$root/scripts/build.sh" x64
[ "${THX_ONLY_X64:-}" = 1 ] || "$root/scripts/build.sh" x86

. "$root/scripts/wine-env.sh"
export THX_FORCE_XVFB=1
export THX_ARTIFACTS="Z:$(echo "$root/build/x64/screenshots" | tr / '\\\\')"
trap wine_env_stop EXIT
wine_env_start "$root/build/x64/wineprefix" fresh
# One display and one prefix per parallel slot: window tests run side by side.
wine_slots_start "$root/build/x64/slots" "$jobs"
cd "$root/build/x64"
suite=0
ctest --output-on-failure -j "$jobs" "$@" || suite=$?
# The 32-bit build runs in the i686 lane after the whole suite (not for a chosen few tests, nor
# with THX_ONLY_X64=1); THX_I686_LANE=0 leaves it out.
if [ "${THX_I686_LANE:-1}" != 0 ] && [ "${THX_ONLY_X64:-}" != 1 ] && [ $# -eq 0 ]; then
  wine_env_stop
  trap - EXIT
  bash "$root/scripts/test-i686.sh" || suite=1
fi
exit $suite
