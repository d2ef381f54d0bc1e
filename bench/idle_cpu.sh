#!/usr/bin/env bash
# CPU the program uses while its user is idle: starts it under a virtual X server, waits two
# seconds, then measures ten seconds. Target: under 2% of one core.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/vexaro}
source scripts/xvfb.sh
unset DISPLAY
start_xvfb

tmp=$(mktemp -d)
HOME=$tmp "$binary" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$tmp"; kill ${XVFB_PID:-} 2>/dev/null || true' EXIT

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
sleep 2
t0=$(ticks)
sleep 10
t1=$(ticks)
awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN {
  pct = (b - a) / hz / 10 * 100
  printf "idle CPU: %.2f%% of one core (%.3f s CPU per s idle); target < 2%%: %s\n", pct, pct / 100, (pct < 2 ? "met" : "MISSED")
}'
