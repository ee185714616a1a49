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
