# shellcheck shell=bash
# Sourced by the build scripts, with X10_TOP set to the top of the tree:
# the packages (deps.sh), then the tree configured and built. X10_WERROR=ON
# (CI sets it) makes every compiler warning an error.
. "$X10_TOP/scripts/deps.sh"

# Jobs side by side for builds and test runs: X10_JOBS, else one per CPU.
x10_jobs=${X10_JOBS:-$(nproc)}

# x10_configure DIR [CMAKE_OPTIONS...]: configure the tree into DIR,
# RelWithDebInfo unless the options name another build type. CC and CXX
# choose the compiler of a new DIR.
x10_configure() {
  local dir=$1
  shift
  cmake -S "$X10_TOP" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DX10_WERROR="${X10_WERROR:-OFF}" "$@" >/dev/null
}

# x10_build DIR [CMAKE_OPTIONS...]: configure, then build everything into DIR.
x10_build() {
  x10_configure "$@" && cmake --build "$1" -j "$x10_jobs"
}

# x10_build_all: the packages, then everything built into $X10_BUILD_DIR
# (default build/ at the top); sets build to that folder.
x10_build_all() {
  x10_need_packages
  build=${X10_BUILD_DIR:-$X10_TOP/build}
  x10_build "$build"
}
