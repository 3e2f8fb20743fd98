#!/bin/bash
# Installs the build into a scratch prefix, compiles the C example against the
# installed header and pkg-config file (as C11, warnings as errors), and runs
# it against an emulated still camera: every item must arrive byte for byte.
# usage: check_example.sh SOURCE_DIR BUILD_DIR [EXTRA_CFLAGS...]
set -euo pipefail
src=$1 build=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name zkm37api.pc | head -n 1)")/..
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Wextra -Werror -pedantic "$@" "$src/examples/still_download.c" \
  $(pkg-config --cflags --libs zkm37api) -o "$work/still_download"
# Nothing may point back into the build folder.
if readelf -d "$work/still_download" | grep -q "$build"; then
  echo "the example links the build folder"; exit 1
fi
mkdir -p "$work/cameras/cam0/internal" "$work/cameras/cam0/card" "$work/out"
head -c 5000 /dev/urandom >"$work/cameras/cam0/internal/PICT0001.JPG"
head -c 70000 /dev/urandom >"$work/cameras/cam0/internal/MOVI0001.AVI"
head -c 3000 /dev/urandom >"$work/cameras/cam0/card/SND00001.WAV"
ZKM37_STILL_EMULATOR=$work/cameras ZKM37_VIRTUAL_TIME=1 LD_LIBRARY_PATH=$libdir \
  "$work/still_download" "$work/out"
for f in PICT0001.JPG MOVI0001.AVI; do cmp "$work/cameras/cam0/internal/$f" "$work/out/$f"; done
cmp "$work/cameras/cam0/card/SND00001.WAV" "$work/out/SND00001.WAV"
echo "example: 3 items downloaded byte for byte"
