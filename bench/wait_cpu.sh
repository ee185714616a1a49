#!/usr/bin/env bash
# CPU time against wall time of PASKET while it waits out a reply that never
# comes (the simulator drops the request). A program that waits must cost
# almost nothing: the figure must stay under 2%.
#
# Usage: bench/wait_cpu.sh [BIN_DIR]   (default $X10_BIN_DIR, else build/bin)
set -u

bin=${1:-${X10_BIN_DIR:-build/bin}}
. "$(dirname "$0")/sim.sh"
x10_bench_setup wait_cpu "$bin" pasket
x10_bench_start_sim --quiet --start 'Tue 07:45' --fault no-reply

# bash's time keyword: wall, user and system seconds of the command, on
# the last line after what pasket says on its standard error.
TIMEFORMAT='%R %U %S'
{ time X10COM1=$device X10_FAKE_TIME='1996-03-05 07:45:30' LC_ALL=C \
    timeout 60 "$bin/pasket" a1 on >"$dir/pasket.out"; } 2>"$dir/time"
code=$?
read -r wall user sys < <(tail -n 1 "$dir/time")

awk -v wall="$wall" -v user="$user" -v sys="$sys" -v code="$code" 'BEGIN {
  cpu = user + sys
  pct = wall > 0 ? 100 * cpu / wall : 0
  printf "pasket a1 on, no reply (exit %d): wall %.2f s, cpu %.3f s (user %.3f, sys %.3f): %.2f%% of wall\n",
         code, wall, cpu, user, sys, pct
  exit (pct < 2 && code == 3) ? 0 : 1
}'
