#!/bin/sh
# Runs inside the virtual machine of scripts/run-vm-test, as root, with
# busybox, the kernel's USB modules and the project's programs. Prints one line
# per check on the console: "vm-check: pass NAME" or "vm-check: fail NAME: WHY",
# asks the host to plug or unplug a camera with "vm-request: plug|unplug NAME",
# and ends with "vm-checks: done".
# /expect holds what the host knows: the still camera's files, the video
# camera's picture and the fault script run's counts on the emulated path.

export PATH=/opt/zkm37/bin:/bin:/sbin:/usr/bin LD_LIBRARY_PATH=/opt/zkm37/lib
# The registry's folder must be private: a shared one such as /tmp is refused.
export ZKM37_REGISTRY=/tmp/zkm37-registry/registry.db ZKM37_RUNTIME_DIR=/run/zkm37
export ASAN_OPTIONS=detect_leaks=0
VIDEO=7f5a:0450
STILL=1209:0001

pass() { echo "vm-check: pass $1"; }
# check NAME COMMAND...: passes when the command succeeds; its output is shown.
# The command runs in this shell (it may start the daemon for later checks).
check() {
  name=$1
  shift
  "$@" >/tmp/check.out 2>&1
  status=$?
  sed "s/^/  $name: /" /tmp/check.out
  if [ $status -eq 0 ]; then
    pass "$name"
  else
    # The daemon's last words explain most failures.
    [ -s /tmp/zkm37d.log ] && tail -n 15 /tmp/zkm37d.log | sed "s/^/  $name: zkm37d log: /"
    echo "vm-check: fail $name"
  fi
}
# Requests go straight to the console (fd 3), whatever a check redirects.
exec 3>&1
request() { echo "vm-request: $1" >&3; }

# usb_present ID: the device is on the bus.
usb_present() {
  for d in /sys/bus/usb/devices/*; do
    [ -f "$d/idVendor" ] || continue
    [ "$(cat "$d/idVendor" 2>/dev/null):$(cat "$d/idProduct" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}
# wait_usb ID present|absent SECONDS
wait_usb() {
  i=0
  while [ $i -lt $(($3 * 10)) ]; do
    if usb_present "$1"; then [ "$2" = present ] && return 0; else [ "$2" = absent ] && return 0; fi
    sleep 0.1
    i=$((i + 1))
  done
  echo "USB $1 not $2 after $3 s"
  return 1
}

# wait_retired N: waits (10 s at most) until the daemon has logged more than N
# cameras leaving the bus, and shows the last such line.
wait_retired() {
  i=0
  while [ $i -lt 100 ] && [ "$(grep -c "left the bus" /tmp/zkm37d.log)" -le "$1" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ "$(grep -c "left the bus" /tmp/zkm37d.log)" -gt "$1" ] ||
    { echo "the unplugged camera is still served after 10 s"; return 1; }
  [ ! -S /run/zkm37/zkm37-1.sock ] || { echo "its socket is still there"; return 1; }
  grep "left the bus" /tmp/zkm37d.log | tail -n 1
}

start_daemon() {
  rm -rf /run/zkm37
  zkm37d -v --allow-group none $1 >/dev/null 2>>/tmp/zkm37d.log </dev/null &
  DAEMON=$!
  i=0
  while [ $i -lt 300 ] && [ ! -S /run/zkm37/zkm37-1.sock ]; do
    kill -0 $DAEMON 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  [ -S /run/zkm37/zkm37-1.sock ]
}
# stop_process PID NAME SIGNAL SECONDS: signals a program of this shell and
# waits for its end (killed after SECONDS); passes when it exits with 0.
stop_process() {
  kill -$3 $1
  i=0
  while [ $i -lt $(($4 * 10)) ] && kill -0 $1 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
  kill -0 $1 2>/dev/null && { echo "$2 did not stop within $4 s of SIG$3"; kill -KILL $1; }
  wait $1
  status=$?
  [ $status -eq 0 ] || { echo "$2 exited with status $status"; return 1; }
}
stop_daemon() {
  stop_process $DAEMON zkm37d TERM 20 || { tail -n 5 /tmp/zkm37d.log; return 1; }
}

# --- the bus -----------------------------------------------------------------
check usb-video-camera-enumerated wait_usb $VIDEO present 30
check usb-still-camera-enumerated wait_usb $STILL present 30

# --- still mode through the libusb still driver ------------------------------
still_ls() {
  zkm37 still ls >/tmp/ls.txt 2>&1 || { cat /tmp/ls.txt; return 1; }
  cat /tmp/ls.txt
  # Listed as on the emulated path (names, types, sizes).
  diff /expect/still-ls.txt /tmp/ls.txt
}
check still-ls still_ls
# still_get STORAGE INDEX NAME [get options]: downloads an item and compares
# it byte for byte with the same download on the emulated path.
still_get() {
  local storage=$1 index=$2 file=$3
  shift 3
  rm -f "/tmp/$file"
  zkm37 still get "$@" "$storage" "$index" "/tmp/$file" || return 1
  cmp "/tmp/$file" "/expect/still/$file" && echo "$file: $(wc -c <"/tmp/$file") bytes, equal"
}
check still-get-raw still_get 1 3 RAW00001.BMP
check still-get-jpeg still_get 1 0 PICT0001.JPG

# --- video mode: the clean camera ------------------------------------------------
finds_camera() {
  start_daemon || { tail -n 5 /tmp/zkm37d.log; return 1; }
  grep "USB camera on bus" /tmp/zkm37d.log
  timeout 20 zkm37 cameras >/tmp/cameras.txt 2>&1 || { cat /tmp/cameras.txt; return 1; }
  cat /tmp/cameras.txt
  grep -q emulated /tmp/cameras.txt && { echo "the camera shows as emulated"; return 1; }
  grep -q "USB camera on bus" /tmp/zkm37d.log || return 1
  # The camera's picture as it is: no gamma curve.
  timeout 20 zkm37 props set custom gamma 0 && timeout 20 zkm37 props set custom save
}
check daemon-finds-usb-camera finds_camera
# capture SIZE: 3 s at SIZE, compared with the camera's picture.
capture() {
  timeout 60 zkm37 capture --size "$1" --seconds 3 --format i420 "/tmp/capture-$1.i420" || return 1
  zkm37-vm-check psnr "/tmp/capture-$1.i420" "$1" /expect/picture.jpg 35
}
check capture-320x240 capture 320x240
check capture-640x480 capture 640x480

# --- every V4L2 application: zkm37 v4l2 feeding a v4l2loopback device -------------
# The clients are the machine's own: v4l2-ctl, ffmpeg, GStreamer's v4l2src.
export GST_PLUGIN_SYSTEM_PATH="$(cat /expect/gst-plugins 2>/dev/null)" GST_REGISTRY=/tmp/gst-registry.bin
export GST_REGISTRY_FORK=no
LOOPBACK_LABEL="ZKM37 Camera"
v4l2_started=$(cut -d' ' -f1 /proc/uptime)
# loopback_device: the device node labelled for the camera.
loopback_device() {
  for d in /sys/class/video4linux/video*; do
    [ "$(cat "$d/name" 2>/dev/null)" = "$LOOPBACK_LABEL" ] && { echo "/dev/${d##*/}"; return 0; }
  done
  return 1
}
# device_caps DEV: the "Device Caps" block of v4l2-ctl --info.
device_caps() { v4l2-ctl -d "$1" --info 2>&1 | sed -n '/Device Caps/,$p'; }
v4l2_output_only() {
  [ ! -s /expect/v4l2loopback-missing ] || { cat /expect/v4l2loopback-missing; return 1; }
  insmod /lib/modules/mc.ko && insmod /lib/modules/videodev.ko || return 1
  # The options as one text: insmod hands it to the kernel as it stands.
  options=$(cat /expect/v4l2loopback-options)
  echo "insmod v4l2loopback.ko $options"
  insmod /lib/modules/v4l2loopback.ko "$options" || return 1
  i=0
  while [ $i -lt 50 ] && ! LOOPBACK=$(loopback_device); do sleep 0.1; i=$((i + 1)); done
  [ -n "$LOOPBACK" ] || { echo "no video device named $LOOPBACK_LABEL"; ls /sys/class/video4linux; return 1; }
  # Before a producer starts, the device offers output only (exclusive caps):
  # no application takes it for a camera yet.
  device_caps "$LOOPBACK"
  device_caps "$LOOPBACK" | grep -q "Video Output" || { echo "no output offered"; return 1; }
  ! device_caps "$LOOPBACK" | grep -q "Video Capture" || { echo "capture offered without a producer"; return 1; }
}
check v4l2-output-only v4l2_output_only
v4l2_list() {
  v4l2-ctl --list-devices >/tmp/list.txt 2>&1
  cat /tmp/list.txt
  grep -A1 "^$LOOPBACK_LABEL" /tmp/list.txt | grep -q "$LOOPBACK"
}
check v4l2-list v4l2_list
# The producer: the device chosen by its label, 320x240 at 30 frames a second.
v4l2_producer_starts() {
  [ -n "$LOOPBACK" ] || return 1
  zkm37 v4l2 --size 320x240 >/tmp/v4l2.log 2>&1 </dev/null &
  PRODUCER=$!
  # Capture is offered from the first picture on.
  i=0
  while [ $i -lt 300 ] && ! device_caps "$LOOPBACK" | grep -q "Video Capture"; do
    kill -0 $PRODUCER 2>/dev/null || { cat /tmp/v4l2.log; return 1; }
    sleep 0.1
    i=$((i + 1))
  done
  cat /tmp/v4l2.log
  device_caps "$LOOPBACK" | grep -q "Video Capture" || { echo "no capture offered after 30 s"; return 1; }
  v4l2-ctl -d "$LOOPBACK" --get-fmt-video --get-parm
  # A second producer is refused while this one feeds the device.
  timeout 20 zkm37 v4l2 --size 320x240 >/tmp/v4l2-second.log 2>&1 </dev/null
  status=$?
  cat /tmp/v4l2-second.log
  [ $status -eq 1 ] && grep -q "already fed by another producer" /tmp/v4l2-second.log ||
    { echo "a second producer was not refused (status $status)"; return 1; }
}
check v4l2-producer-starts v4l2_producer_starts
# 30 whole pictures, each with the time the daemon took it (whole
# milliseconds), not one the module made up as it came. (A reader's request
# for buffers makes the module stamp them all anew, so the first picture it
# takes may carry the module's time.)
v4l2_ctl_stream() {
  timeout 60 v4l2-ctl -d "$LOOPBACK" --verbose --stream-mmap --stream-count=30 \
    --stream-to=/tmp/v4l2-ctl.i420 >/tmp/v4l2-ctl.txt 2>&1
  status=$?
  grep -m 3 "ts:" /tmp/v4l2-ctl.txt
  [ $status -eq 0 ] || { tail -n 5 /tmp/v4l2-ctl.txt; return 1; }
  size=$(wc -c </tmp/v4l2-ctl.i420)
  grep -oE "ts: [0-9]+\.[0-9]{6}" /tmp/v4l2-ctl.txt >/tmp/v4l2-ctl-times.txt
  times=$(wc -l </tmp/v4l2-ctl-times.txt)
  whole=$(grep -c "000$" /tmp/v4l2-ctl-times.txt)
  echo "30 buffers, $size bytes; $whole of $times times in whole milliseconds"
  [ "$size" -eq $((30 * 115200)) ] && [ "$times" -ge 30 ] && [ "$whole" -ge $((times - 1)) ]
}
check v4l2-ctl-stream v4l2_ctl_stream
# 30 pictures through ffmpeg's V4L2 input, compared with the camera's picture.
ffmpeg_v4l2() {
  rm -f /tmp/ffmpeg.i420
  timeout 90 ffmpeg -nostdin -hide_banner -loglevel error -f v4l2 -i "$LOOPBACK" -frames:v 30 \
    -f rawvideo -pix_fmt yuv420p /tmp/ffmpeg.i420 || return 1
  zkm37-vm-check psnr /tmp/ffmpeg.i420 320x240 /expect/picture.jpg 35 >/tmp/psnr.txt
  status=$?
  cat /tmp/psnr.txt
  [ $status -eq 0 ] && grep -q "^30 pictures of 320x240" /tmp/psnr.txt
}
check ffmpeg-v4l2 ffmpeg_v4l2
gst_v4l2src() {
  timeout 90 gst-launch-1.0 v4l2src device="$LOOPBACK" num-buffers=30 \
    ! video/x-raw,format=I420,width=320,height=240 ! fakesink >/tmp/gst.txt 2>&1
  status=$?
  cat /tmp/gst.txt
  [ $status -eq 0 ] && grep -q "Got EOS" /tmp/gst.txt
}
check gst-v4l2src gst_v4l2src
# stop_producer: Ctrl-C ends it at once (10 s at most) with status 0.
stop_producer() {
  stop_process $PRODUCER "zkm37 v4l2" INT 10
  status=$?
  tail -n 2 /tmp/v4l2.log
  return $status
}
# Stopped, the producer gives the camera's stream and the device back: the
# device offers output again and takes the next producer at another size (as
# when the service restarts), and the camera streams to another client.
v4l2_producer_stops() {
  [ -n "$PRODUCER" ] || return 1
  stop_producer || return 1
  device_caps "$LOOPBACK" | grep -q "Video Output" || { echo "the device offers no output again"; return 1; }
  zkm37 v4l2 --size 160x120 >/tmp/v4l2.log 2>&1 </dev/null &
  PRODUCER=$!
  i=0
  while [ $i -lt 300 ] && ! v4l2-ctl -d "$LOOPBACK" --get-fmt-video 2>/dev/null | grep -q "160/120"; do
    kill -0 $PRODUCER 2>/dev/null || { cat /tmp/v4l2.log; return 1; }
    sleep 0.1
    i=$((i + 1))
  done
  v4l2-ctl -d "$LOOPBACK" --get-fmt-video | grep "Width/Height"
  stop_producer || return 1
  timeout 20 zkm37 capture --size 160x120 --frames 2 --format i420 /tmp/after-v4l2.i420
}
check v4l2-producer-stops v4l2_producer_stops
echo "  v4l2: the V4L2 checks took $(awk -v s="$v4l2_started" '{ printf "%.1f", $1 - s }' /proc/uptime) s (guest clock)"
check daemon-stops-cleanly stop_daemon

# --- video mode: the camera with a fault script --------------------------------
swap_cameras() {
  request "unplug clean"
  wait_usb $VIDEO absent 20 || return 1
  request "plug faults"
  wait_usb $VIDEO present 20
}
check swap-to-fault-camera swap_cameras
faults_counted() {
  mkdir -p /tmp/rec
  start_daemon "--record /tmp/rec" || { tail -n 5 /tmp/zkm37d.log; return 1; }
  # Past the faulty frames (40) however slowly the machine runs.
  timeout 90 zkm37 capture --size 320x240 --frames 50 --format i420 /tmp/faults.i420 || return 1
  stop_daemon || return 1
  zkm37 replay /tmp/rec/*.zkmpkt /tmp/replay >/tmp/replay.txt 2>&1 || { cat /tmp/replay.txt; return 1; }
  got=$(grep -o '[0-9]* bad frames, [0-9]* packet errors' /tmp/replay.txt)
  want=$(cat /expect/fault-counts)
  echo "over USB: $got; emulated path: $want"
  # The virtual machine is not real-time: on a busy host it does not take
  # every packet in time, and the camera's side then skips packets (its log
  # counts them), as a real camera's packets are lost when the host does not
  # poll. A skipped packet spoils a frame more, or hides a scripted error, or
  # takes a frame's header with it so that two spoilt frames count as one. So
  # the script's errors must come through (at least one, never more than
  # scripted) and spoil at least one frame. The counts match exactly when the
  # machine keeps pace (as on a quiet host); any difference is reported.
  local gotErrors=${got#*, } wantErrors=${want#*, } gotBad=${got%% *} wantBad=${want%% *}
  gotErrors=${gotErrors%% *} wantErrors=${wantErrors%% *}
  if [ "$gotErrors" -ne "$wantErrors" ] || [ "$gotBad" -ne "$wantBad" ]; then
    echo "not an exact match: the machine did not take every packet in time"
  fi
  [ "$gotErrors" -ge 1 ] && [ "$gotErrors" -le "$wantErrors" ] && [ "$gotBad" -ge 1 ]
}
check fault-script-packet-errors faults_counted

# --- unplugging mid-stream --------------------------------------------------------
unplug_mid_stream() {
  start_daemon || { tail -n 5 /tmp/zkm37d.log; return 1; }
  runs=$(grep -c "stream state run" /tmp/zkm37d.log)
  zkm37 capture --size 320x240 --seconds 30 --format i420 /tmp/unplug.i420 >/tmp/unplug.txt 2>&1 </dev/null &
  capture=$!
  # Streaming: the daemon has run the stream, and pictures flow for a while.
  i=0
  while [ $i -lt 200 ] && [ "$(grep -c "stream state run" /tmp/zkm37d.log)" = "$runs" ]; do
    sleep 0.1
    i=$((i + 1))
  done
  sleep 3
  left=$(grep -c "left the bus" /tmp/zkm37d.log)
  request "unplug faults"
  wait_usb $VIDEO absent 20 || return 1
  # The capture ends by itself, well before its 30 s.
  i=0
  while [ $i -lt 150 ] && kill -0 $capture 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
  if kill -0 $capture 2>/dev/null; then
    kill $capture
    echo "the capture did not end within 15 s of the unplug"
    cat /tmp/unplug.txt
    return 1
  fi
  wait $capture
  status=$?
  cat /tmp/unplug.txt
  [ $status -ne 0 ] || { echo "the capture ended with status 0"; return 1; }
  grep -qi "unplugged\|disconnected\|gone" /tmp/unplug.txt || { echo "no clear message"; return 1; }
  kill -0 $DAEMON || { echo "zkm37d is gone"; return 1; }
  # The daemon looks at the bus once a second and no longer serves the camera.
  wait_retired "$left" || return 1
  timeout 20 zkm37 cameras
}
check unplug-ends-stream unplug_mid_stream

# --- the camera plugged in again: the running daemon serves it again ------------------
replug_served_again() {
  request "plug faults"
  wait_usb $VIDEO present 20 || return 1
  i=0
  while [ $i -lt 200 ] && ! grep -q "arrived" /tmp/zkm37d.log; do sleep 0.1; i=$((i + 1)); done
  grep "arrived" /tmp/zkm37d.log || { echo "zkm37d did not take the camera within 20 s"; return 1; }
  timeout 20 zkm37 cameras || return 1
  timeout 60 zkm37 capture --size 320x240 --seconds 2 --format i420 /tmp/replug.i420 || return 1
  # Unplugged while no stream runs: the look at the bus alone finds it gone.
  left=$(grep -c "left the bus" /tmp/zkm37d.log)
  request "unplug faults"
  wait_usb $VIDEO absent 20 || return 1
  wait_retired "$left" || return 1
  stop_daemon
}
check replug-served-again replug_served_again

echo "the kernel's xHCI driver complained $(dmesg | grep -c 'not part of current TD') times of transfer events outside the current TD"
echo "--- zkm37d log ---"
tail -n 40 /tmp/zkm37d.log
echo "vm-checks: done"
