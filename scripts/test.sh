#!/usr/bin/env bash
# Builds everything and runs every test (unit and end-to-end).
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$X10_TOP/scripts/deps.sh"
x10_build_all
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300 </dev/null
