#!/usr/bin/env bash
# Builds the Debian package cp290suite_VERSION_ARCH.deb, and its source
# package, from this tree into $X10_PACKAGE_DIR (default build/package at
# the top) and checks both with lintian: any error or warning fails. The build runs X10_JOBS jobs side by
# side (default one per CPU). As root, installs what the build
# needs with apt-get; otherwise names it and stops.
set -euo pipefail
X10_TOP=$(cd "$(dirname "$0")/.." && pwd)
. "$X10_TOP/scripts/build_functions.sh"
out=${X10_PACKAGE_DIR:-$X10_TOP/build/package}

missing=()
command -v lintian >/dev/null || missing+=(lintian)
if command -v dpkg-checkbuilddeps >/dev/null; then
  unmet=$(dpkg-checkbuilddeps "$X10_TOP/debian/control" 2>&1 |
    sed -n 's/.*Unmet build dependencies: //p' | sed 's/([^)]*)//g')
  missing+=($unmet)
else
  missing+=(dpkg-dev)
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: ${missing[*]}, and the package's build dependencies"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq </dev/null
    apt-get install -y -qq dpkg-dev lintian </dev/null
    apt-get build-dep -y -qq "$X10_TOP" </dev/null
  else
    echo "Missing packages for the build. Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    [ -n "${unmet+set}" ] || echo "  sudo apt-get build-dep $X10_TOP" >&2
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
(cd "$src" && dpkg-buildpackage -us -uc >"$out/build.log" 2>&1) || {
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
ls "$out"/cp290suite_*.deb
