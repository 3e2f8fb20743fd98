/*
 * Holds the process-wide converter pointer in one atomic, so that reading it and swapping it need
 * no lock.
 */
#include "stillcam/raw_converter.h"

#include <atomic>

#include "rawconv/vqraw2bmp.h"

namespace zkm37::stillcam {
namespace {

std::atomic<RawConverter> g_converter{&VQRaw2BMP};

}  // namespace

RawConverter CurrentRawConverter() {
  return g_converter.load();
}

RawConverter SetRawConverter(RawConverter converter) {
  return g_converter.exchange(converter);
}

}  // namespace zkm37::stillcam
