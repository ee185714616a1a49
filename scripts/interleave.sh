#!/usr/bin/env bash
# The interleaving test's long runs: the six programs, Home Assistant's
# commands, the box's reports and faults on one cp290d, every claim judged
# against the box's log. Usage: scripts/interleave.sh [SECONDS [RUNS]]
# (default 600 seconds a run and 3 runs, each with a seed of its own, or
# X10_INTERLEAVE_SEED's), against the box paced and unpaced each time.
# Builds the suite first; every run's logs are kept in build/interleave/.
# Exits 1 when a run found a false claim.
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$X10_TOP/scripts/build_functions.sh"
seconds=${1:-600}
runs=${2:-3}
case "$seconds$runs" in
  *[!0-9]*) echo "usage: $0 [SECONDS [RUNS]]" >&2; exit 2 ;;
esac
x10_build_all
keep=$build/interleave
mkdir -p "$keep"
status=0
for run in $(seq 1 "$runs"); do
  seed=${X10_INTERLEAVE_SEED:-$((RANDOM + run))}
  out=$keep/run-$seed.txt
  echo "== run $run of $runs: $seconds s a box, seed $seed"
  if X10_BIN_DIR=$build/bin X10_INTERLEAVE_SECONDS=$seconds \
    X10_INTERLEAVE_SEED=$seed X10_INTERLEAVE_KEEP=$keep \
    "$build/bin/e2e_interleave_e2e_test" </dev/null >"$out" 2>&1; then
    :
  else
    status=1
  fi
  grep -E '^interleave |^\[  FAILED  \] Box' "$out" || true
  grep -E ': (events sent|event failures|commands done|clocks set) |^Home Assistant: |^cp290d: |^the box: ' "$out" || true
done
[ "$status" = 0 ] && echo "no false claims" || echo "false claims found; the runs' logs are in $keep"
exit "$status"
