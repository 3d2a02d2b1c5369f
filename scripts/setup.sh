#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when it is missing.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_cmd x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64-posix)
have_cmd i686-w64-mingw32-g++-posix || need+=(g++-mingw-w64-i686-posix)
[ -f /usr/x86_64-w64-mingw32/lib/libz.a ] && [ -f /usr/i686-w64-mingw32/lib/libz.a ] || need+=(libz-mingw-w64-dev)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
# Wine loads these X libraries at run time; without recommended packages nothing pulls them in.
for lib in libxrender1:libXrender.so.1 libxrandr2:libXrandr.so.2 libxi6:libXi.so.6 libxcursor1:libXcursor.so.1 \
           libxinerama1:libXinerama.so.1 libxcomposite1:libXcomposite.so.1; do
  [ -e "/usr/lib/x86_64-linux-gnu/${lib#*:}" ] || need+=("${lib%%:*}")
done
have_cmd Xvfb || need+=(xvfb)
have_cmd xauth || need+=(xauth)
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd ccache || need+=(ccache)
have_cmd python3 || need+=(python3)
have_cmd openssl || need+=(openssl)
have_cmd x86_64-w64-mingw32-objdump || need+=(binutils-mingw-w64-x86-64)
have_cmd i686-w64-mingw32-objdump || need+=(binutils-mingw-w64-i686)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# Extra packages that later folders ask for are listed in scripts/packages.txt.
if [ -f "$(dirname "$0")/packages.txt" ]; then
  while read -r pkg check; do
    [ -z "$pkg" ] || [ "${pkg:0:1}" = "#" ] && continue
    [ -e "$check" ] || need+=("$pkg")
  done < "$(dirname "$0")/packages.txt"
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi
