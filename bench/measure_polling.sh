#!/usr/bin/env bash
# CPU and memory of the real client while it polls a loopback site that answers every poll with
# one new alert: runs the release build under Xvfb for DURATION seconds (default 300) and reports
# the CPU time per poll and the peak resident memory, read from /proc. With "hidden" the window is
# minimised to the tray first (a tray host runs beside the window manager).
#   bench/measure_polling.sh [DURATION] [shown|hidden]
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-300}
mode=${2:-shown}
client=build/release/app/kestrava
[ -x "$client" ] || { echo "build the release preset first" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
display=:$((200 + RANDOM % 50))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
DISPLAY=$display trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &
python3 tests/e2e/loopback_site.py --port 8086 --wsdl tests/data/zedovarodiva.wsdl &
sleep 1
mkdir -m 0700 "$work/runtime"
DISPLAY=$display XDG_RUNTIME_DIR=$work/runtime "$client" >/dev/null 2>&1 &
pid=$!
# The start-up notice dialog comes first; Escape closes it.
notice=$(DISPLAY=$display xdotool search --sync --name "用户必读" | head -1)
sleep 2
DISPLAY=$display xdotool windowactivate --sync "$notice" key Escape
sleep 2
if [ "$mode" = hidden ]; then
  DISPLAY=$display xdotool search --sync --name "^Kestrava [0-9.]+ " windowminimize
  sleep 1
fi
cli=build/release/tools/kestrava-cli
# Each probe of the site's count is one poll of its own, left out of the client's figure.
site_count() { "$cli" call getmsg2 0 | sed 's/.*"retcount":\([0-9]*\).*/\1/'; }
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
start=$(cpu_ticks)
first=$(site_count)
sleep "$duration"
end=$(cpu_ticks)
last=$(site_count)
peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
polls=$(( last - first - 1 ))
awk -v m="$mode" -v t="$((end - start))" -v hz="$ticks" -v p="$polls" -v kb="$peak_kb" -v d="$duration" 'BEGIN {
  printf "window: %s\npolls: %d over %d s\ncpu: %.1f ms in all, %.3f ms per poll\npeak resident: %.1f MB\n",
         m, p, d, 1000 * t / hz, 1000 * t / hz / p, kb / 1024 }'
