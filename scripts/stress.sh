#!/usr/bin/env bash
# Runs the whole suite several times in a row on a machine kept busy on purpose: ctest runs
# twice as many tests side by side as there are cores, and a busy loop runs on every core beside
# it. A test that passes only on a quiet machine fails here.
# Usage: scripts/stress.sh [--whole] [runs]   (default 3). THX_ONLY_X64=1 leaves the 32-bit
# build out.
# By default each run is the 64-bit suite alone. With --whole (or THX_STRESS_WHOLE=1) each run is
# the README's whole test command, the i686 lane after the suite under the same load: about ten
# minutes more a run on 8 cores, which is why it is not the default.
# Prints each run's time and failures; exits non-zero when any run failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
whole=${THX_STRESS_WHOLE:-0}
if [ "${1:-}" = --whole ]; then whole=1; shift; fi
runs=${1:-3}
case "$runs" in '' | *[!0-9]* | 0) echo "usage: $0 [--whole] [runs]" >&2; exit 2 ;; esac
if [ "$whole" = 1 ] && [ "${THX_ONLY_X64:-}" = 1 ]; then echo "$0: --whole runs the 32-bit build too" >&2; exit 2; fi
cores=$(nproc)
logs="$root/build/x64/stress"

load=()
stop_load() {
  local p
  for p in "${load[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${load[@]}"; do wait "$p" 2>/dev/null; done
  load=()
}
# The run in progress is a process group of its own (the suite, its Wine servers and displays):
# a signal to this script ends that group at once rather than waiting for the run to finish.
suite=""
stop_suite() {
  [ -n "$suite" ] || return 0
  kill -TERM -- "-$suite" 2>/dev/null
  local i
  for i in $(seq 100); do kill -0 -- "-$suite" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$suite" 2>/dev/null
  wait "$suite" 2>/dev/null
  suite=""
}
trap 'stop_suite; stop_load' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Built before the load starts: the runs then find both targets up to date.
"$root/scripts/setup.sh" || exit 1
"$root/scripts/build.sh" x64 || exit 1
if [ "${THX_ONLY_X64:-}" != 1 ]; then "$root/scripts/build.sh" x86 || exit 1; fi
mkdir -p "$logs"

# Each loop also ends by itself once this script is gone, even when it was killed outright.
for _ in $(seq "$cores"); do
  (while kill -0 $$ 2>/dev/null; do :; done) &
  load+=($!)
done
echo "stress: $runs runs$([ "$whole" = 1 ] && echo " of the whole test command"), $((2 * cores)) tests side by side, load on $cores cores"

failed_runs=0
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  start=$(date +%s)
  # In the background, in a process group of its own (monitor mode): the shell runs a trap
  # only once a foreground command is done, but a signal interrupts the wait.
  set -m
  if [ "$whole" = 1 ]; then
    THX_JOBS=$((2 * cores)) THX_I686_LANE=1 bash "$root/scripts/test.sh" >"$log" 2>&1 &
  else
    THX_ONLY_X64=1 THX_JOBS=$((2 * cores)) bash "$root/scripts/test.sh" >"$log" 2>&1 &
  fi
  suite=$!
  set +m
  wait "$suite"
  code=$?
  suite=""
  took=$(($(date +%s) - start))
  summary=$(grep -E "tests passed, [0-9]+ tests failed out of" "$log" | tail -1)
  if [ "$whole" = 1 ]; then
    lane_summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
    summary="${summary:-no ctest summary}; i686 lane: ${lane_summary:-no summary}"
  fi
  echo "run $run: ${summary:-no ctest summary} (exit $code, $((took / 60))m$((took % 60))s, log $log)"
  if [ "$code" != 0 ]; then
    failed_runs=$((failed_runs + 1))
    { sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - '; grep -E '^FAIL ' "$log"; } ||
      tail -20 "$log"
  fi
done
echo "stress: $((runs - failed_runs)) of $runs runs passed"
[ "$failed_runs" = 0 ]
