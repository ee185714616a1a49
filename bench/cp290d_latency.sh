#!/usr/bin/env bash
# cp290d against the direct port, with the simulator pacing at 600 baud:
# the time KORVAND takes for the same download straight to the box and
# through one of cp290d's ports (their ratio; the target is under 1.05),
# then the CPU an idle cp290d uses over a minute, its bridge connected to a
# broker on loopback when mosquitto is installed (target: under 0.1% of
# wall time).
#
# Usage: bench/cp290d_latency.sh [BIN_DIR] [IDLE_SECONDS]
#        (default $X10_BIN_DIR, else build/bin; 60 seconds)
set -u

bin=${1:-${X10_BIN_DIR:-build/bin}}
idle_seconds=${2:-60}
. "$(dirname "$0")/sim.sh"
x10_bench_setup cp290d_latency "$bin" korvand cp290d
x10_bench_start_sim --quiet --pace --start 'Tue 07:45' --state "$dir/box.state"

daemon=
broker=
cleanup_daemon() {
  for pid in $daemon $broker; do x10_stop "$pid"; done
  x10_bench_cleanup
}
trap cleanup_daemon EXIT

# Eight events: the clock request, the base house code, eight downloads.
for unit in 1 2 3 4 5 6 7 8; do echo "house a unit $unit on 6:00 everyday"; done >"$dir/eight.evt"
runs=3

# Wall seconds of korvand's download on the port given.
download_time() {
  local port=$1 start end
  start=$(date +%s.%N)
  X10COM1=$port X10_FAKE_TIME='1996-03-05 07:45:30' LC_ALL=C \
    "$bin/korvand" -q "$dir/eight.evt" </dev/null >"$dir/korvand.out" 2>&1 || {
    echo "cp290d_latency: korvand failed on $port: $(cat "$dir/korvand.out")" >&2
    exit 2
  }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

direct=0
for _ in $(seq $runs); do direct=$(awk -v a="$direct" -v b="$(download_time "$device")" 'BEGIN { print a + b }'); done

mqtt_args=()
if command -v mosquitto >/dev/null 2>&1 || [ -x /usr/sbin/mosquitto ]; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null)
  if [ -n "$port" ]; then
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' \
      "$port" "$(id -un)" >"$dir/mosquitto.conf"
    "$(command -v mosquitto || echo /usr/sbin/mosquitto)" -c "$dir/mosquitto.conf" \
      >"$dir/mosquitto.log" 2>&1 &
    broker=$!
    echo 'A1 = Lamp' >"$dir/cp290d.conf"
    mqtt_args=(--mqtt "127.0.0.1:$port" --config "$dir/cp290d.conf")
  fi
fi
"$bin/cp290d" --device "$device" --port "$dir/a" --log "$dir/cp290d.log" "${mqtt_args[@]}" &
daemon=$!
for _ in $(seq 100); do
  grep -q ' open$' "$dir/cp290d.log" 2>/dev/null && break
  sleep 0.05
done
# The daemon's own requests at start hold the line: the first heartbeat,
# and with the bridge the event table (seconds at 600 baud). A download
# timed behind them would measure them, not the port.
started='box (reachable|unreachable)'
[ ${#mqtt_args[@]} -eq 0 ] || started='event table (read|not read)'
for _ in $(seq 600); do
  grep -Eq "$started" "$dir/cp290d.log" 2>/dev/null && break
  sleep 0.1
done

shared=0
for _ in $(seq $runs); do shared=$(awk -v a="$shared" -v b="$(download_time "$dir/a")" 'BEGIN { print a + b }'); done

awk -v d="$direct" -v s="$shared" -v n="$runs" 'BEGIN {
  printf "korvand, 8 events at 600 baud, %d runs: direct %.2f s, through cp290d %.2f s: ratio %.3f (target < 1.05)\n",
         n, d / n, s / n, s / d
}'

# CPU ticks (user + system) of the daemon, from /proc.
ticks() { awk '{ print $14 + $15 }' "/proc/$daemon/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
start=$(date +%s.%N)
sleep "$idle_seconds"
after=$(ticks)
end=$(date +%s.%N)
awk -v b="$before" -v a="$after" -v hz="$hz" -v s="$start" -v e="$end" \
    -v m="${mqtt_args[*]:+, bridge connected}" 'BEGIN {
  wall = e - s
  cpu = (a - b) / hz
  printf "cp290d idle%s: cpu %.3f s over %.1f s wall: %.4f%% (target < 0.1%%)\n", m, cpu, wall, 100 * cpu / wall
}'
grep -q 'mqtt: connected' "$dir/cp290d.log" || [ ${#mqtt_args[@]} -eq 0 ] ||
  echo "cp290d_latency: the bridge did not connect" >&2
