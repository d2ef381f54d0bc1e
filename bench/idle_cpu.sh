#!/usr/bin/env bash
# CPU the program uses while its user does nothing: starts it under a virtual X server and measures
# ten seconds each, first with the window idle, then with the cursor in the TikTok address field
# (clicked into with xdotool) and the mouse still. Targets: idle under 2% of one core, the focused
# field under 5%.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/vexaro}")
source scripts/xvfb.sh
unset DISPLAY
start_xvfb

tmp=$(mktemp -d)
(cd "$tmp" && HOME=$tmp exec "$binary" >/dev/null 2>&1) &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$tmp"; kill ${XVFB_PID:-} 2>/dev/null || true' EXIT

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
# Prints the share of one core used over the next ten seconds against `target` percent.
measure() {
  local name=$1 target=$2 t0 t1
  t0=$(ticks)
  sleep 10
  t1=$(ticks)
  awk -v a="$t0" -v b="$t1" -v hz="$hz" -v name="$name" -v target="$target" 'BEGIN {
    pct = (b - a) / hz / 10 * 100
    printf "%s CPU: %.2f%% of one core (%.3f s CPU per s); target < %d%%: %s\n", name, pct, pct / 100, target, (pct < target ? "met" : "MISSED")
  }'
}

sleep 2
measure "idle" 2

window=
for _ in $(seq 50); do
  window=$(xdotool search --onlyvisible --name '^Vexaro$' 2>/dev/null | head -1) && [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "no window named Vexaro" >&2; exit 1; }
# The address field spans the window's width just below "Video URL:" in the TikTok tab.
xdotool mousemove --window "$window" 470 178 click 1
sleep 2
measure "focused field" 5
