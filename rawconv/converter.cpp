/*
 * Turns one raw image into a bitmap in a fixed order: allocate the work buffers, choose the
 * pipeline row, load header and samples, prepare both, run the pipeline, write the file. The
 * stages share one WorkBuffers object, and the first status other than kOk ends the run. The
 * writer comes last, so a failure before it leaves the output path untouched.
 */
#include "rawconv/converter.h"

#include "rawconv/bitmap_file.h"
#include "rawconv/long_pipelines.h"
#include "rawconv/older_pipelines.h"
#include "rawconv/raw_input.h"

namespace zkm37::rawconv {
namespace {

// Both pipeline families answer with a plain yes or no, and a no is passed on as kNoMemory.
ConvertStatus RunPipeline(const PipelineRow& row, int32_t mode, WorkBuffers& work,
                          PictureSize* size) {
  switch (row.pipeline) {
    case Pipeline::k1280:
    case Pipeline::k1024N:
      return RunLongPipeline(
                 row.pipeline == Pipeline::k1280 ? LongPipeline::k1280 : LongPipeline::k1024N,
                 work.headerBytes(), work.samples.get(), work.picture.get(), size)
                 ? ConvertStatus::kOk
                 : ConvertStatus::kNoMemory;
    case Pipeline::k640Short:
    case Pipeline::k640Long:
    case Pipeline::k800:
    case Pipeline::k1024U:
      return RunOlderPipeline(MakeOlderInput(row, mode, work.headerBytes(), work.samples.get()),
                              work.picture.get(), size)
                 ? ConvertStatus::kOk
                 : ConvertStatus::kNoMemory;
  }
  return ConvertStatus::kPipelineUnavailable;
}

}  // namespace

const char* ConvertStatusText(ConvertStatus status) {
  switch (status) {
    case ConvertStatus::kOk:
      return "converted";
    case ConvertStatus::kRefusedSelector:
      return "no conversion for this selector and mode (selector 0-3; selector 2 needs a "
             "long-header mode)";
    case ConvertStatus::kBadLength:
      return "the input length is not one this conversion accepts";
    case ConvertStatus::kNoInputPath:
      return "no input: neither a buffer nor an input file was given";
    case ConvertStatus::kCannotOpenInput:
      return "the input file cannot be opened";
    case ConvertStatus::kInputTooShort:
      return "the input file is shorter than its header";
    case ConvertStatus::kBadStoredSize:
      return "the header's stored size is not a sample block size this conversion accepts";
    case ConvertStatus::kStoredSizeTooLarge:
      return "the header's stored size is larger than the samples that follow it";
    case ConvertStatus::kNoMemory:
      return "out of memory";
    case ConvertStatus::kPipelineUnavailable:
      return "this output size is not available for this raw image yet";
    case ConvertStatus::kCannotCreateOutput:
      return "the output file cannot be created";
    case ConvertStatus::kWriteFailed:
      return "the output file could not be written";
  }
  // Reached only by a value that is not one of the enumerators.
  return "unknown failure";
}

ConvertStatus Convert(const ConvertRequest& request) {
  WorkBuffers work;
  if (!work.Allocate()) return ConvertStatus::kNoMemory;
  const auto row = ChoosePipeline(request.mode, request.selector);
  if (!row) return ConvertStatus::kRefusedSelector;

  uint32_t storedSize = 0;
  ConvertStatus status;
  // A buffer of positive length wins over the path; a length of zero or less falls back to the
  // file. The test also keeps a negative length from becoming a huge size_t.
  if (request.inputBuffer && request.inputLength > 0) {
    status = LoadFromMemory(
        *row,
        std::span<const uint8_t>(request.inputBuffer, static_cast<size_t>(request.inputLength)),
        work, &storedSize);
  } else {
    status = LoadFromFile(*row, request.inputPath, work, &storedSize);
  }
  if (status != ConvertStatus::kOk) return status;

  PrepareHeader(*row, work.header.get());
  // storedSize comes from the loader, so this must follow a successful load.
  PrepareSamples(*row, storedSize, work);
  PictureSize size;
  status = RunPipeline(*row, request.mode, work, &size);
  if (status != ConvertStatus::kOk) return status;
  // work owns the picture and lives until Convert returns, so the pixels outlast the write.
  return WriteBitmapFile(request.outputPath, size.width, size.height, work.picture.get());
}

}  // namespace zkm37::rawconv
