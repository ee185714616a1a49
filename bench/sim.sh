# Sourced by the benchmark scripts: finds the programs and serves the
# simulated box on a pty for the length of the script.
#   x10_bench_setup NAME BIN_DIR PROGRAM...   checks the programs, makes $dir
#   x10_bench_start_sim CP290SIM_ARGS...      starts it, sets $device
#   x10_bench_run NAME PROGRAM ARGS...        runs a program on it, prints its wall time
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/sim_functions.sh"

x10_bench_setup() {
  bench_name=$1
  bin=$2
  shift 2
  for program in cp290sim "$@"; do
    if [ ! -x "$bin/$program" ]; then
      echo "$bench_name: $bin/$program not found; build it or give the bin directory" >&2
      exit 2
    fi
  done
  dir=$(mktemp -d)
  sim_pid=
  trap x10_bench_cleanup EXIT
}

x10_bench_cleanup() {
  x10_stop_sim
  rm -rf "$dir"
}

x10_bench_start_sim() {
  device=$dir/box
  x10_start_sim "$device" "$@" || exit 2
}

# The program's wall time in seconds, its output in $dir/NAME.out. A program
# that does not exit 0 ends the benchmark (check that the time is not empty).
x10_bench_run() {
  local name=$1 program=$2 start end status
  shift 2
  start=$(date +%s.%N)
  X10COM1=$device X10_FAKE_TIME='1996-03-05 07:45:30' LC_ALL=C \
    "$bin/$program" "$@" </dev/null >"$dir/$name.out" 2>&1
  status=$?
  end=$(date +%s.%N)
  if [ "$status" -ne 0 ]; then
    echo "$bench_name: $program $* exited $status" >&2
    cat "$dir/$name.out" >&2
    exit 1
  fi
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}
