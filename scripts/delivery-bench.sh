#!/usr/bin/env bash
# Report delivery benchmark: our SMTP, HTTPS and MX clients under Wine beside Python's smtplib
# and http.client on the same bytes, all against the loopback peers of the delivery tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" x64
. "$root/scripts/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start "$root/build/x64/wineprefix-bench"
(cd "$root/build/x64/bin" && timeout 600 $WINE deliveryBench.exe)
work=$(mktemp -d /tmp/thx-delivery-bench.XXXXXX)
timeout 300 /usr/bin/python3 "$root/tests/fakes/deliveryPeers/pythonBench.py" "$work"
rm -rf "$work"
