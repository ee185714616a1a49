#!/usr/bin/env bash
# korvand samples/sample.evt to the simulator pacing at 600 baud: wall time
# against its bytes on the line plus the beep the file asks for.
#
# Usage: bench/sample.sh [BIN_DIR]   (default $X10_BIN_DIR, else build/bin)
set -u

bin=${1:-${X10_BIN_DIR:-build/bin}}
. "$(dirname "$0")/sim.sh"
x10_bench_setup sample "$bin" korvand
x10_bench_start_sim --quiet --pace --start 'Tue 07:45' --state "$dir/box.state"

sample=$(dirname "$0")/../samples/sample.evt
wall=$(x10_bench_run sample korvand "$sample") || exit 1
x10_stop_sim
events=$(grep -c '^slot ' "$dir/box.state")
# At 60 bytes a second: the clock request and its reply (17 + 12), the base
# house code (18 + 7), per event the request (28) and its reply (7); and the
# file's one beep of 5 hundredths.
bound=$(awk -v n="$events" 'BEGIN { printf "%.2f", (17 + 12 + 18 + 7 + n * 35) / 60 + 0.05 }')
# With the simulator's 20 ms before each reply (the clock, the base house
# code, the events), time the line is idle.
paced=$(awk -v b="$bound" -v n="$events" 'BEGIN { printf "%.2f", b + (n + 2) * 0.020 }')
awk -v w="$wall" -v b="$bound" -v p="$paced" -v n="$events" 'BEGIN {
  printf "korvand samples/sample.evt (%d events): wall %.2f s against %.2f s of bytes and beep = %.3f x (goal <= 1.02); with reply processing %.2f s = %.3f x\n", n, w, b, w / b, p, w / p
  exit !(n == 10 && w / b <= 1.02)
}'
