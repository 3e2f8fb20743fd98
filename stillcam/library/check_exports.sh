#!/bin/bash
# The shared library exports the 26 DCX_ functions and VQRaw2BMP, nothing else.
set -eu
lib=$1
expected="DCX_CameraClose DCX_CameraDeleteAllItems DCX_CameraDownloadFirmware
DCX_CameraFormatMemory DCX_CameraGetCapabilities DCX_CameraGetItemCountByType
DCX_CameraGetItemMaxIndex DCX_CameraGetMemoryInfo DCX_CameraGetTotalItemCount
DCX_CameraGetVersion DCX_CameraOpen DCX_CameraPreviewStart DCX_CameraPreviewStop
DCX_CameraPreviewTakeSnapshot DCX_CameraTest DCX_ItemCancelSave DCX_ItemClose DCX_ItemDelete
DCX_ItemGetAttributes DCX_ItemGetPreviewDIB DCX_ItemOpen DCX_ItemSaveToDisk
DCX_LibraryGetCameraCount DCX_LibraryGetCameraInfo DCX_LibraryShutdown DCX_LibraryStartup
VQRaw2BMP"
want=$(printf '%s\n' $expected | sort)
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbVviu]$/ && $2 != "A" {print $3}' | sed 's/@.*//' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from the interface:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libzkm37api.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }
echo "libzkm37api exports exactly the $(echo "$want" | wc -l) interface functions; SONAME $soname"
