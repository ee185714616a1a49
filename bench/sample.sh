#!/usr/bin/env bash
# korvand samples/sample.evt to the simulator pacing at 600 baud, twice (a
# box answering at once, then one taking its 20 ms before each answer): wall
# time against its bytes on the line plus the beep the file asks for, plus
# the box's processing time.
#
# Usage: bench/sample.sh [BIN_DIR]   (default $X10_BIN_DIR, else build/bin)
set -u

bin=${1:-${X10_BIN_DIR:-build/bin}}
. "$(dirname "$0")/sim.sh"
x10_bench_setup sample "$bin" korvand

sample=$(dirname "$0")/../samples/sample.evt
failed=0
for ms in $x10_bench_reply_delays; do
  x10_stop_sim
  rm -f "$dir/box.state"
  x10_bench_start_paced "$ms" --state "$dir/box.state"
  wall=$(x10_bench_run sample korvand "$sample") || exit 1
  x10_stop_sim
  events=$(grep -c '^slot ' "$dir/box.state")
  # The clock request and its reply (17 + 12), the base house code (18 + 7),
  # per event the request (28) and its reply (7); an answer to each; and
  # the file's one beep of 5 hundredths.
  bound=$(x10_bench_bound $((17 + 12 + 18 + 7 + events * 35)) $((events + 2)) "$ms" 0.05)
  awk -v w="$wall" -v b="$bound" -v n="$events" -v ms="$ms" -v name="$(x10_bench_bound_name "$ms")" 'BEGIN {
    printf "korvand samples/sample.evt (%d events; reply delay %2d ms): wall %.2f s against %s and beep %.2f s = %.3f x (goal <= 1.02)\n", n, ms, w, name, b, w / b
    exit !(n == 10 && w / b <= 1.02)
  }' || failed=1
done
exit $failed
