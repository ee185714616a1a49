#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it on this
# machine, checks its programs, units, system user and configuration, runs
# cp290d as its service would against cp290sim, then cp290d.service itself
# under systemd in a container where systemd boots in one
# (scripts/service_test.sh), then purges the package and checks that
# nothing of it is left. Needs root: CI runs it on a throwaway machine.
# Needs no running systemd.
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
export X10_PACKAGE_DIR=${X10_PACKAGE_DIR:-$X10_TOP/build/package}
fail() {
  echo "package test: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root: it installs the package on this machine"
# Two runs on one machine take turns (the lock is on dpkg's folder, so that
# no lock file is left).
exec 9</var/lib/dpkg
flock -w 900 9 || fail "another package test holds the machine"
dpkg-query -W cp290suite >/dev/null 2>&1 && fail "cp290suite is installed here already"
getent passwd cp290d >/dev/null && fail "a user cp290d exists here already"

bash "$X10_TOP/scripts/package.sh"
deb=$(ls "$X10_PACKAGE_DIR"/cp290suite_*.deb)

tmp=$(mktemp -d)
pids=()
udev_test_rule=/run/udev/rules.d/70-cp290-test.rules
cleanup() {
  rm -f "$udev_test_rule" /etc/cp290/schedules/home.evt
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if dpkg-query -W cp290suite >/dev/null 2>&1; then
    dpkg --purge cp290suite >/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$deb" </dev/null >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "apt-get install failed"; }
dpkg -L cp290suite >"$tmp/files"

# Every program runs, and has its man page.
programs=$(grep -E '^/usr/s?bin/' "$tmp/files" | grep -v '/$' || true)
[ -n "$programs" ] || fail "no programs installed"
[ "$(grep -c . <<<"$programs")" -ge 8 ] || fail "fewer than eight programs: $programs"
grep -qx /usr/sbin/cp290d <<<"$programs" || fail "cp290d is not in /usr/sbin"
for p in $programs; do
  "$p" --version </dev/null >"$tmp/out" 2>&1 || fail "$p --version failed: $(cat "$tmp/out")"
  [ -s "$tmp/out" ] || fail "$p --version says nothing"
  grep -qE "/usr/share/man/man[18]/$(basename "$p")\.[18]\.gz$" "$tmp/files" ||
    fail "$p has no man page"
done
[ -f /usr/share/doc/cp290suite/sample.evt ] || fail "no sample event file"

# The units.
cd /lib/systemd/system
systemd-analyze verify cp290d.service virsak@b.service korvand-update.service \
  korvand-update.timer >"$tmp/verify" 2>&1 || { cat "$tmp/verify" >&2; fail "systemd-analyze verify failed"; }
if [ -s "$tmp/verify" ]; then
  cat "$tmp/verify" >&2
  fail "systemd-analyze verify has something to say"
fi
# Sandboxed: an exposure under 5 for each service, under 2 for cp290d,
# which runs KORVAND for the schedule select.
for unit in cp290d.service:19 virsak@.service:49 korvand-update.service:49; do
  systemd-analyze security --offline=yes --threshold="${unit#*:}" "${unit%:*}" >"$tmp/security" 2>&1 ||
    fail "$(grep Overall "$tmp/security" || cat "$tmp/security")"
done
cd "$X10_TOP"

# The system user and the configuration's mode.
systemd-sysusers --dry-run /usr/lib/sysusers.d/cp290suite.conf >"$tmp/out" 2>&1 ||
  fail "systemd-sysusers rejects the package's entry"
[ "$(getent passwd cp290d | cut -d: -f7)" = /usr/sbin/nologin ] || fail "cp290d has a login shell"
id -nG cp290d | grep -qw dialout || fail "cp290d is not in dialout"
systemd-tmpfiles --create /usr/lib/tmpfiles.d/cp290suite.conf ||
  fail "systemd-tmpfiles rejects the package's entry"
[ "$(stat -c '%a %U %G' /etc/cp290d.conf)" = "640 root cp290d" ] ||
  fail "/etc/cp290d.conf is $(stat -c '%a %U %G' /etc/cp290d.conf)"
# The schedule select's folder: only root may change what it offers.
[ "$(stat -c '%a %U %G' /etc/cp290/schedules)" = "755 root root" ] ||
  fail "/etc/cp290/schedules is $(stat -c '%a %U %G' /etc/cp290/schedules 2>&1)"
conffiles=$(dpkg-query -W -f='${Conffiles}' cp290suite)
for f in /etc/cp290d.conf /etc/default/cp290d; do
  grep -q " $f " <<<"$conffiles" || fail "$f is not a conffile"
done

# The udev rule's example, its '#' taken away, reads without an error.
if command -v udevadm >/dev/null && [ -e /sys/class/tty/tty0 ]; then
  [ -d /run/udev ] && had_run_udev=yes || had_run_udev=no
  mkdir -p /run/udev/rules.d
  sed -n 's/^#\(SUBSYSTEM==.*\)/\1/p' /lib/udev/rules.d/70-cp290.rules >"$udev_test_rule"
  udevadm test --action=add /sys/class/tty/tty0 >"$tmp/udev" 2>&1 || true
  rm -f "$udev_test_rule"
  [ $had_run_udev = yes ] || rm -rf /run/udev
  grep -q "Reading rules file: $udev_test_rule" "$tmp/udev" || fail "udevadm test read no rule"
  if grep "$udev_test_rule:" "$tmp/udev" >&2; then fail "the udev rule's example has errors"; fi
fi

# The configuration names every setting cp290d has: each option of its
# help in the environment file or the unit, each setting of its page's
# configuration file in /etc/cp290d.conf.
for opt in $(cp290d --help | sed -n 's/^ *\(--[a-z-]*\).*/\1/p'); do
  [ "$opt" = --help ] || grep -q -- "$opt" /etc/default/cp290d /lib/systemd/system/cp290d.service ||
    fail "cp290d's option $opt is not in /etc/default/cp290d"
done
for name in $(zcat /usr/share/man/man8/cp290d.8.gz | sed -n '/^\.SH CONFIGURATION FILE/,/^\.SH/p' |
  grep -E '^\.(BI|IB) ' | sed -e 's/\\f[BIRP]//g' -e 's/"//g' | grep -oE '[a-z_]+ += ' | tr -d ' ='); do
  case $name in name | unit) continue ;; esac
  grep -qE "^#$name = " /etc/cp290d.conf ||
    fail "the setting $name of cp290d(8) is not in /etc/cp290d.conf"
done

# cp290d as its service runs it (user cp290d, group dialout, the
# configuration with a password), in front of cp290sim, with a broker on
# loopback: a program through its port, and the schedule select bringing
# the box to a file of /etc/cp290/schedules with the package's korvand.
command -v mosquitto >/dev/null || [ -x /usr/sbin/mosquitto ] ||
  fail "needs mosquitto and mosquitto-clients (bash scripts/deps.sh installs them)"
printf 'A1 = Porch lamp\nuser = test\npassword = secret\n' >>/etc/cp290d.conf
chown cp290d:dialout "$tmp"
broker_port=$((20000 + RANDOM % 20000))
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker_port" >"$tmp/mosquitto.conf"
PATH=$PATH:/usr/sbin mosquitto -c "$tmp/mosquitto.conf" >"$tmp/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  timeout 2 mosquitto_pub -p "$broker_port" -t probe -m x 2>/dev/null && break
  sleep 0.1
done
printf 'house a unit 1 on 06:00 normal everyday\n' >/etc/cp290/schedules/home.evt
as_service=(setpriv --reuid=cp290d --regid=dialout --groups=dialout,cp290d --inh-caps=-all)
"${as_service[@]}" cp290sim --link "$tmp/box" --quiet >/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -e "$tmp/box" ] && break; sleep 0.1; done
"${as_service[@]}" cp290d --device "$tmp/box" --port "$tmp/a" --mqtt "127.0.0.1:$broker_port" \
  --config /etc/cp290d.conf 2>"$tmp/cp290d.log" &
pids+=($!)
for _ in $(seq 50); do [ -e "$tmp/a" ] && break; sleep 0.1; done
[ -e "$tmp/a" ] || { cat "$tmp/cp290d.log" >&2; fail "cp290d made no port"; }
[ "$(stat -L -c '%a %G' "$tmp/a")" = "660 dialout" ] || fail "the port is $(stat -L -c '%a %G' "$tmp/a")"
X10COM1=$tmp/a timeout 20 pasket a1 on </dev/null >"$tmp/out" 2>&1 ||
  { cat "$tmp/out" "$tmp/cp290d.log" >&2; fail "pasket through cp290d failed"; }
grep -q "Command Successful." "$tmp/out" || fail "pasket through cp290d: $(cat "$tmp/out")"
for _ in $(seq 100); do grep -q "mqtt: discovery sent" "$tmp/cp290d.log" && break; sleep 0.1; done
mosquitto_pub -p "$broker_port" -t cp290/schedule/set -m home
for _ in $(seq 200); do grep -q "schedule: the box is brought to home" "$tmp/cp290d.log" && break; sleep 0.1; done
grep -q "schedule: the box is brought to home" "$tmp/cp290d.log" ||
  { cat "$tmp/cp290d.log" >&2; fail "the schedule select did not bring the box to home.evt"; }
rm /etc/cp290/schedules/home.evt
for pid in "${pids[@]}"; do kill "$pid"; done
wait
pids=()

# The service under a real systemd, booted in a container by systemd-nspawn
# (installed here when missing; skipped, with the reason, where it cannot
# boot).
if ! command -v systemd-nspawn >/dev/null && command -v apt-get >/dev/null; then
  { apt-get install -y -qq --no-install-recommends systemd-container ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends systemd-container; }; } \
    </dev/null >"$tmp/nspawn.log" 2>&1 || true
fi
bash "$X10_TOP/scripts/service_test.sh"

# Installed again over itself (an upgrade's scripts), the changed
# configuration stays as it is, and so does its mode.
dpkg -i "$deb" >"$tmp/reinstall.log" 2>&1 || { cat "$tmp/reinstall.log" >&2; fail "reinstall failed"; }
grep -q "^password = secret" /etc/cp290d.conf || fail "reinstall lost the changed /etc/cp290d.conf"
[ "$(stat -c '%a %U %G' /etc/cp290d.conf)" = "640 root cp290d" ] ||
  fail "after reinstall /etc/cp290d.conf is $(stat -c '%a %U %G' /etc/cp290d.conf)"

# Removed, the programs go; the user and the configuration stay.
dpkg --remove cp290suite >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "remove failed"; }
[ ! -e /usr/sbin/cp290d ] || fail "remove left /usr/sbin/cp290d"
getent passwd cp290d >/dev/null || fail "remove took the user cp290d"
[ -f /etc/cp290d.conf ] && [ -f /etc/default/cp290d ] || fail "remove took the configuration"

# Purged, nothing of it is left.
dpkg --purge cp290suite >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log" >&2; fail "purge failed"; }
dpkg-query -W cp290suite >/dev/null 2>&1 && fail "dpkg still knows cp290suite"
getent passwd cp290d >/dev/null && fail "the user cp290d is left"
getent group cp290d >/dev/null && fail "the group cp290d is left"
getent group dialout | grep -qw cp290d && fail "cp290d is left in dialout"
while read -r f; do
  if [ -d "$f" ]; then
    # A folder may stay when it holds others' files or another package owns it.
    [ -n "$(ls -A "$f")" ] || dpkg-query -S "$f" >/dev/null 2>&1 || fail "empty folder $f is left"
  elif [ -e "$f" ] || [ -L "$f" ]; then
    fail "$f is left"
  fi
done <"$tmp/files"
for f in /etc/default/cp290d /run/cp290 /var/lib/dpkg/info/cp290suite.list; do
  [ ! -e "$f" ] || fail "$f is left"
done
if grep -rlsE 'cp290d|virsak|korvand' /var/lib/systemd/deb-systemd-helper-enabled /etc/systemd/system; then
  fail "systemd state of the package is left"
fi
echo "package test: passed"
