#!/usr/bin/env bash
# Builds everything, starts the simulated CP290 on a pseudo-terminal,
# downloads the sample event file to it with korvand, and reads the box's
# memory back.
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$X10_TOP/scripts/deps.sh"
x10_need_packages
build=${X10_BUILD_DIR:-$X10_TOP/build}
x10_build "$build"
bin=$build/bin

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/cp290sim" --state "$work/box.state" --log "$work/box.log" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do
  grep -q '^X10COM1=' "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
setting=$(grep -m1 '^X10COM1=' "$work/sim.out") || { echo "cp290sim did not start" >&2; exit 1; }
export "${setting?}"
unset X10COM
echo "== cp290sim is serving $setting"

echo "== korvand $X10_TOP/samples/sample.evt"
"$bin/korvand" "$X10_TOP/samples/sample.evt" </dev/null
echo

if [ -x "$bin/brestol" ]; then
  echo "== brestol: the box's events uploaded into an event file"
  "$bin/brestol" "$work/uploaded.evt" </dev/null
  cat "$work/uploaded.evt"
else
  echo "== the box's memory, as the simulator keeps it"
  cat "$work/box.state"
fi
echo "== what the box logged"
cat "$work/box.log"
