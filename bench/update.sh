#!/usr/bin/env bash
# korvand -u against the simulator pacing at 600 baud, beside a full download
# of the same 128-event file in the same run: the update of an unchanged
# file, of a file with one event changed and of one with every event changed,
# each as a share of the full download's wall time. All of it twice: a box
# answering at once, then one taking its 20 ms before each answer; the
# updates also against their bytes (plus that time).
#
# Usage: bench/update.sh [BIN_DIR]   (default $X10_BIN_DIR, else build/bin)
set -u

bin=${1:-${X10_BIN_DIR:-build/bin}}
. "$(dirname "$0")/sim.sh"
x10_bench_setup update "$bin" korvand

# 128 events eleven minutes apart for unit UNIT; the event numbered MOVED,
# when given, a minute later.
events() {
  awk -v unit="$1" -v moved="${2:--1}" 'BEGIN {
    for (n = 0; n < 128; n++) {
      t = n * 11 + (n == moved)
      printf "house a unit %d on %d:%02d normal everyday\n", unit, int(t / 60), t % 60
    }
  }'
}
events 1 >"$dir/same.evt"
events 1 64 >"$dir/one.evt"
events 2 >"$dir/all.evt"

slots() { grep '^slot ' "$dir/box.state" | cut -d'#' -f1; }

# The bytes an update moves: the clock request and its reply (17 + 12), the
# table request and its reply with 128 records (17 + 6 + 1 + 128 * 8 + 1),
# two answers; with one event changed also that event (28 + 7) and the table
# read back, four answers.
table=$((17 + 6 + 1 + 128 * 8 + 1))

failed=0
for ms in $x10_bench_reply_delays; do
  x10_stop_sim
  rm -f "$dir/box.state"
  x10_bench_start_paced "$ms" --state "$dir/box.state"
  full=$(x10_bench_run full korvand -q "$dir/same.evt") || exit 1
  slots >"$dir/full.slots"
  same=$(x10_bench_run same korvand -u "$dir/same.evt") || exit 1
  one=$(x10_bench_run one korvand -u "$dir/one.evt") || exit 1
  slots >"$dir/one.slots"
  all=$(x10_bench_run all korvand -u "$dir/all.evt") || exit 1
  # What the box holds: the download's 128 events, then one of them moved,
  # then all of them for unit 2 (mask 0x4000).
  if [ "$(wc -l <"$dir/full.slots")" -ne 128 ] ||
     [ "$(diff "$dir/full.slots" "$dir/one.slots" | grep -c '^>')" -ne 1 ] ||
     [ "$(slots | grep -c ' 40 00 60 02 *$')" -ne 128 ]; then
    echo "update: the box does not hold what the files say" >&2
    exit 1
  fi
  same_bound=$(x10_bench_bound $((17 + 12 + table)) 2 "$ms")
  one_bound=$(x10_bench_bound $((17 + 12 + table + 35 + table)) 4 "$ms")

  awk -v f="$full" -v s="$same" -v o="$one" -v a="$all" -v sb="$same_bound" -v ob="$one_bound" \
      -v ms="$ms" -v name="$(x10_bench_bound_name "$ms")" \
      -v so="$(tail -n 1 "$dir/same.out")" -v oo="$(tail -n 1 "$dir/one.out")" \
      -v ao="$(tail -n 1 "$dir/all.out")" 'BEGIN {
    printf "korvand, 128 events at 600 baud, reply delay %d ms: full download %.1f s\n", ms, f
    printf "  korvand -u, unchanged:          %5.1f s = %.2f x the download (goal <= 0.3), %.3f x its %s %.2f s (goal <= 1.05)  %s\n", s, s / f, s / sb, name, sb, so
    printf "  korvand -u, one event changed:  %5.1f s = %.2f x the download (goal <= 0.5), %.3f x its %s %.2f s (goal <= 1.05)  %s\n", o, o / f, o / ob, name, ob, oo
    printf "  korvand -u, every event changed:%5.1f s = %.2f x the download (goal <= 1.5)  %s\n", a, a / f, ao
    exit !(s / f <= 0.3 && o / f <= 0.5 && a / f <= 1.5 && s / sb <= 1.05 && o / ob <= 1.05)
  }' || failed=1
done
exit $failed
