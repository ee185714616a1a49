#!/usr/bin/env bash
# Builds the suite and its tests with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. A sanitizer report in a
# test, or in a program a test starts, aborts that process; every report is
# also kept in a file, so that one from a program whose end no test judges
# (killed, or stopped by a signal) fails the run as well.
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$X10_TOP/scripts/build_functions.sh"
x10_need_packages
build=${X10_SANITIZE_BUILD_DIR:-$X10_TOP/build-sanitize}
CC=clang CXX=clang++ x10_build "$build" -DX10_SANITIZE=ON -DX10_FUZZ=OFF -DX10_BUILD_BENCH=OFF
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/report" UBSAN_OPTIONS="log_path=$reports/report"
cd "$build"
status=0
ctest --output-on-failure -j "$x10_jobs" --timeout 300 </dev/null || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "== sanitizer report $report" >&2
    cat "$report" >&2
  done
  exit 1
fi
exit "$status"
