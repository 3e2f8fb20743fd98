/*
 * Packs the arguments as given into one request for Convert and reduces its status to the C
 * result: kOk gives 1, every other status 0, so callers can't tell failures apart.
 */
#include "rawconv/vqraw2bmp.h"

#include "rawconv/converter.h"

extern "C" int32_t VQRaw2BMP(int32_t mode, uint32_t selector, const char* inputPath,
                             const uint8_t* inputBuffer, int32_t inputLength,
                             const char* outputPath) {
  zkm37::rawconv::ConvertRequest request;
  request.mode = mode;
  request.selector = selector;
  request.inputPath = inputPath;
  request.inputBuffer = inputBuffer;
  request.inputLength = inputLength;
  request.outputPath = outputPath;
  return zkm37::rawconv::Convert(request) == zkm37::rawconv::ConvertStatus::kOk ? 1 : 0;
}
