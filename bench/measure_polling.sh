#!/usr/bin/env bash
# CPU and memory of the real client while it polls a loopback site, in one of four states: the
# site answers every poll with nothing new (idle) or with one new alert (busy), and the window is
# shown or hidden in the tray. Runs the client under its own Xvfb with a window manager and a tray
# host, inside a private network namespace (the client's site address is built in, so each run
# needs its own loopback), and reports for the measured DURATION seconds:
#   - the polls the site answered (getmsg2 requests counted in the site's request log),
#   - the client's CPU time per poll, the process's (all its threads, also those that have ended,
#     from a cpuacct control group of its own; /proc's clock ticks where no such group can be made)
#     and its UI thread's alone (/proc/PID/task/PID/schedstat),
#   - the peak resident memory (VmHWM).
# Several runs may go at once: each has its own namespace, display, runtime folder and files. Do not
# edit this file while runs are going: bash reads it as it goes.
#
#   bench/measure_polling.sh [--client PATH] [--state idle|busy] [--window shown|hidden]
#                            [--tray xembed|sni] [--duration SECONDS] [--result FILE]
#   bench/measure_polling.sh --compare BEFORE AFTER [--duration SECONDS]
#
# --compare measures all four states of both clients at once and prints a table. --result writes
# the figures of one run as one tab-separated line (what --compare collects). Defaults: the
# release build, busy, shown, xembed (trayer), 300 s. Needs root for the network namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
script="$here/bench/measure_polling.sh"

client=$here/build/release/app/kestrava
state=busy
window=shown
tray=xembed
duration=300
result=
compare=()

usage() { awk '/^#   bench\//{on=1} on&&/^#$/{exit} on' "$script" | sed 's/^# \{0,3\}//' >&2; exit 2; }
fail() { echo "measure_polling: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case $1 in
    --client) client=$(realpath -- "${2:?}"); shift 2 ;;
    --state) state=${2:?}; shift 2 ;;
    --window) window=${2:?}; shift 2 ;;
    --tray) tray=${2:?}; shift 2 ;;
    --duration) duration=${2:?}; shift 2 ;;
    --result) result=$(realpath -- "${2:?}"); shift 2 ;;
    --compare) compare=("$(realpath -- "${2:?}")" "$(realpath -- "${3:?}")"); shift 3 ;;
    -h|--help) usage ;;
    *) echo "measure_polling: unknown argument $1" >&2; usage ;;
  esac
done
case $state in idle|busy) ;; *) fail "--state is idle or busy, not $state" ;; esac
case $window in shown|hidden) ;; *) fail "--window is shown or hidden, not $window" ;; esac
case $duration in ''|*[!0-9]*) fail "--duration is a whole number of seconds, not $duration" ;; esac

# The tray hosts a run can start, one start_tray_<name> function each, chosen with --tray <name>.
# Each starts the host on $DISPLAY, waits until it is ready, and sets what the client's environment
# needs for it.
start_tray_xembed() {
  # An XEmbed tray: the client's icon is embedded into trayer's window, balloons are Qt's own.
  start_until "the tray host" tray_ready \
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true --expand true
  unset DBUS_SESSION_BUS_ADDRESS # no session bus: Qt takes the XEmbed path
}
start_tray_sni() {
  # A StatusNotifierItem host and a notification server on a session bus of the run's own: Qt
  # shows the icon over D-Bus and balloons as desktop notifications.
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >/dev/null 2>&1 &
  wait_until 10 test -s "$work/bus" || fail "the session bus did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
  # The host reads commands until its input ends: a pipe this script holds open keeps it running.
  mkfifo "$work/tray-input"
  exec 5<>"$work/tray-input"
  # Debian's interpreter: the D-Bus and GLib bindings are Debian packages.
  /usr/bin/python3 "$here/tests/support/dbus_tray_host.py" <"$work/tray-input" >"$work/tray.log" 2>&1 &
  sni_ready() { grep -q '"ready"' "$work/tray.log"; }
  wait_until 10 sni_ready || fail "the StatusNotifierItem host did not start"
}
tray_ready() { [ "$(timeout 5 xdotool search --class trayer 2>/dev/null | wc -l)" -ge 2 ]; }

# --- --compare: all four states of two clients at once, then one table -------------------------
if [ ${#compare[@]} -gt 0 ]; then
  for c in "${compare[@]}"; do [ -x "$c" ] || fail "no client at $c"; done
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  pids=()
  for label in before after; do
    c=${compare[0]}
    [ "$label" = after ] && c=${compare[1]}
    for s in idle busy; do
      for w in shown hidden; do
        "$script" --client "$c" --state "$s" --window "$w" --tray "$tray" --duration "$duration" \
          --result "$out/$label-$s-$w" >"$out/$label-$s-$w.log" 2>&1 &
        pids+=($!)
        sleep 3 # the start-ups overlap less; the measured periods still overlap
      done
    done
  done
  failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  echo "before: ${compare[0]}"
  echo "after:  ${compare[1]}"
  echo "each run ${duration} s, all eight at once; CPU per poll of the whole process (UI thread)"
  printf '%-6s %-7s %6s | %-18s %9s | %-18s %9s\n' state window polls "before ms/poll" "peak MB" \
    "after ms/poll" "peak MB"
  for s in idle busy; do
    for w in shown hidden; do
      row=()
      for label in before after; do
        if [ -s "$out/$label-$s-$w" ]; then
          # polls cpu_ms_per_poll ui_ms_per_poll peak_mb
          read -r _ _ _ polls per ui peak <"$out/$label-$s-$w"
          row+=("$polls" "$(printf '%6.2f (%5.2f)' "$per" "$ui")" "$peak")
        else
          row+=("-" "failed, see below" "-")
        fi
      done
      printf '%-6s %-7s %6s | %-18s %9s | %-18s %9s\n' "$s" "$w" "${row[0]}/${row[3]}" "${row[1]}" \
        "${row[2]}" "${row[4]}" "${row[5]}"
    done
  done
  if [ "$failed" -ne 0 ]; then
    for f in "$out"/*.log; do
      [ -s "${f%.log}" ] || { echo "--- ${f##*/}"; tail -5 "$f"; }
    done
    exit 1
  fi
  exit 0
fi

# --- one run ----------------------------------------------------------------------------------
[ -x "$client" ] || fail "no client at $client (build the release preset first, or give --client)"
declare -F "start_tray_$tray" >/dev/null || fail "no tray host \"$tray\" (known: xembed, sni)"

# Into a private network namespace first: its loopback holds the site on the built-in port.
if [ -z "${KESTRAVA_MEASURE_NETNS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || fail "a private network namespace needs root (unshare --net)"
  export KESTRAVA_MEASURE_NETNS=1
  exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$script" --client "$client" \
    --state "$state" --window "$window" --tray "$tray" --duration "$duration" ${result:+--result "$result"}
fi

work=$(mktemp -d)
# A cpuacct group of the run's own counts the CPU time of every thread the client ever had.
group=/sys/fs/cgroup/cpuacct/kestrava-measure-${work##*.}
mkdir "$group" 2>/dev/null || group=
pid=
cleanup() {
  local jobs
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  jobs=$(jobs -p)
  [ -z "$jobs" ] || kill $jobs 2>/dev/null || true
  wait 2>/dev/null || true
  # The group empties a moment after its last task has ended.
  for _ in $(seq 25); do
    [ -n "$group" ] && [ -d "$group" ] || break
    rmdir "$group" 2>/dev/null || sleep 0.2
  done
  rm -rf "$work"
}
trap cleanup EXIT

# start_until WHAT READY COMMAND...: starts COMMAND in the background until READY holds. The window
# manager and the tray host now and then exit at once while a fresh X server settles, so each gets
# a few tries.
start_until() {
  local what=$1 ready=$2 started
  shift 2
  for _ in 1 2 3 4; do
    "$@" >/dev/null 2>&1 &
    started=$!
    if wait_until 10 "$ready" && kill -0 "$started" 2>/dev/null; then
      return 0
    fi
    kill "$started" 2>/dev/null || true
    sleep 0.5
  done
  fail "$what did not start"
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
wait_until() {
  local limit=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.2
  done
}

# A display of its own: Xvfb picks a free number and writes it to the given descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
exec 3>&-
wait_until 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$work/display")
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

wm_ready() { timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
start_until "the window manager" wm_ready openbox
"start_tray_$tray"

alerts=1
[ "$state" = idle ] && alerts=0
python3 "$here/tests/e2e/loopback_site.py" --port 8086 --wsdl "$here/tests/data/zedovarodiva.wsdl" \
  --alerts "$alerts" --log "$work/requests" &
site_up() { (exec 4<>/dev/tcp/127.0.0.1/8086) 2>/dev/null; }
wait_until 10 site_up || fail "the loopback site did not start"

if [ -n "$group" ]; then
  sh -c 'echo $$ >"$1/cgroup.procs" && exec "$2"' sh "$group" "$client" >"$work/client.log" 2>&1 &
else
  "$client" >"$work/client.log" 2>&1 &
fi
pid=$!

# The start-up notice dialog comes first; Escape closes it (asked again while it stays).
visible() { timeout 5 xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }
notice_shown() { [ -n "$(visible "用户必读")" ]; }
wait_until 30 notice_shown || fail "the notice dialog did not come"
sleep 2 # its fetches run one second after it is shown
for _ in $(seq 10); do
  notice=$(visible "用户必读")
  [ -n "$notice" ] || break
  xdotool windowactivate --sync "$notice" key Escape 2>/dev/null || true
  sleep 1
done
main_shown() { [ -n "$(visible "^Kestrava [0-9.]+ ")" ]; }
wait_until 20 main_shown || fail "the main window did not come"
if [ "$tray" = sni ]; then
  sni_registered() { grep -q '"registered"' "$work/tray.log"; }
  wait_until 10 sni_registered || fail "the client's icon did not register with the StatusNotifierItem host"
fi
if [ "$window" = hidden ]; then
  xdotool windowminimize "$(visible "^Kestrava [0-9.]+ ")"
  main_gone() { ! main_shown; }
  wait_until 10 main_gone || fail "the main window did not hide"
fi
sleep 3 # past the first poll and the connection probe

kill -0 "$pid" 2>/dev/null || fail "the client has ended: $(tail -3 "$work/client.log")"
# CPU time in nanoseconds: the whole process, and the UI thread alone.
process_ns() {
  if [ -n "${group}" ]; then
    cat "$group/cpuacct.usage"
  else
    awk -v hz="$(getconf CLK_TCK)" '{printf "%d", ($14 + $15) * 1e9 / hz}' "/proc/$pid/stat"
  fi
}
ui_ns() { awk '{print $1}' "/proc/$pid/task/$pid/schedstat"; }
polls_answered() { grep -c '^POST getmsg2$' "$work/requests" || true; }
process_start=$(process_ns)
ui_start=$(ui_ns)
polls_start=$(polls_answered)
sleep "$duration"
process_end=$(process_ns)
ui_end=$(ui_ns)
polls_end=$(polls_answered)
peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
polls=$((polls_end - polls_start))
[ "$polls" -gt 0 ] || fail "the site answered no poll in ${duration} s"

summary=$(awk -v p="$polls" -v t="$((process_end - process_start))" -v u="$((ui_end - ui_start))" \
  -v kb="$peak_kb" 'BEGIN { printf "%d %.3f %.3f %.1f", p, t / 1e6 / p, u / 1e6 / p, kb / 1024 }')
read -r polls per_poll ui_per_poll peak_mb <<<"$summary"
coarse=
[ -n "$group" ] || coarse="; the process's time in clock ticks"
cat <<EOF
client: $client
state: $state, window $window, tray $tray
polls: $polls answered in $duration s
cpu: $per_poll ms per poll ($ui_per_poll ms on the UI thread)${coarse}
peak resident: $peak_mb MB
EOF
[ -z "$result" ] || printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$state" "$window" "$tray" "$polls" "$per_poll" \
  "$ui_per_poll" "$peak_mb" >"$result"
