#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks them with lintian
# --pedantic: no errors, no warnings, no hardening tags. The packages come
# from a build made as Debian builds them (the `package` preset: prefix /usr,
# Debian's hardening flags); given another build (a sanitized one), the
# package preset is built first, in SOURCE_DIR/build/package.
# Usage: lintian_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zkm37-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "lintian test: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup-deps)"

if ! grep -q '^ZKM37_HARDENING:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "$build is not a package build; building the package preset in $source/build/package"
  (cd "$source" && cmake --preset package >"$work/configure.log" 2>&1) ||
    { cat "$work/configure.log"; fail "cmake --preset package failed"; }
  (cd "$source" && cmake --build --preset package -j "${ZKM37_JOBS:-4}" >"$work/build.log" 2>&1) ||
    { tail -n 50 "$work/build.log"; fail "building the package preset failed"; }
  build="$source/build/package"
fi
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }

# The package set: the programs and daemon, the library and its development
# files, the GStreamer plugin, the desktop programs.
for package in zkm37 libzkm37api1 libzkm37api-dev gstreamer1.0-zkm37 zkm37-desktop; do
  ls "$work/${package}_"*.deb >/dev/null 2>&1 || fail "cpack made no package $package"
done
# The daemon and the command-line tools do without Qt.
depends=$(dpkg-deb -f "$work"/zkm37_*.deb Depends)
if grep -qi 'qt' <<<"$depends"; then fail "zkm37 depends on Qt: $depends"; fi
# The library's file is named by its soname, in the multiarch folder.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dpkg-deb -c "$work"/libzkm37api1_*.deb | grep -q "/usr/lib/$multiarch/libzkm37api.so.1 " ||
  fail "libzkm37api1 does not hold /usr/lib/$multiarch/libzkm37api.so.1"

status=0
for deb in "$work"/*.deb; do
  { lintian --pedantic --tag-display-limit 0 "$deb" 2>&1 || true; } |
    { grep -v 'running with root privileges' || true; } >"$work/lintian.log"
  cat "$work/lintian.log"
  if grep -E -q '^[EW]: |hardening' "$work/lintian.log"; then
    echo "lintian: errors, warnings or hardening tags in $(basename "$deb")"
    status=1
  fi
  dpkg-deb --info "$deb" | sed -n '/Package:/,/Description:/p'
done
[ "$status" -eq 0 ] || fail "lintian found problems"
echo "lintian: $(cd "$work" && ls -- *.deb | tr '\n' ' ')have no errors, warnings or hardening tags"
