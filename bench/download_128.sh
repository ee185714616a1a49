#!/usr/bin/env bash
# Full 128-event downloads by korvand to the simulator pacing at 600 baud,
# three ways of writing the same count of events: one fill line, 64 lines of
# on/off pairs over houses A to D, and one event a line with defines and
# comments. Each file twice (a box answering at once, then one taking its
# 20 ms before each answer): wall time against its bound, and CPU time
# against wall time.
#
# Usage: bench/download_128.sh [BIN_DIR]   (default $X10_BIN_DIR, else build/bin)
set -u

bin=${1:-${X10_BIN_DIR:-build/bin}}
. "$(dirname "$0")/sim.sh"
x10_bench_setup download_128 "$bin" korvand

echo 'house a unit 1 on 0:00 fill' >"$dir/fill.evt"
awk 'BEGIN {
  for (h = 0; h < 4; h++)
    for (u = 1; u <= 16; u++)
      printf "house %c unit %d on %02d:%02d off %02d:%02d everyday\n", 97 + h, u, 6 + h, u, 18 + h, u
}' >"$dir/pairs.evt"
awk 'BEGIN {
  print "; the same 128 events, one a line"
  print "define morning on"
  print "define evening off"
  for (h = 0; h < 4; h++) {
    printf "; house %c\n", 65 + h
    printf "define lamps_%c house %c\n", 97 + h, 97 + h
    for (u = 1; u <= 16; u++) {
      printf "lamps_%c unit %d morning %02d:%02d everyday ; unit %d at dawn\n", 97 + h, u, 6 + h, u, u
      printf "lamps_%c unit %d evening %02d:%02d everyday\n", 97 + h, u, 18 + h, u
    }
  }
}' >"$dir/lines.evt"

# Bytes on the line: the clock request and its reply (17 + 12), the base
# house code (18 + 7), and per event the request (28) and its reply (7);
# 130 answers.
bytes=$((17 + 12 + 18 + 7 + 128 * 35))

TIMEFORMAT='%R %U %S'
failed=0
for ms in $x10_bench_reply_delays; do
  bound=$(x10_bench_bound "$bytes" 130 "$ms")
  for file in fill pairs lines; do
    x10_stop_sim
    rm -f "$dir/box.state"
    x10_bench_start_paced "$ms" --state "$dir/box.state"
    times=$( { time X10COM1=$device X10_FAKE_TIME='1996-03-05 07:45:30' LC_ALL=C \
      "$bin/korvand" -q "$dir/$file.evt" </dev/null >"$dir/out" 2>&1; } 2>&1 )
    status=$?
    read -r wall user sys <<<"$times"
    x10_stop_sim
    slots=$(grep -c '^slot ' "$dir/box.state")
    lines=$(wc -l <"$dir/$file.evt")
    awk -v f="$file" -v l="$lines" -v w="$wall" -v u="$user" -v s="$sys" -v b="$bound" -v ms="$ms" \
        -v name="$(x10_bench_bound_name "$ms")" -v st="$status" -v n="$slots" 'BEGIN {
      printf "korvand, 128 events as %-5s (%3d lines; reply delay %2d ms; exit %d, %d slots stored): wall %6.2f s against %s %s s = %.3f x (goal <= 1.02); cpu %.3f s (%.2f%% of wall)\n",
             f, l, ms, st, n, w, name, b, w / b, u + s, 100 * (u + s) / w
      exit !(st == 0 && n == 128 && w / b <= 1.02 && (u + s) / w < 0.01)
    }' || failed=1
  done
done
exit $failed
