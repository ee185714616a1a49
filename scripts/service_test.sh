#!/usr/bin/env bash
# cp290d.service as the installed package has it, under a real systemd:
# this machine's systemd booted as PID 1 of a container (systemd-nspawn on
# the host's /usr and /etc, read-only, with a private network), where
# cp290sim is the box and mosquitto on 127.0.0.1 the broker. It checks that
# the service starts, serves a program on /run/cp290/a, brings the box to
# a file of /etc/cp290/schedules when one is selected over MQTT (korvand
# run in the service's sandbox), reads the folder again on systemctl reload,
# and executes nothing but cp290d, korvand and kill. Run by package_test.sh
# with the package installed; needs root. Where systemd-nspawn is missing or
# systemd does not boot in it, it says so and skips. Nothing outlives it:
# the container and its mounts live in namespaces of their own.
set -euo pipefail
here=/var/lib/cp290check  # the test's folder, in the container

# In the container, as the unit cp290check.service.
inside() {
  cd "$here"
  : >booted
  fail() {
    echo "$*" >failed
    journalctl -b --no-pager -o short-monotonic >journal 2>&1 || true
    systemctl stop cp290d.service || true
    exit 1
  }
  wait_for() { # tenths of a second, command
    local n=$1
    shift
    for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
    return 1
  }
  # In the log of cp290d's latest start.
  logged() {
    journalctl --no-pager -o cat _SYSTEMD_INVOCATION_ID="$(systemctl show -p InvocationID --value cp290d.service)" |
      grep -qF -- "$1"
  }
  retained() { mosquitto_sub -h 127.0.0.1 -t "$1" -C 1 -W 1 2>/dev/null || true; }
  state_is() { [ "$(retained cp290/schedule/state)" = "$1" ]; }
  ran_well() { # the last update's sensor: korvand's run for NAME ended with 0
    local attributes
    attributes=$(retained cp290/schedule/last_update/attributes)
    grep -qF "\"file\":\"$1\"" <<<"$attributes" && grep -qE '"exit_code":0[,}]' <<<"$attributes"
  }
  start() {
    systemctl start cp290d.service || fail "systemctl start cp290d failed: $(systemctl status cp290d --no-pager 2>&1)"
    wait_for 100 logged "mqtt: discovery sent" || fail "cp290d sent no discovery"
    main=$(systemctl show -p MainPID --value cp290d.service)
  }
  select_file() { # NAME: selected over MQTT, the box brought to NAME.evt by korvand
    mosquitto_pub -h 127.0.0.1 -t cp290/schedule/set -m "$1"
    wait_for 300 logged "schedule: the box is brought to $1 (" ||
      fail "the select of $1 did not bring the box to $1.evt"
    wait_for 50 state_is "$1" || fail "the select's state is '$(retained cp290/schedule/state)', not $1"
    wait_for 50 ran_well "$1" || fail "korvand's run for $1: $(retained cp290/schedule/last_update/attributes)"
  }

  wait_for 100 test -e /run/cp290sim/box || fail "cp290sim made no box"
  wait_for 100 mosquitto_pub -h 127.0.0.1 -t probe -m x || fail "no broker"
  start

  # A program on a port.
  X10COM1=/run/cp290/a timeout 30 brestol up.evt </dev/null >brestol.out 2>&1 ||
    fail "brestol on /run/cp290/a: $(cat brestol.out)"
  grep -q "events received" brestol.out || fail "brestol on /run/cp290/a: $(cat brestol.out)"

  # The schedule select, before and after a reload that offers a new file.
  select_file home
  printf 'house a unit 2 on 07:00 normal weekdays\n' >/etc/cp290/schedules/away.evt
  systemctl reload cp290d.service || fail "systemctl reload failed"
  wait_for 50 logged "schedule: options from /etc/cp290/schedules: away, home" ||
    fail "reload: the folder was not read again"
  [ "$(systemctl show -p MainPID --value cp290d.service)" = "$main" ] || fail "reload: cp290d restarted"
  select_file away

  # Executing: cp290d's namespace runs korvand, nothing else, and nothing
  # written where the service may write.
  nsenter -t "$main" -m /usr/bin/korvand --version >/dev/null 2>&1 || fail "korvand does not run in the service"
  for dir in /tmp /var/tmp /dev/shm /run/cp290; do
    cp /bin/true "/proc/$main/root$dir/cp290check"
    if nsenter -t "$main" -m "$dir/cp290check" 2>/dev/null; then
      fail "the service may execute what it writes in $dir"
    fi
    rm -f "/proc/$main/root$dir/cp290check"
  done
  if nsenter -t "$main" -m /bin/sh -c : 2>/dev/null; then fail "the service may execute /bin/sh"; fi
  # ... and cp290d itself is refused a program other than korvand.
  mkdir -p /run/systemd/system/cp290d.service.d
  printf '[Service]\nEnvironment=CP290D_KORVAND=/bin/sh\n' >/run/systemd/system/cp290d.service.d/sh.conf
  systemctl daemon-reload
  systemctl stop cp290d.service
  start
  mosquitto_pub -h 127.0.0.1 -t cp290/schedule/set -m home
  wait_for 100 logged "schedule: home: korvand not run: /bin/sh: Permission denied" ||
    fail "cp290d was not refused /bin/sh"
  systemctl stop cp290d.service
  : >passed
}

if [ "${1:-}" = --inside ]; then
  inside
  exit 0
fi

skip() {
  echo "service test: skipped, cp290d.service not run under systemd: $*"
  exit 0
}
fail() {
  echo "service test: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root"
[ -f /lib/systemd/system/cp290d.service ] && [ -x /usr/sbin/cp290d ] || fail "needs the package installed"
command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (apt-get install systemd-container)"
[ -x /lib/systemd/systemd ] || skip "no systemd"
command -v mosquitto >/dev/null || [ -x /usr/sbin/mosquitto ] || fail "needs mosquitto"

# With no systemd to give it a cgroup, the container gets one of ours in
# each hierarchy it uses (the unified one, and systemd's of cgroup v1),
# below this script's own; it is removed afterwards.
tmp=$(mktemp -d)
cgroups=()
cleanup() {
  local cg
  for cg in "${cgroups[@]}"; do
    for _ in $(seq 20); do
      find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null
      [ -d "$cg" ] || break
      sleep 0.1
    done
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
wrap=()
if [ -d /run/systemd/system ]; then
  wrap=(systemd-run --quiet --scope -p Delegate=yes)
else
  while read -r mount type options; do
    case $type:$options in
      cgroup2:*) own=$(sed -n 's/^0:://p' /proc/self/cgroup) ;;
      cgroup:*name=systemd*) own=$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup) ;;
      *) continue ;;
    esac
    [ -n "$own" ] && mkdir "$mount${own%/}/cp290check.$$" && cgroups+=("$mount${own%/}/cp290check.$$")
  done < <(awk '$4 == "/" { for (i = 7; $i != "-"; i++) ; print $5, $(i + 1), $(i + 3) }' /proc/self/mountinfo)
fi
mkdir -m 755 "$tmp/system" "$tmp/schedules" "$tmp/check"
cp "$0" "$tmp/check/service_test.sh"
printf 'house a unit 1 on 06:00 normal everyday\n' >"$tmp/schedules/home.evt"
printf 'listener 1883 127.0.0.1\nallow_anonymous true\n' >"$tmp/check/mosquitto.conf"
cat >"$tmp/default" <<'EOF'
CP290D_DEVICE=/run/cp290sim/box
CP290D_PORTS="--port /run/cp290/a --port /run/cp290/b"
CP290D_BRIDGE="--mqtt 127.0.0.1 --config /etc/cp290d.conf"
EOF
# The container's /etc/systemd/system: only these, none of the host's.
cat >"$tmp/system/cp290check.target" <<'EOF'
[Unit]
Description=cp290d.service's test
Wants=cp290check.service
EOF
cat >"$tmp/system/cp290check-box.service" <<'EOF'
[Service]
User=cp290d
Group=dialout
RuntimeDirectory=cp290sim
ExecStart=/usr/bin/cp290sim --link /run/cp290sim/box --quiet
EOF
cat >"$tmp/system/cp290check-broker.service" <<'EOF'
[Service]
ExecStart=/usr/sbin/mosquitto -c /var/lib/cp290check/mosquitto.conf
EOF
cat >"$tmp/system/cp290check.service" <<'EOF'
[Unit]
Wants=cp290check-box.service cp290check-broker.service
After=cp290check-box.service cp290check-broker.service
SuccessAction=exit
FailureAction=exit
[Service]
Type=oneshot
ExecStart=/bin/bash /var/lib/cp290check/service_test.sh --inside
StandardOutput=file:/var/lib/cp290check/output
StandardError=inherit
TimeoutStartSec=60
EOF

# The container in a mount and PID namespace of this script's own: its
# /run a tmpfs, everything in it killed when the namespace's first ends.
start=$SECONDS
(
  for cg in "${cgroups[@]}"; do echo "$BASHPID" >"$cg/cgroup.procs"; done
  exec "${wrap[@]}" timeout -k 5 90 unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
  bash -c 'mount -t tmpfs -o mode=755 tmpfs /run && exec "$@"' bash \
  systemd-nspawn --quiet -D / --volatile=yes --bind-ro=/etc --private-network \
  --register=no --keep-unit --link-journal=no --console=pipe -M cp290check \
  --bind-ro="$tmp/system:/etc/systemd/system" --bind-ro="$tmp/default:/etc/default/cp290d" \
  --bind="$tmp/schedules:/etc/cp290/schedules" --bind="$tmp/check:$here" \
  -b systemd.unit=cp290check.target
) </dev/null >"$tmp/nspawn.log" 2>&1 || true
if [ -e "$tmp/check/passed" ]; then
  echo "service test: cp290d.service passed under systemd $(/lib/systemd/systemd --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p') in $((SECONDS - start)) s"
  exit 0
fi
if [ ! -e "$tmp/check/booted" ]; then
  skip "systemd did not boot in systemd-nspawn here: $(tail -n 5 "$tmp/nspawn.log")"
fi
for f in check/output check/journal nspawn.log; do
  if [ -s "$tmp/$f" ]; then echo "== $f" && cat "$tmp/$f"; fi >&2
done
fail "$(cat "$tmp/check/failed" 2>/dev/null || echo "cp290d.service's test did not end in time")"
