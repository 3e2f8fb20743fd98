#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it with lintian: no errors.
# Usage: lintian_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zkm37-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/setup-deps)"; exit 1; }
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "cpack failed"; exit 1; }
deb=$(find "$work" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || { echo "cpack made no .deb"; exit 1; }
{ lintian --tag-display-limit 0 "$deb" 2>&1 || true; } | { grep -v 'running with root privileges' || true; } | tee "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then echo "lintian: errors in $(basename "$deb")"; exit 1; fi
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
echo "lintian: $(basename "$deb") has no errors"
