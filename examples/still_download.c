/*
 * Lists the items of every still camera and downloads them into a folder,
 * through libzkm37api's public interface.
 *
 *   cc still_download.c $(pkg-config --cflags --libs zkm37api) -o still_download
 *   ZKM37_STILL_EMULATOR=~/cameras ./still_download OUTDIR
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zkm37api.h>

/* Walks the cameras by number and, for each one that opens, tries the internal storage and the
   card, saving every item that opens and gives its attributes. The file is named after the item,
   and that name also travels to the progress callback as an integer argument. Handles are closed
   in the pass that opened them, the item before its camera. Cameras that do not open and failed
   downloads are counted and the run goes on; storages without an item count and items that do not
   open are passed over uncounted. The exit status is 2 for wrong arguments, 1 when the listing or
   anything counted failed, else 0. */
static void show_progress(intptr_t argument, int32_t percent) {
  const char* name = (const char*)argument;
  /* The carriage return makes each call overwrite the line before it; only 100 percent moves on to
     a new line. */
  fprintf(stderr, "\r  %s: %3d%%", name, (int)percent);
  if (percent == 100) fputc('\n', stderr);
}

/* "PICT0001.JPG " as a file name, without blanks. */
static void file_name(const char* item, char* out, size_t size) {
  size_t n = 0;
  /* One byte is kept back for the terminator, so a 32-byte buffer takes at most 31 characters and
     a longer name is cut. The size must be at least 1. */
  for (; *item && n + 1 < size; ++item) {
    if (*item != ' ') out[n++] = *item;
  }
  out[n] = '\0';
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  int32_t count = 0;
  DCX_RESULT r = DCX_LibraryGetCameraCount(&count);
  if (DCX_FAILED(r)) {
    fprintf(stderr, "cannot list the cameras (0x%08X)\n", (unsigned)r);
    return 1;
  }
  printf("%d camera(s)\n", (int)count);
  int failures = 0;
  for (int32_t number = 0; number < count; ++number) {
    char* name = NULL;
    if (DCX_SUCCEEDED(DCX_LibraryGetCameraInfo(number, &name, NULL, 0, 0))) {
      printf("camera %d: %s\n", (int)number, name);
      free(name);
    }
    DCX_CAMERA camera = NULL;
    if (DCX_FAILED(r = DCX_CameraOpen(&camera, number))) {
      fprintf(stderr, "cannot open camera %d (0x%08X)\n", (int)number, (unsigned)r);
      ++failures;
      continue;
    }
    for (int32_t selector = DCX_STORAGE_INTERNAL; selector <= DCX_STORAGE_CARD; ++selector) {
      int32_t items = 0;
      if (DCX_FAILED(DCX_CameraGetItemMaxIndex(camera, selector, &items))) continue;
      for (int32_t index = 0; index < items; ++index) {
        DCX_ITEM item = NULL;
        DCX_ITEM_ATTRIBUTES attributes;
        memset(&attributes, 0, sizeof attributes);
        if (DCX_FAILED(DCX_ItemOpen(camera, selector, index, &item))) continue;
        if (DCX_SUCCEEDED(DCX_ItemGetAttributes(camera, item, &attributes))) {
          char base[32], path[4096];
          file_name(attributes.name, base, sizeof base);
          printf("  storage %d item %d: %s, kind %d, %u bytes\n", (int)selector, (int)index, base,
                 (int)attributes.kind, (unsigned)attributes.length);
          snprintf(path, sizeof path, "%s/%s", argv[1], base);
          r = DCX_ItemSaveToDisk(camera, item, path, DCX_CONVERT_NONE, show_progress,
                                 (intptr_t)base);
          if (DCX_FAILED(r)) {
            fprintf(stderr, "  %s: download failed (0x%08X)\n", base, (unsigned)r);
            ++failures;
          }
        }
        DCX_ItemClose(camera, item);
      }
    }
    DCX_CameraClose(camera);
  }
  return failures ? 1 : 0;
}
