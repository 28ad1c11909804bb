#!/usr/bin/env bash
# Load figures of kestrava-site: client polls per second (one poll = the description GET plus the
# getmsg2 POST, each on a new connection) with wrk for DURATION seconds (default 30), four times:
#   - the site alone;
#   - the site alone, the requests on kept-alive connections (as nginx's upstream connections are);
#   - the site under attack: 50 connections that send a request one byte every 2 s and a flood of
#     200 wrong-password publishes a second (bench/site_attack.py) run beside the same pollers;
#   - nginx serving the site's two reply bodies as static files, under the plain load.
# Prints each rate with the 99th percentile latency of a single exchange, the attacked and nginx
# ratios, and the site's peak resident memory over its loads. With --baseline OLD, an older
# kestrava-site binary is measured the same way in the same run, first, and the new figures are
# also given as ratios to it.
#   bench/site_load.sh [--baseline OLD_BINARY] [DURATION] [CONNECTIONS]
# With --console, the trader's console under attack instead, twice with the same pollers:
#   - the site alone;
#   - the site under the attack above together with a flood of 100 wrong console logins a second from
#     8 browsers at a time, spread over ADDRESSES loopback addresses (default 1000; site_attack.py
#     --console-logins), while a logged-in trader publishes through the console once a second
#     (bench/console_trader.py; the polls' replies grow by those alerts, some 30 in a 30 s run, which
#     does not change their rate measurably).
# Prints both rates and p99s, the attacked rate as a ratio to the plain one, the trader's publish
# times from the preview's POST to the publish's 303, and whether the goals are met: polls keep 80 %
# of their rate with p99 under 100 ms, every publish succeeds within 1 s.
#   bench/site_load.sh --console [DURATION] [CONNECTIONS] [ADDRESSES]
set -euo pipefail
cd "$(dirname "$0")/.."
baseline_bin=
console=
if [ "${1:-}" = "--baseline" ]; then
  baseline_bin=$(realpath "$2")
  shift 2
elif [ "${1:-}" = "--console" ]; then
  console=yes
  shift
fi
duration=${1:-30}
connections=${2:-32}
attackers=${3:-1000}
site_bin=build/release/site/kestrava-site
[ -x "$site_bin" ] || { echo "build the release preset first" >&2; exit 1; }
[ -z "$baseline_bin" ] || [ -x "$baseline_bin" ] || { echo "$baseline_bin: not an executable" >&2; exit 1; }
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "run scripts/install-deps" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
site_port=18190
nginx_port=18191
description=/zorovurIzuzavi.dll/wsdl/ZedovArodiva
endpoint=/zorovurIzuzavi.dll/soap/ZedovArodiva

trader=trader
trader_password=the-traders-own-password
start_site() { # binary: starts it on $site_port over a fresh database, sets site_pid
  rm -rf "$work/site.db" "$work/site.db-wal" "$work/site.db-shm" "$work/data"
  [ -z "$console" ] || printf '%s\n' "$trader_password" | "$1" --db "$work/site.db" --add-publisher "$trader" >/dev/null
  "$1" --quiet --listen 127.0.0.1:$site_port --db "$work/site.db" --data "$work/data" >"$work/site.log" 2>&1 &
  site_pid=$!
  pids+=($site_pid)
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$site_port/version.txt" >/dev/null && break; sleep 0.1; done
}
stop_site() {
  kill "$site_pid" 2>/dev/null || true
  wait "$site_pid" 2>/dev/null || true
}
measure() { # name port [keep-alive]
  wrk -t2 -c"$connections" -d"${duration}s" --latency -s bench/site_poll.lua "http://127.0.0.1:$2" -- "${3:-close}" >"$work/$1.txt"
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/$1.txt")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}' "$work/$1.txt")
  errors=$(awk '/Non-2xx|Socket errors/ {print}' "$work/$1.txt")
  printf '%-24s %9.0f polls/s  (%9.0f requests/s)  p99 %7.2f ms per exchange %s\n' "$1" "$(awk -v r="$rps" 'BEGIN {print r / 2}')" "$rps" "$p99" "$errors"
  echo "$rps" >"$work/$1.rps"
  echo "$p99" >"$work/$1.p99"
}
ratio() { awk -v a="$(cat "$work/$1.rps")" -v b="$(cat "$work/$2.rps")" 'BEGIN {printf "%.2f", a / b}'; }

measure_console() { # the site alone, then attacked with the console's login flood while the trader publishes
  echo "wrk -t2 -c$connections -d${duration}s, Connection: close, one poll = description GET + getmsg2 POST"
  start_site "$site_bin"
  measure alone $site_port
  # The trader logs in before the flood, which also guesses the trader's name, starts.
  python3 bench/console_trader.py --port $site_port --user "$trader" --password "$trader_password" \
    --duration $((duration + 5)) >"$work/trader.txt" &
  local trader_pid=$!
  for _ in $(seq 100); do grep -q 'logged in\|could not' "$work/trader.txt" && break; sleep 0.1; done
  # The attack starts first so that its slow connections are all open when the pollers start.
  python3 bench/site_attack.py --port $site_port --slow 50 --interval 2 --flood 200 --duration $((duration + 4)) \
    --console-logins 100 --console-connections 8 --console-addresses "$attackers" --console-user "$trader" \
    >"$work/attack.txt" &
  local attack_pid=$!
  sleep 2
  measure console-attacked $site_port
  wait "$attack_pid"
  wait "$trader_pid" || true
  sed 's/^/  attack: /' "$work/attack.txt"
  stop_site
  echo "baseline, the site alone: $(awk '{printf "%.0f", $1 / 2}' "$work/alone.rps") polls/s, p99 $(cat "$work/alone.p99") ms"
  echo "attacked, with the console login flood: $(ratio console-attacked alone) of that rate," \
    "p99 $(cat "$work/console-attacked.p99") ms"
  awk -v r="$(ratio console-attacked alone)" -v p="$(cat "$work/console-attacked.p99")" 'BEGIN {
    printf "goal, polls keep 80 %% of their rate with p99 under 100 ms: %s\n", (r >= 0.8 && p < 100) ? "met" : "NOT met" }'
  cat "$work/trader.txt"
}
if [ -n "$console" ]; then
  measure_console
  exit 0
fi

start_site "$site_bin"

# The two reply bodies, taken from the site, become nginx's static files at the same paths.
root="$work/www"
mkdir -p "$root$(dirname $description)" "$root$(dirname $endpoint)"
curl -sf "http://127.0.0.1:$site_port$description" -o "$root$description"
body=$(sed -n 's/.*local body = \x27\(.*\)\x27$/\1/p' bench/site_poll.lua | sed 's/\\n/\n/g')
printf '%s' "$body" | curl -sf -X POST --data-binary @- -H 'Content-Type: text/xml; charset=utf-8' \
  "http://127.0.0.1:$site_port$endpoint" -o "$root$endpoint"
grep -q '<retcount xsi:type="xsd:int">0</retcount>' "$root$endpoint" || { echo "getmsg2 reply unexpected" >&2; exit 1; }
chmod -R a+rX "$work"
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/body;
  default_type text/xml;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $root;
    # A POST of a static file is refused with 405; serve the file instead, as the site answers.
    location = $endpoint { error_page 405 =200 \$uri; }
  }
}
CONF
nginx -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port$description" >/dev/null && break; sleep 0.1; done
printf '%s' "$body" | curl -sf -X POST --data-binary @- "http://127.0.0.1:$nginx_port$endpoint" | cmp -s - "$root$endpoint" \
  || { echo "nginx does not serve the getmsg2 reply" >&2; exit 1; }

stop_site

measure_site() { # name binary: the site alone, on kept-alive connections, then under attack
  start_site "$2"
  measure "$1" $site_port
  measure "$1-keepalive" $site_port keep-alive
  # The attack starts first so that its slow connections are all open when the pollers start.
  python3 bench/site_attack.py --port $site_port --slow 50 --interval 2 --flood 200 --duration $((duration + 4)) \
    >"$work/attack.txt" &
  local attack_pid=$!
  sleep 2
  measure "$1-attacked" $site_port
  wait "$attack_pid"
  sed 's/^/  attack: /' "$work/attack.txt"
  awk '/^VmHWM:/ {print $2}' "/proc/$site_pid/status" >"$work/$1.peak"
  stop_site
}
peak() { awk -v kb="$(cat "$work/$1.peak")" 'BEGIN {printf "%.1f MB", kb / 1024}'; }

echo "wrk -t2 -c$connections -d${duration}s, Connection: close, one poll = description GET + getmsg2 POST"
[ -z "$baseline_bin" ] || measure_site baseline "$baseline_bin"
measure_site kestrava-site "$site_bin"
measure nginx $nginx_port
echo "ratio under attack / alone: $(ratio kestrava-site-attacked kestrava-site)"
echo "ratio kestrava-site / nginx: $(ratio kestrava-site nginx)"
echo "kestrava-site peak resident memory: $(peak kestrava-site)"
if [ -n "$baseline_bin" ]; then
  echo "baseline: under attack / alone $(ratio baseline-attacked baseline), / nginx $(ratio baseline nginx), peak $(peak baseline)"
  echo "kestrava-site / baseline: alone $(ratio kestrava-site baseline), kept-alive $(ratio kestrava-site-keepalive baseline-keepalive), under attack $(ratio kestrava-site-attacked baseline-attacked)"
fi
