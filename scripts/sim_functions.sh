# shellcheck shell=bash
# Sourced by the demo and the benchmarks, with bin set to the programs'
# folder: the simulated box served under a name of the caller's choosing.
#   x10_start_sim LINK CP290SIM_ARGS...  starts cp290sim with its pseudo-
#                                        terminal linked at LINK, sets sim_pid
#   x10_stop_sim                         stops it, if it runs
#   x10_stop PID                         stops a program: SIGTERM, SIGKILL
#                                        after 5 s; waits for it

x10_start_sim() {
  local link=$1
  shift
  rm -f "$link"
  "$bin/cp290sim" --link "$link" "$@" >/dev/null &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -e "$link" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "cp290sim did not start" >&2
  return 1
}

x10_stop_sim() {
  [ -z "${sim_pid:-}" ] || x10_stop "$sim_pid"
  sim_pid=
}

x10_stop() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
