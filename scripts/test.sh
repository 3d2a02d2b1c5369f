#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test under Wine and Xvfb: the
# 64-bit suite, then the i686 lane (scripts/test-i686.sh; THX_I686_LANE=0 leaves it out, but
# not under CI).
# Extra arguments go to ctest (for example -R Zip).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# THX_JOBS: how many tests run side by side (default: one a core). THX_ONLY_X64=1 leaves the
# 32-bit build out, for a quick run of a few tests while working, and THX_I686_LANE=0 the lane;
# CI (CI=true) builds and runs both whatever they say.
jobs=${THX_JOBS:-$(nproc)}
only_x64=${THX_ONLY_X64:-} lane=${THX_I686_LANE:-1}
if [ "${CI:-}" = true ]; then only_x64="" lane=1; fi
"$root/scripts/build.sh" x64
[ "$only_x64" = 1 ] || "$root/scripts/build.sh" x86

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
# The 32-bit build runs in the i686 lane after the whole suite, not for a chosen few tests.
if [ "$lane" != 0 ] && [ "$only_x64" != 1 ] && [ $# -eq 0 ]; then
  wine_env_stop
  trap - EXIT
  bash "$root/scripts/test-i686.sh" || suite=1
fi
exit $suite
