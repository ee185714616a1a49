# Sourced by the benchmark scripts: finds the programs and serves the
# simulated box on a pty for the length of the script.
#   x10_bench_setup NAME BIN_DIR PROGRAM...   checks the programs, makes $dir
#   x10_bench_start_sim CP290SIM_ARGS...      starts it, sets $device
#   x10_bench_start_paced MS CP290SIM_ARGS... the same, paced (see below)
#   x10_bench_run NAME PROGRAM ARGS...        runs a program on it, prints its wall time
#
# Every paced benchmark runs twice, once for each value of
# x10_bench_reply_delays: a box that answers at once (--reply-delay 0),
# against the bytes alone at 600 baud; and the simulator's default 20 ms of
# processing before each answer, against the bytes plus that time per answer.
# Every byte takes its ten bit times either way.
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/sim_functions.sh"

x10_bench_reply_delays="0 20"

# Starts a paced box taking MS before each answer: x10_bench_start_paced
# MS CP290SIM_ARGS...
x10_bench_start_paced() {
  local ms=$1
  shift
  x10_bench_start_sim --quiet --pace --reply-delay "$ms" --start 'Tue 07:45' "$@"
}

# Seconds of bytes (at 60 a second), plus extra seconds, plus ANSWERS times
# MS of processing: x10_bench_bound BYTES ANSWERS MS [EXTRA_SECONDS].
x10_bench_bound() {
  awk -v b="$1" -v n="$2" -v ms="$3" -v x="${4:-0}" \
    'BEGIN { printf "%.2f", b / 60 + x + n * ms / 1000 }'
}

# How a run's bound is named beside its figure.
x10_bench_bound_name() {
  if [ "$1" -eq 0 ]; then echo "bytes"; else echo "bytes + $1 ms an answer"; fi
}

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
