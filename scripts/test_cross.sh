#!/usr/bin/env bash
# Builds the suite and its tests for an ARM board (--arch arm64, the default,
# or armhf) with Debian's cross compiler, and runs the tests on this machine
# under qemu-user: ctest runs each test program through the emulator, and the
# tests run every program of the build they start through it too. No binfmt
# handler is registered: the host's kernel is left as it is. Programs of the
# host (mosquitto, the shell) run as they are.
#
#   --short   the unit tests and one round trip from MQTT through cp290d and
#             cp290sim to the box and back (what CI runs); else every test.
#
# The build goes to $X10_CROSS_BUILD_DIR (default build-ARCH at the top);
# X10_JOBS jobs side by side (default one per CPU). As root, installs what is
# missing with apt-get (the architecture added to dpkg's, the libraries of
# that architecture through multiarch); otherwise names it and stops.
# X10_QEMU_SYSROOT is the emulator's -L (default /, see below). Ends
# with the count: "ARCH: N passed, N failed, N skipped".
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$X10_TOP/scripts/build_functions.sh"

arch=arm64
short=no
while [ $# -gt 0 ]; do
  case $1 in
    --arch) [ $# -ge 2 ] || { echo "test_cross.sh: --arch needs arm64 or armhf" >&2; exit 2; }
      arch=$2; shift 2 ;;
    --arch=*) arch=${1#--arch=}; shift ;;
    --short) short=yes; shift ;;
    *) echo "usage: test_cross.sh [--arch arm64|armhf] [--short]" >&2; exit 2 ;;
  esac
done
case $arch in
  arm64) triplet=aarch64-linux-gnu processor=aarch64 qemu=qemu-aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf processor=arm qemu=qemu-arm ;;
  *) echo "test_cross.sh: no cross build for '$arch' (arm64 or armhf)" >&2; exit 2 ;;
esac

# The host's tools (as for the host's own build: cmake, ninja, mosquitto),
# then the cross compiler, the emulator and the target's libraries.
x10_need_packages
needs=()
command -v "$triplet-g++" >/dev/null || needs+=("g++-$triplet")
command -v "$qemu" >/dev/null || needs+=(qemu-user)
for p in libstdc++6 libgtest-dev libgmock-dev libmosquitto-dev libpng-dev pkgconf; do
  dpkg-query -W -f='${Status}\n' "$p:$arch" 2>/dev/null | grep -q " installed$" ||
    needs+=("$p:$arch")
done
if [ ${#needs[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: ${needs[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Without recommends: qemu-user's would register binfmt handlers.
    apt=(apt-get -o DPkg::Lock::Timeout=600 -y -qq)  # another apt run ends first
    { dpkg --add-architecture "$arch" && "${apt[@]}" update &&
      "${apt[@]}" install --no-install-recommends "${needs[@]}"; } </dev/null || {
      echo "apt-get could not install: ${needs[*]}" >&2
      exit 1
    }
  else
    echo "Missing packages for the $arch build. Install them with:" >&2
    echo "  sudo dpkg --add-architecture $arch && sudo apt-get update" >&2
    echo "  sudo apt-get install --no-install-recommends ${needs[*]}" >&2
    exit 1
  fi
fi

# The emulator finds the target's loader and C library where multiarch puts
# them (/lib/$triplet), beside the libraries the programs link against; the
# cross toolchain's own copy of the C library (/usr/$triplet) can be of
# another release than that loader's, and fork then hangs under qemu.
sysroot=${X10_QEMU_SYSROOT:-/}
build=${X10_CROSS_BUILD_DIR:-$X10_TOP/build-$arch}
x10_build "$build" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$processor" \
  -DCMAKE_CXX_COMPILER="$triplet-g++" -DPKG_CONFIG_EXECUTABLE="$(command -v "$triplet-pkg-config")" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$qemu;-L;$sysroot" -DX10_BUILD_TESTS=ON -DX10_BUILD_BENCH=OFF

# Every program of the build is the target's.
case $arch in
  arm64) machine='ELF64 AArch64' ;;
  armhf) machine='ELF32 ARM' ;;
esac
for program in "$build"/bin/*; do
  seen=$("$triplet-readelf" -h "$program" | sed -n 's/^ *\(Class\|Machine\): *//p' | tr '\n' ' ')
  [ "$seen" = "$machine " ] || { echo "$program is no $arch program: $seen" >&2; exit 1; }
done

cd "$build"
runs=()
if [ $short = yes ]; then
  runs=("-L unit" "-R ^MqttE2e\.DiscoveryCommandsAndStatesFromTheBox$")
else
  runs=("")
fi
total=0 failed=0 skipped=0 status=0
for run in "${runs[@]}"; do
  log=$(mktemp)
  # shellcheck disable=SC2086 # the run's options are words
  ctest --output-on-failure -j "$x10_jobs" --timeout 300 $run </dev/null | tee "$log" || status=1
  summary=$(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$log")
  [ -n "$summary" ] || { rm -f "$log"; echo "ctest ran no test: $run" >&2; exit 1; }
  failed=$((failed + ${summary% *}))
  total=$((total + ${summary#* }))
  skipped=$((skipped + $(grep -c '(Skipped)$' "$log" || true)))
  rm -f "$log"
done
echo "$arch: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
exit $status
