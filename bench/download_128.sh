#!/usr/bin/env bash
# Full 128-event downloads by korvand to the simulator pacing at 600 baud,
# three ways of writing the same count of events: one fill line, 64 lines of
# on/off pairs over houses A to D, and one event a line with defines and
# comments. Each: wall time against its line-rate bound, and CPU time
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

# Bytes on the line at 10 bits a byte, 60 bytes a second: the clock request
# and its reply (17 + 12), the base house code (18 + 7), and per event the
# request (28) and its reply (7).
bound=$(awk 'BEGIN { printf "%.2f", (17 + 12 + 18 + 7 + 128 * 35) / 60 }')
# The same with the simulator's 20 ms of processing before each of the 130
# replies, time the line is idle: what is left above it is the program's.
paced=$(awk -v b="$bound" 'BEGIN { printf "%.2f", b + 130 * 0.020 }')

TIMEFORMAT='%R %U %S'
failed=0
for file in fill pairs lines; do
  x10_stop_sim
  rm -f "$dir/box.state"
  x10_bench_start_sim --quiet --pace --start 'Tue 07:45' --state "$dir/box.state"
  times=$( { time X10COM1=$device X10_FAKE_TIME='1996-03-05 07:45:30' LC_ALL=C \
    "$bin/korvand" -q "$dir/$file.evt" </dev/null >"$dir/out" 2>&1; } 2>&1 )
  status=$?
  read -r wall user sys <<<"$times"
  x10_stop_sim
  slots=$(grep -c '^slot ' "$dir/box.state")
  lines=$(wc -l <"$dir/$file.evt")
  awk -v f="$file" -v l="$lines" -v w="$wall" -v u="$user" -v s="$sys" -v b="$bound" -v p="$paced" -v st="$status" -v n="$slots" 'BEGIN {
    printf "korvand, 128 events as %-5s (%3d lines; exit %d, %d slots stored): wall %6.2f s against a line-rate bound of %s s = %.3f x (goal <= 1.02); with reply processing %s s = %.3f x; cpu %.3f s (%.2f%% of wall)\n",
           f, l, st, n, w, b, w / b, p, w / p, u + s, 100 * (u + s) / w
    exit !(st == 0 && n == 128 && w / b <= 1.02)
  }' || failed=1
done
exit $failed
