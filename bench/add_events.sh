#!/usr/bin/env bash
# Events added to a half-full box (64 of 128 slots used) by telmiras (15
# events) and by korvand -a (10 events), against the simulator pacing at 600
# baud, each twice (a box answering at once, then one taking its 20 ms
# before each answer): wall time against the time their bytes take on the
# line, plus the box's processing time.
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
  x10_bench_start_paced "$1" --state "$dir/box.state"
}

used() { grep -c '^slot ' "$dir/box.state"; }

# Bytes on the line: the clock request and its reply (17 + 12), the table
# request and its reply with 64 records and 64 free slots (17 + 6 + 1 +
# 64 * 8 + 64 + 1), and per event the request (28) and its reply (7); an
# answer to each request. add_bound EVENTS MS.
add_bound() { x10_bench_bound $((17 + 12 + 17 + 584 + $1 * 35)) $(($1 + 2)) "$2"; }

times=$(for t in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do printf ' on %d' $((100 + t)); done)
# Ten lines, one event each, as people write them.
for t in 1 2 3 4 5 6 7 8 9 10; do
  echo "house a unit 2 on 1:$((10 + t)) normal everyday"
done >"$dir/ten.evt"

failed=0
for ms in $x10_bench_reply_delays; do
  fresh_box "$ms"
  # shellcheck disable=SC2086
  telmiras=$(x10_bench_run telmiras telmiras unit 1 $times) || exit 1
  telmiras_used=$(used)

  fresh_box "$ms"
  korvand=$(x10_bench_run korvand korvand -q -a "$dir/ten.evt") || exit 1
  korvand_used=$(used)

  if [ "$telmiras_used" -ne 79 ] || [ "$korvand_used" -ne 74 ]; then
    echo "add_events: the box holds $telmiras_used and $korvand_used events, not 79 and 74" >&2
    exit 1
  fi
  awk -v t="$telmiras" -v tb="$(add_bound 15 "$ms")" -v k="$korvand" -v kb="$(add_bound 10 "$ms")" \
      -v ms="$ms" -v name="$(x10_bench_bound_name "$ms")" 'BEGIN {
    printf "telmiras, 15 events into a half-full box (reply delay %2d ms):  wall %5.2f s against %s %5.2f s = %.3f x (goal <= 1.02)\n", ms, t, name, tb, t / tb
    printf "korvand -a, 10 events into a half-full box (reply delay %2d ms): wall %5.2f s against %s %5.2f s = %.3f x (goal <= 1.02)\n", ms, k, name, kb, k / kb
    exit !(t / tb <= 1.02 && k / kb <= 1.02)
  }' || failed=1
done
x10_stop_sim
exit $failed
