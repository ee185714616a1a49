#!/usr/bin/env bash
# Builds the Debian package cp290suite_VERSION_ARCH.deb, and its source
# package, from this tree into $X10_PACKAGE_DIR (default build/package at
# the top) and checks both with lintian: any error or warning fails. The build runs X10_JOBS jobs side by
# side (default one per CPU). As root, installs what the build
# needs with apt-get; otherwise names it and stops.
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
# --arch ARCH (arm64, armhf: a Raspberry Pi's) cross-builds the package for
# ARCH with Debian's cross tools (crossbuild-essential-ARCH, the build
# dependencies of ARCH through multiarch), into build/package-ARCH unless
# X10_PACKAGE_DIR says otherwise.
build_arch=$(dpkg --print-architecture 2>/dev/null || echo none)
host_arch=$build_arch
while [ $# -gt 0 ]; do
  case $1 in
    --arch) [ $# -ge 2 ] || { echo "package.sh: --arch needs an architecture" >&2; exit 2; }
      host_arch=$2; shift 2 ;;
    --arch=*) host_arch=${1#--arch=}; shift ;;
    *) echo "usage: package.sh [--arch ARCH]" >&2; exit 2 ;;
  esac
done
cross=()
if [ "$host_arch" != "$build_arch" ]; then
  cross=(-a "$host_arch")
  : "${X10_PACKAGE_DIR:=$X10_TOP/build/package-$host_arch}"
fi
. "$X10_TOP/scripts/build_functions.sh"
out=${X10_PACKAGE_DIR:-$X10_TOP/build/package}

# package_needs: the packages the build needs and this machine lacks, on
# one line: lintian, dpkg-dev, and what dpkg-checkbuilddeps finds unmet (the
# first of each alternative, without versions). Fails, saying why, when
# dpkg-checkbuilddeps fails for another reason.
package_needs() {
  local needs=() report unmet
  command -v lintian >/dev/null || needs+=(lintian)
  if ! command -v dpkg-checkbuilddeps >/dev/null; then
    needs+=(dpkg-dev)
  elif ! report=$(dpkg-checkbuilddeps "$X10_TOP/debian/control" 2>&1); then
    # It exits 1 exactly when something is missing.
    unmet=$(sed -n 's/.*Unmet build dependencies: //p' <<<"$report" |
      sed -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' -e 's/ *| *[^ ]*//g')
    if [ -z "${unmet// /}" ]; then
      echo "$report" >&2
      echo "dpkg-checkbuilddeps failed on $X10_TOP/debian/control" >&2
      return 1
    fi
    read -ra unmet <<<"$unmet"
    needs+=("${unmet[@]}")
  fi
  echo "${needs[*]}"
}

needs=$(package_needs) || exit 1
if [ -n "$needs" ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: $needs, and the package's build dependencies"
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -qq && apt-get install -y -qq dpkg-dev lintian &&
      apt-get build-dep -y -qq "$X10_TOP"; } </dev/null || {
      echo "apt-get could not install: $needs" >&2
      exit 1
    }
    needs=$(package_needs) || exit 1
    if [ -n "$needs" ]; then
      echo "Still missing after apt-get: $needs" >&2
      exit 1
    fi
  else
    echo "Missing packages for the build: $needs. Install them with:" >&2
    echo "  sudo apt-get install $needs" >&2
    if ! command -v dpkg-checkbuilddeps >/dev/null; then
      echo "  sudo apt-get build-dep $X10_TOP" >&2
    fi
    exit 1
  fi
fi

# The package's version is the project's.
version=$(sed -n 's/^project(cp290suite VERSION \([^ )]*\).*/\1/p' "$X10_TOP/CMakeLists.txt")
changelog=$(dpkg-parsechangelog -l "$X10_TOP/debian/changelog" -S Version)
if [ "${changelog%%-*}" != "$version" ]; then
  echo "debian/changelog says $changelog, CMakeLists.txt $version" >&2
  exit 1
fi

# A cross build's own needs: ARCH known to dpkg, the cross compiler, and
# the build dependencies of ARCH.
if [ ${#cross[@]} -gt 0 ]; then
  cross_needs() {
    dpkg --print-foreign-architectures | grep -x "$host_arch" >/dev/null ||
      echo "dpkg's architecture $host_arch"
    # libstdc++6 of ARCH too, for dpkg-shlibdeps: the cross compiler's own
    # copy is no package of ARCH.
    for p in "crossbuild-essential-$host_arch" "libstdc++6:$host_arch"; do
      dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep " installed$" >/dev/null || echo "$p"
    done
    dpkg-checkbuilddeps "${cross[@]}" "$X10_TOP/debian/control" >/dev/null 2>&1 ||
      echo "the build dependencies of $host_arch"
  }
  # What cross_needs says, on one line.
  cross_list() { cross_needs | tr '\n' ',' | sed 's/,$//; s/,/, /g'; }
  needs=$(cross_list)
  if [ -n "$needs" ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: $needs"
    export DEBIAN_FRONTEND=noninteractive
    # Without recommends: what the build needs, and no more.
    apt=(apt-get -o DPkg::Lock::Timeout=600 -y -qq)  # another apt run ends first
    { dpkg --add-architecture "$host_arch" && "${apt[@]}" update &&
      "${apt[@]}" install --no-install-recommends "crossbuild-essential-$host_arch" \
        "libstdc++6:$host_arch" &&
      "${apt[@]}" build-dep --no-install-recommends "${cross[@]}" "$X10_TOP"; } </dev/null || {
      echo "apt-get could not install the $host_arch cross build's packages" >&2
      exit 1
    }
    needs=$(cross_list)
    [ -z "$needs" ] || { echo "Still missing: $needs" >&2; exit 1; }
  elif [ -n "$needs" ]; then
    echo "Missing for the $host_arch build: $needs. Install them with:" >&2
    echo "  sudo dpkg --add-architecture $host_arch && sudo apt-get update" >&2
    echo "  sudo apt-get install --no-install-recommends crossbuild-essential-$host_arch libstdc++6:$host_arch" >&2
    echo "  sudo apt-get build-dep --no-install-recommends -a $host_arch $X10_TOP" >&2
    exit 1
  fi
fi

# The source package and the binary one, built from a copy of the tree's
# own files, away from any build output.
rm -rf "$out"
src=$out/cp290suite-$version
mkdir -p "$src"
if git -C "$X10_TOP" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$X10_TOP" ls-files -z --cached --others --exclude-standard |
    tar -cf - -C "$X10_TOP" --no-recursion --ignore-failed-read --null -T - |
    tar -xf - -C "$src"
else
  tar -cf - -C "$X10_TOP" --exclude='./build' --exclude='./build-*' . | tar -xf - -C "$src"
fi
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$x10_jobs}
(cd "$src" && dpkg-buildpackage -us -uc "${cross[@]}" >"$out/build.log" 2>&1) || {
  tail -n 40 "$out/build.log" >&2
  echo "dpkg-buildpackage failed; its log: $out/build.log" >&2
  exit 1
}
rm -rf "$src"
lint=(lintian --fail-on error,warning)
# Lintian would rather not run as root: as root, it runs as nobody.
if [ "$(id -u)" -eq 0 ]; then
  lint=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent "${lint[@]}")
fi
"${lint[@]}" "$out"/cp290suite_*.changes
# Cross-built, every program is of ARCH: the class and machine of ARCH's own
# C library.
if [ ${#cross[@]} -gt 0 ]; then
  triplet=$(dpkg-architecture -a "$host_arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  elf() { "$triplet-readelf" -h "$1" | sed -n 's/^ *\(Class\|Machine\): *//p' | tr '\n' ' '; }
  want=$(elf "/lib/$triplet/libc.so.6")
  unpacked=$out/unpacked
  dpkg-deb -x "$out/cp290suite_${changelog}_$host_arch.deb" "$unpacked"
  for program in "$unpacked"/usr/bin/* "$unpacked"/usr/sbin/*; do
    seen=$(elf "$program")
    [ "$seen" = "$want" ] || { echo "${program#"$unpacked"} is $seen, not $host_arch ($want)" >&2; exit 1; }
  done
  rm -rf "$unpacked"
  echo "Every program is $host_arch: $want"
fi
ls "$out"/cp290suite_*.deb
