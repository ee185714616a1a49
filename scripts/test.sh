#!/usr/bin/env bash
# Builds everything and runs every test (unit and end-to-end), X10_JOBS
# (default: the number of CPUs) at a time.
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$X10_TOP/scripts/build_functions.sh"
x10_build_all
cd "$build"
ctest --output-on-failure -j "$x10_jobs" --timeout 300 </dev/null
