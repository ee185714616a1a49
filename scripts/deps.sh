#!/usr/bin/env bash
# Sourced by the build scripts (through build_functions.sh), or run on its
# own: makes sure the build tools are here. As root, installs what is
# missing with apt-get; otherwise names the packages to install and stops.
x10_need_packages() {
  local missing=()
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  [ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  # The bridge's MQTT client library, and a broker for its tests.
  [ -f /usr/include/mosquitto.h ] || missing+=(libmosquitto-dev)
  # The bridge's JSON.
  [ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
  command -v mosquitto >/dev/null 2>&1 || [ -x /usr/sbin/mosquitto ] || missing+=(mosquitto)
  command -v mosquitto_sub >/dev/null 2>&1 || missing+=(mosquitto-clients)
  # The sanitizer build and the fuzz targets.
  command -v clang++ >/dev/null 2>&1 || missing+=(clang)
  # cp290week's browser test: libpng reads the screenshot of a headless
  # chromium, which is installed only as root (the test skips without it).
  [ -f /usr/include/png.h ] || missing+=(libpng-dev)
  if [ "$(id -u)" -eq 0 ]; then
    command -v chromium >/dev/null 2>&1 || missing+=(chromium)
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq </dev/null && apt-get install -y -qq "${missing[@]}" </dev/null || {
      echo "apt-get could not install: ${missing[*]}" >&2
      return 1
    }
  else
    echo "Missing build packages. Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  x10_need_packages
fi
