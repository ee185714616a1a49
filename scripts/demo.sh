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
. "$X10_TOP/scripts/sim_functions.sh"
x10_build_all
bin=$build/bin

work=$(mktemp -d)
sim_pid=
virsak_pid=
cleanup() {
  [ -z "$virsak_pid" ] || x10_stop "$virsak_pid"
  x10_stop_sim
  rm -rf "$work"
}
trap cleanup EXIT

# start_sim ARGS...: cp290sim keeping the box in box.state, logging to
# box.log, its pseudo-terminal linked at X10COM1 for the programs.
export X10COM1=$work/box
start_sim() {
  x10_start_sim "$X10COM1" --state "$work/box.state" --log "$work/box.log" "$@" || exit 1
  echo "== cp290sim is serving X10COM1=$X10COM1 ($(readlink "$X10COM1"))"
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
x10_stop_sim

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
x10_stop "$virsak_pid"
virsak_pid=
cat "$work/virsak.out"
reported || { echo "no report came" >&2; exit 1; }
x10_stop_sim
echo "== what the box logged while virsak watched"
# (grep fails on no line, and would end the demo without a word.)
grep -E 'timer:|power line:|report sent:' "$work/box.log" | tail -3 || echo "(nothing)"

# The week the box will switch, read from the box: in the terminal, and as
# an SVG chart kept in the build folder.
start_sim
echo "== cp290week --box --text: the week the box will switch"
"$bin/cp290week" --box --text </dev/null
"$bin/cp290week" --box -o "$build/week.svg" </dev/null
x10_stop_sim
echo "== The week's chart is in $build/week.svg (open it in a web browser)"
