#!/usr/bin/env bash
# Builds everything, then the main job on the simulated CP290: korvand
# downloads the sample event file, telmiras adds one event, brestol uploads
# the box's table back into an event file, and virsak shows the report of
# an event that fires on a fast simulator clock; last, cp290week draws the
# week the box will switch, into week.svg in the build folder. Works in a
# temporary folder and leaves nothing else behind.
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$X10_TOP/scripts/build_functions.sh"
x10_build_all
bin=$build/bin

work=$(mktemp -d)
sim_pid=
virsak_pid=
stop() {  # stop PID: SIGTERM, then wait for it (bounded)
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  [ -n "$virsak_pid" ] && stop "$virsak_pid"
  [ -n "$sim_pid" ] && stop "$sim_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# start_sim ARGS...: cp290sim on a new pty, keeping the box in box.state,
# logging to box.log; exports X10COM1 for the programs.
start_sim() {
  : >"$work/sim.out"
  "$bin/cp290sim" --state "$work/box.state" --log "$work/box.log" "$@" >"$work/sim.out" &
  sim_pid=$!
  for _ in $(seq 50); do
    grep -q '^X10COM1=' "$work/sim.out" 2>/dev/null && break
    sleep 0.1
  done
  local setting
  setting=$(grep -m1 '^X10COM1=' "$work/sim.out") || { echo "cp290sim did not start" >&2; exit 1; }
  export "${setting?}"
  echo "== cp290sim is serving $setting"
}
unset X10COM

start_sim
echo "== korvand samples/sample.evt"
"$bin/korvand" "$X10_TOP/samples/sample.evt" </dev/null
echo
echo "== telmiras house c unit 2 on 21:30 everyday"
"$bin/telmiras" house c unit 2 on 21:30 everyday </dev/null
echo
echo "== brestol box.evt: the box's events uploaded into an event file"
"$bin/brestol" "$work/box.evt" </dev/null
echo
cat "$work/box.evt"
stop "$sim_pid"
sim_pid=

# The box again, its clock ten seconds before the water heater's weekday
# event at 06:00 and running five times as fast.
start_sim --start "Thu 05:59:50" --speed 5
echo "== virsak -q, while the box's clock reaches Thu 06:00"
"$bin/virsak" -q </dev/null >"$work/virsak.out" &
virsak_pid=$!
reported() {  # a whole report line is there
  grep -aq 'House' "$work/virsak.out" && [ -z "$(tail -c1 "$work/virsak.out")" ]
}
for _ in $(seq 100); do
  reported && break
  sleep 0.1
done
stop "$virsak_pid"
virsak_pid=
cat "$work/virsak.out"
reported || { echo "no report came" >&2; exit 1; }
stop "$sim_pid"
sim_pid=
echo "== what the box logged while virsak watched"
grep -E 'timer:|power line:|report sent:' "$work/box.log" | tail -3

# The week the box will switch, read from the box: in the terminal, and as
# an SVG chart kept in the build folder.
start_sim
echo "== cp290week --box --text: the week the box will switch"
"$bin/cp290week" --box --text </dev/null
"$bin/cp290week" --box -o "$build/week.svg" </dev/null
stop "$sim_pid"
sim_pid=
echo "== The week's chart is in $build/week.svg (open it in a web browser)"
