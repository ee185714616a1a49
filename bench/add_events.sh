#!/usr/bin/env bash
# Events added to a half-full box (64 of 128 slots used) by telmiras (15
# events) and by korvand -a (10 events), against the simulator pacing at 600
# baud: wall time against the time their bytes take on the line.
#
# Usage: bench/add_events.sh [BIN_DIR]   (default $X10_BIN_DIR, else build/bin)
set -u

bin=${1:-${X10_BIN_DIR:-build/bin}}
. "$(dirname "$0")/sim.sh"
x10_bench_setup add_events "$bin" telmiras korvand

# A box of its own for each run: slots 0 to 63 used, 64 to 127 free.
fresh_box() {
  x10_stop_sim
  awk 'BEGIN {
    print "base A"
    for (s = 0; s < 64; s++) printf "slot %d 08 7F %02X %02X 80 00 60 02\n", s, int(s / 60), s % 60
  }' >"$dir/box.state"
  x10_bench_start_sim --quiet --pace --start 'Tue 07:45' --state "$dir/box.state"
}

used() { grep -c '^slot ' "$dir/box.state"; }

# Bytes on the line at 60 a second: the clock request and its reply
# (17 + 12), the table request and its reply with 64 records and 64 free
# slots (17 + 6 + 1 + 64 * 8 + 64 + 1), and per event the request (28) and
# its reply (7).
bound() { awk -v n="$1" 'BEGIN { printf "%.2f", (17 + 12 + 17 + 584 + n * 35) / 60 }'; }

fresh_box
times=$(for t in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do printf ' on %d' $((100 + t)); done)
# shellcheck disable=SC2086
telmiras=$(x10_bench_run telmiras telmiras unit 1 $times) || exit 1
telmiras_used=$(used)

fresh_box
# Ten lines, one event each, as people write them.
for t in 1 2 3 4 5 6 7 8 9 10; do
  echo "house a unit 2 on 1:$((10 + t)) normal everyday"
done >"$dir/ten.evt"
korvand=$(x10_bench_run korvand korvand -q -a "$dir/ten.evt") || exit 1
korvand_used=$(used)

if [ "$telmiras_used" -ne 79 ] || [ "$korvand_used" -ne 74 ]; then
  echo "add_events: the box holds $telmiras_used and $korvand_used events, not 79 and 74" >&2
  exit 1
fi
# With the simulator's 20 ms before each reply (the clock, the table, the
# events), time the line is idle.
paced() { awk -v b="$(bound "$1")" -v n="$1" 'BEGIN { printf "%.2f", b + (n + 2) * 0.020 }'; }
awk -v t="$telmiras" -v tb="$(bound 15)" -v tp="$(paced 15)" -v k="$korvand" -v kb="$(bound 10)" -v kp="$(paced 10)" 'BEGIN {
  printf "telmiras, 15 events into a half-full box:  wall %5.2f s against %5.2f s of bytes = %.3f x (goal <= 1.02); with reply processing %5.2f s = %.3f x\n", t, tb, t / tb, tp, t / tp
  printf "korvand -a, 10 events into a half-full box: wall %5.2f s against %5.2f s of bytes = %.3f x (goal <= 1.02); with reply processing %5.2f s = %.3f x\n", k, kb, k / kb, kp, k / kp
  exit !(t / tb <= 1.02 && k / kb <= 1.02)
}'
