#!/usr/bin/env bash
# Configures and builds one or both targets: build.sh [x64|x86|all]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
build_one() {
  local name=$1 toolchain=$2
  local dir="$root/build/$name"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run" >/dev/null
  fi
  cmake --build "$dir" "${@:3}"
}
case "$which" in
  x64) build_one x64 mingw-x86_64.cmake ;;
  x86) build_one x86 mingw-i686.cmake ;;
  all) build_one x64 mingw-x86_64.cmake; build_one x86 mingw-i686.cmake ;;
  *) echo "usage: build.sh [x64|x86|all]" >&2; exit 2 ;;
esac
