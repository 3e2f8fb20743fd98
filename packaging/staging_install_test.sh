#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR, prefix /usr) and uses
# what was installed from there: the programs, their manual pages, every
# shared library and pkg-config file (a program is built and run against
# them), every GStreamer plugin. Nothing installed may point back into the
# build folder: no RUNPATH or RPATH, no path in any installed text file.
# Usage: staging_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/zkm37-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "staging install: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$stage.log" 2>&1 ||
  { cat "$stage.log"; rm -f "$stage.log"; fail "cmake --install failed"; }
rm -f "$stage.log"
root="$stage/usr"

# The files a desktop expects.
for f in bin/zkm37 bin/zkm37d share/man/man1/zkm37.1.gz share/man/man1/zkm37d.1.gz \
         share/bash-completion/completions/zkm37 lib/systemd/system/zkm37d.service \
         lib/systemd/system/zkm37-v4l2.service \
         lib/udev/rules.d/60-zkm37.rules lib/tmpfiles.d/zkm37.conf; do
  [ -e "$root/$f" ] || fail "$f is not installed"
done
# Every other program users run, with its manual page; the windowed ones with a
# desktop entry and an icon.
for program in zkm37-snapshot zkm37-settings zkm37-camera-browser; do
  [ -x "$root/bin/$program" ] || fail "bin/$program is not installed"
  [ -e "$root/share/man/man1/$program.1.gz" ] || fail "the manual page of $program is not installed"
done
for program in zkm37-settings zkm37-camera-browser; do
  [ -e "$root/share/applications/$program.desktop" ] || fail "$program has no desktop entry"
done
grep -q '^ExecStart=/usr/bin/zkm37d ' "$root/lib/systemd/system/zkm37d.service" ||
  fail "the service does not start /usr/bin/zkm37d"
grep -qx 'ExecStart=/usr/bin/zkm37 v4l2' "$root/lib/systemd/system/zkm37-v4l2.service" ||
  fail "the v4l2 service does not start /usr/bin/zkm37 v4l2"
# The loopback device's options: under the prefix, or in /lib/modprobe.d when
# the build's own prefix is /usr (a package's).
modprobe_file=$root/lib/modprobe.d/zkm37-v4l2loopback.conf
[ -e "$modprobe_file" ] || modprobe_file=$stage/lib/modprobe.d/zkm37-v4l2loopback.conf
[ -e "$modprobe_file" ] || fail "lib/modprobe.d/zkm37-v4l2loopback.conf is not installed"
# kmod reads the loopback device's options as the tool expects them: its label.
grep -q 'options v4l2loopback exclusive_caps=1 card_label="ZKM37 Camera"' \
  <<<"$(/sbin/modprobe --showconfig -C "$modprobe_file" 2>&1)" ||
  fail "modprobe does not read the loopback device's options"
# The services are hardened: systemd's exposure figure at most 3.0 (of 10).
command -v systemd-analyze >/dev/null ||
  fail "systemd-analyze is missing (package systemd, scripts/setup-deps)"
for unit in zkm37d.service zkm37-v4l2.service; do
  exposure=$(systemd-analyze security --offline=yes --threshold=30 \
    "$root/lib/systemd/system/$unit" 2>&1) ||
    fail "the exposure of $unit is above 3.0: $(tail -n 1 <<<"$exposure")"
  echo "service: $(grep -o 'Overall exposure level.*' <<<"$exposure")"
done
# The udev rules give the shared test id (pid.codes' 1209:0001) to no seat.
if grep -q 'ATTR{idVendor}=="1209", ATTR{idProduct}=="0001".*uaccess' \
  "$root/lib/udev/rules.d/60-zkm37.rules"; then
  fail "the udev rules give the shared test id 1209:0001 to whoever sits at the machine"
fi

# Nothing points back into the build or source folder.
while IFS= read -r -d '' f; do
  if grep -q ELF <<<"$(file -b "$f")"; then
    if readelf -d "$f" | grep -E 'RUNPATH|RPATH'; then fail "$f has a run path"; fi
    # Debugging information may name the sources; what the program uses may not.
    strip --strip-debug -o "$stage/.stripped" "$f"
    # A sanitized build (never packaged) keeps each source and header file's name for its
    # reports, and the compiler does not remap those; any other path still counts.
    # Each path is taken out of its string (a neighbouring byte may read as a
    # letter before it) and judged alone.
    sanitizer_names='^$'
    deps=$(ldd "$f" 2>/dev/null || true)
    if grep -q 'libasan\|libubsan\|libtsan' <<<"$deps"; then
      sanitizer_names='\.(c|cpp|h|hpp)$'
    fi
    if strings "$stage/.stripped" | grep -F -e "$build" -e "$source" |
      awk -v a="$source" -v b="$build" '{
          i = index($0, a); if (i == 0) i = index($0, b)
          print substr($0, i)
        }' | grep -E -v -e "$sanitizer_names" >/dev/null; then
      fail "$f names the build or source folder"
    fi
    rm -f "$stage/.stripped"
  elif grep -I -l -F -e "$build" -e "$source" "$f" >/dev/null; then
    fail "$f names the build or source folder"
  fi
done < <(find "$stage" -type f -print0)

# The programs run from there (zkm37 links the staged libzkm37api, which an
# installed tree finds in the system's library folder), and their manual
# pages read.
libdir=$(find "$root/lib" -maxdepth 2 -name 'libzkm37*.so.*' -printf '%h\n' -quit || true)
export LD_LIBRARY_PATH="${libdir:-}"
grep -q '^zkm37 [0-9]' <<<"$("$root/bin/zkm37" --version)" || fail "zkm37 --version"
grep -q '^zkm37d [0-9]' <<<"$("$root/bin/zkm37d" --version)" || fail "zkm37d --version"
# (outputs are read whole: grep -q closing a pipe early fails it under pipefail)
grep -q snap <<<"$("$root/bin/zkm37" --help)" || fail "zkm37 --help"
for page in "$root"/share/man/man1/*.1.gz; do
  grep -q . <<<"$(man -l "$page" 2>/dev/null)" || fail "$page does not read"
done

# The shared libraries load from the staging folder alone.
# (The programs' own plug-in libraries, unversioned in their private folder,
# are loaded by path and need no SONAME.)
for lib in $(find "$root" -name 'libzkm37*.so*' -type f); do
  deps=$(ldd "$lib" 2>&1 || true)
  if grep -q 'not found' <<<"$deps"; then fail "$lib: $(grep 'not found' <<<"$deps")"; fi
  case "$lib" in
    *.so.*) grep -q SONAME <<<"$(readelf -d "$lib")" || fail "$lib has no SONAME" ;;
  esac
done

# Every pkg-config file builds a program that runs against the staged library.
for pc in $(find "$root" -name '*.pc'); do
  name=$(basename "$pc" .pc)
  export PKG_CONFIG_SYSROOT_DIR="$stage" PKG_CONFIG_PATH=$(dirname "$pc")
  flags=$(pkg-config --cflags --libs "$name") || fail "pkg-config $name"
  # The package's public headers compile, and the program needs the library at
  # run time.
  : >"$stage/use.c"
  for h in $(cd "$root/include" 2>/dev/null && find . -name "$name*.h" | sed 's|^\./||'); do
    printf '#include "%s"\n' "$h" >>"$stage/use.c"
  done
  printf 'int main(void) { return 0; }\n' >>"$stage/use.c"
  # shellcheck disable=SC2086
  # Against a sanitized library (the asan build) the program needs the runtime too.
  sanitize=""
  deps=$(find "$root" -name "lib$name.so*" -type f -exec ldd {} \; 2>/dev/null || true)
  if grep -q libasan <<<"$deps"; then
    sanitize="-fsanitize=address,undefined"
  fi
  c++ -x c++ -std=c++20 $sanitize "$stage/use.c" -Wl,--no-as-needed $flags -o "$stage/use" ||
    fail "cannot build against $name"
  "$stage/use" || fail "a program built against $name does not run"
done

# Every GStreamer plugin loads from its installed folder.
for plugin in $(find "$root" -path '*gstreamer-1.0*' -name 'libgst*.so'); do
  # A sanitized plugin cannot load into the unsanitized gst-inspect-1.0.
  # (read whole first: grep -q closing the pipe early fails it under pipefail)
  deps=$(ldd "$plugin" 2>/dev/null || true)
  if grep -q 'libasan\|libtsan' <<<"$deps"; then
    echo "skipping the load check of $plugin: sanitized build"
    continue
  fi
  GST_PLUGIN_PATH=$(dirname "$plugin") GST_REGISTRY="$stage/gst-registry.bin" \
    gst-inspect-1.0 "$plugin" >/dev/null 2>&1 || fail "$plugin does not load"
done

# The desktop entries are valid and name an installed program and icon.
command -v desktop-file-validate >/dev/null ||
  fail "desktop-file-validate is missing (package desktop-file-utils, scripts/setup-deps)"
for entry in "$root"/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "$entry is not a valid desktop entry"
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$root/bin/$exec" ] || fail "$entry runs $exec, which is not installed"
  svg="$root/share/icons/hicolor/scalable/apps/$icon.svg"
  [ -e "$svg" ] || fail "$entry shows the icon $icon, which is not installed"
  python3 -c 'import sys, xml.dom.minidom as m; m.parse(sys.argv[1])' "$svg" ||
    fail "$svg is not well-formed"
done

# The programs work together from the staging folder: the daemon with an
# emulated camera in a private runtime folder and registry, a snapshot through
# the GStreamer elements, the settings pages (their library found and registered
# by the installed program on its first start), the camera browser's extensions.
export ZKM37_RUNTIME_DIR="$stage/run" ZKM37_REGISTRY="$stage/registry.db" \
  XDG_RUNTIME_DIR="$stage/xdg" GST_REGISTRY="$stage/gst-registry.bin"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
"$root/bin/zkm37d" --emulate 2>"$stage/zkm37d.log" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; rm -rf "$stage"' EXIT
for _ in $(seq 100); do [ -S "$ZKM37_RUNTIME_DIR/zkm37-1.sock" ] && break; sleep 0.1; done
[ -S "$ZKM37_RUNTIME_DIR/zkm37-1.sock" ] || { cat "$stage/zkm37d.log" >&2; fail "zkm37d did not start"; }

"$root/bin/zkm37-snapshot" "$stage/snapshot.png" >"$stage/snapshot.log" 2>&1 ||
  { cat "$stage/snapshot.log" >&2; fail "zkm37-snapshot took no picture"; }
grep -q 'PNG image data, 640 x 480' <<<"$(file -b "$stage/snapshot.png")" ||
  fail "zkm37-snapshot did not write a 640x480 PNG"

QT_QPA_PLATFORM=offscreen "$root/bin/zkm37-settings" --screenshot "$stage/pages" \
  >"$stage/settings.log" 2>&1 || { cat "$stage/settings.log" >&2; fail "zkm37-settings failed"; }
grep -q "registered the settings pages of $root/.*/zkm37/libzkm37com.so" "$stage/settings.log" ||
  { cat "$stage/settings.log" >&2; fail "zkm37-settings did not register its installed pages"; }
[ "$(find "$stage/pages" -name '*.png' | wc -l)" -eq 3 ] ||
  { cat "$stage/settings.log" >&2; fail "zkm37-settings did not show the three pages"; }
[ -e "$(dirname "$(find "$root" -name libzkm37com.so)")/ZKM37UNI.HLP" ] ||
  fail "the settings pages' help file is not beside their library"

"$root/bin/zkm37" still-emulator init "$stage/still" >/dev/null
export ZKM37_STILL_EMULATOR="$stage/still"
# Clip recompression loads the still library's plug-in from the library's
# own folder (libzkm37api-clips.so, below the installed library).
plugin=$(find "$root" -name libzkm37api-clips.so -type f)
[ "$(dirname "$plugin")" = "${libdir:-none}/zkm37" ] ||
  fail "the clip plug-in is not in the library's own folder: ${plugin:-missing}"
clip=$(find "$stage/still" -name 'CLIP*.AVI' | head -n 1)
"$root/bin/zkm37" recompress "$clip" "$stage/clip.avi" >"$stage/recompress.log" 2>&1 ||
  { cat "$stage/recompress.log" >&2; fail "zkm37 recompress failed"; }
registered=$("$root/bin/zkm37-camera-browser" --register 2>&1) ||
  { echo "$registered" >&2; fail "zkm37-camera-browser --register failed"; }
grep -q "^$root/.*/zkm37/libzkm37wui.so registered" <<<"$registered" ||
  fail "zkm37-camera-browser --register did not take its installed extensions: $registered"
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1200x720x24" "$root/bin/zkm37-camera-browser" \
    --screenshot page "$stage/browser-page.png" >"$stage/browser.log" 2>&1 ||
    { cat "$stage/browser.log" >&2; fail "zkm37-camera-browser did not show the Camera Memory page"; }
  grep -q 'PNG image data' <<<"$(file -b "$stage/browser-page.png")" ||
    fail "zkm37-camera-browser wrote no picture of its page"
fi

kill -TERM "$daemon"
wait "$daemon" || fail "zkm37d did not stop cleanly"

echo "staging install: $(find "$stage" -type f | wc -l) files installed and used from $stage"
