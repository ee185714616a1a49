#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a
# bounded time, starting from its seeds in fuzz/corpus/<target>/. New inputs
# go to a scratch corpus, not into the repository. A crash, leak, sanitizer
# report or timeout fails the run; the input that caused it is kept in the
# findings directory.
#   X10_FUZZ_SECONDS  time per target (default 60)
#   X10_FUZZ_JOBS     targets run side by side (default: X10_JOBS, else the
#                     number of CPUs)
#   X10_FUZZ_BUILD_DIR, X10_FUZZ_WORK_DIR
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$X10_TOP/scripts/build_functions.sh"
x10_need_packages
build=${X10_FUZZ_BUILD_DIR:-$X10_TOP/build-fuzz}
work=${X10_FUZZ_WORK_DIR:-$build/fuzz-run}
seconds=${X10_FUZZ_SECONDS:-60}
jobs=${X10_FUZZ_JOBS:-$x10_jobs}

CC=clang CXX=clang++ x10_configure "$build" -DX10_FUZZ=ON -DX10_SANITIZE=OFF -DX10_BUILD_TESTS=OFF \
  -DX10_BUILD_BENCH=OFF
targets=()
for seeds in "$X10_TOP"/fuzz/corpus/*/; do
  targets+=("$(basename "$seeds")")
done
cmake --build "$build" -j "$x10_jobs" --target "${targets[@]}"

rm -rf "$work"
mkdir -p "$work"
# run_target NAME: fuzzes NAME; its log is $work/NAME.log.
run_target() {
  local name=$1 corpus=$work/$1.corpus findings=$work/$1.findings
  mkdir -p "$corpus" "$findings"
  cp "$X10_TOP/fuzz/corpus/$name"/* "$corpus"/
  "$build/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" </dev/null >"$work/$name.log" 2>&1
}

failed=()
pids=()
names=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done

for name in "${targets[@]}"; do
  log=$work/$name.log
  # A target that ended early has no figures: grep finds nothing and fails.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1) || true
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1) || true
  found=$(find "$work/$name.findings" -type f | wc -l)
  printf '%-22s %10s execs  %-10s findings: %s\n' "$name" "${runs:-?}" "${cov:-cov: ?}" "$found"
done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "== $name failed; the end of its log:" >&2
    tail -40 "$work/$name.log" >&2
    ls "$work/$name.findings" >&2
  done
  exit 1
fi
