#!/usr/bin/env bash
# A full 128-event download by korvand to the simulator pacing at 600 baud:
# wall time against the line-rate bound, and CPU time against wall time.
#
# Usage: bench/download_128.sh [BIN_DIR]   (default $X10_BIN_DIR, else build/bin)
set -u

bin=${1:-${X10_BIN_DIR:-build/bin}}
. "$(dirname "$0")/sim.sh"
x10_bench_setup download_128 "$bin" korvand
x10_bench_start_sim --quiet --pace --start 'Tue 07:45' --state "$dir/box.state"

echo 'house a unit 1 on 0:00 fill' >"$dir/fill.evt"
# Bytes on the line at 10 bits a byte, 60 bytes a second: the clock request
# and its reply (17 + 12), the base house code (18 + 7), and per event the
# request (28) and its reply (7).
bound=$(awk 'BEGIN { printf "%.1f", (17 + 12 + 18 + 7 + 128 * 35) / 60 }')

TIMEFORMAT='%R %U %S'
times=$( { time X10COM1=$device X10_FAKE_TIME='1996-03-05 07:45:30' LC_ALL=C \
  "$bin/korvand" -q "$dir/fill.evt" </dev/null >"$dir/out" 2>&1; } 2>&1 )
status=$?
read -r wall user sys <<<"$times"
slots=$(grep -c '^slot ' "$dir/box.state")
awk -v w="$wall" -v u="$user" -v s="$sys" -v b="$bound" -v st="$status" -v n="$slots" 'BEGIN {
  printf "korvand, 128 events at 600 baud (exit %d, %d slots stored): wall %.1f s against a line-rate bound of %s s (%.0f%%), cpu %.3f s (%.2f%% of wall)\n",
         st, n, w, b, 100 * w / b, u + s, 100 * (u + s) / w
}'
