#include "stillcam/clip_recompress.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files/safe_file.h"
#include "platform/kernel/clock.h"
#include "stillcam/still_trace.h"

namespace zkm37::stillcam {
namespace {

// Process-wide: one recompression at a time.
std::atomic<bool> busy{false};
// True only from a successful Prepare to the end of Run; a stop request is accepted in that span
// alone.
std::atomic<bool> running{false};
// Polled once per packet and cleared at the start of a run, so that an old request does not end a
// new one.
std::atomic<bool> stopRequested{false};

// Set on the thread of a recompression whose FFmpeg messages go to the trace.
thread_local bool t_ffmpegToTrace = false;

void FfmpegMessage(void* object, int level, const char* format, va_list arguments) {
  if (!t_ffmpegToTrace) {
    av_log_default_callback(object, level, format, arguments);
    return;
  }
  if (level > AV_LOG_WARNING) return;
  char line[1024];
  int printPrefix = 1;
  av_log_format_line2(object, level, format, arguments, line, sizeof line, &printPrefix);
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
  StillTrace(level <= AV_LOG_ERROR ? TraceLevel::kError : TraceLevel::kInformation, "FFmpeg: %s",
             line);
}

// FFmpeg's messages of one recompression into the trace, for its lifetime.
class FfmpegMessagesToTrace {
 public:
  explicit FfmpegMessagesToTrace(bool on) : on_(on) {
    if (!on_) return;
    t_ffmpegToTrace = true;
    av_log_set_callback(FfmpegMessage);
  }
  ~FfmpegMessagesToTrace() {
    if (!on_) return;
    av_log_set_callback(av_log_default_callback);
    t_ffmpegToTrace = false;
  }
  FfmpegMessagesToTrace(const FfmpegMessagesToTrace&) = delete;
  FfmpegMessagesToTrace& operator=(const FfmpegMessagesToTrace&) = delete;

 private:
  const bool on_;
};

constexpr size_t kMaxFriendlyName = 120;
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};  // AV_TIME_BASE_Q, without the C literal
// Clips with larger pictures are refused (the camera's are 352 x 288).
constexpr int kMaxClipSide = 4096;
constexpr int kIoBufferBytes = 64 * 1024;

class FfmpegRegistry final : public CodecRegistry {
 public:
  const AVCodec* Next(void** iterator) const override { return av_codec_iterate(iterator); }
};

// Owners of FFmpeg's objects.
struct FormatInputFree {
  // avformat_close_input wants the address of a pointer, here the parameter's own copy. It leaves
  // a custom AVIOContext alone, so that object needs its own owner.
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct FormatOutputFree {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct IoFree {
  void operator()(AVIOContext* c) const {
    // Freed through the context, as FFmpeg may have replaced the buffer handed over in MakeIo;
    // avio_context_free does not release it.
    av_freep(&c->buffer);
    avio_context_free(&c);
  }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScalerFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The source clip, read through our own descriptor (no protocol or path
// interpretation by FFmpeg).
struct SourceFile {
  int fd = -1;
  int64_t size = 0;
  int64_t position = 0;
  ~SourceFile() {
    if (fd >= 0) ::close(fd);
  }

  // FFmpeg expects AVERROR_EOF rather than 0 at the end. A short read is fine, since the position
  // moves by what was delivered.
  static int Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<SourceFile*>(opaque);
    for (;;) {
      const ssize_t got = ::pread(self->fd, buffer, static_cast<size_t>(size), self->position);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return AVERROR(errno);
      if (got == 0) return AVERROR_EOF;
      self->position += got;
      return static_cast<int>(got);
    }
  }
  // AVSEEK_SIZE asks for the length and leaves the position alone; AVSEEK_FORCE is only a hint and
  // is masked off first. In a 1000-byte file, SEEK_END with -8 gives 992. A target past the end is
  // accepted, and the next Read reports the end.
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<SourceFile*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return self->size;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += self->position;
        break;
      case SEEK_END:
        offset += self->size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->position = offset;
    return offset;
  }
};

// The output, kept in memory while the muxer writes (and seeks back to fill
// in its headers), then written as one file.
struct MemoryTarget {
  std::vector<uint8_t> bytes;
  size_t position = 0;

  static int Write(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MemoryTarget*>(opaque);
    // A write inside the existing bytes replaces them, and one at the end grows the vector. With
    // 1000 bytes and position 4, four new bytes end at 8 and the length stays 1000. After a seek
    // past the end, resize fills the gap with zeros.
    const size_t end = self->position + static_cast<size_t>(size);
    if (end > self->bytes.size()) self->bytes.resize(end);
    std::memcpy(self->bytes.data() + self->position, buffer, static_cast<size_t>(size));
    self->position = end;
    return size;
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MemoryTarget*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return static_cast<int64_t>(self->bytes.size());
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += static_cast<int64_t>(self->position);
        break;
      case SEEK_END:
        offset += static_cast<int64_t>(self->bytes.size());
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->position = static_cast<size_t>(offset);
    return offset;
  }
};

std::unique_ptr<AVIOContext, IoFree> MakeIo(void* opaque, bool write,
                                            int (*read)(void*, uint8_t*, int),
                                            int (*writeFn)(void*, uint8_t*, int),
                                            int64_t (*seek)(void*, int64_t, int)) {
  // Allocated with av_malloc because FFmpeg may reallocate the buffer. On success IoFree releases
  // it together with the context; only when the context cannot be made is it freed here.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return nullptr;
  AVIOContext* io =
      avio_alloc_context(buffer, kIoBufferBytes, write ? 1 : 0, opaque, read, writeFn, seek);
  if (io == nullptr) av_free(buffer);
  return std::unique_ptr<AVIOContext, IoFree>(io);
}

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// One run of the recompression: the source's streams, the decoder, the
// encoder and the muxer.
class Recompression {
 public:
  Recompression(const CodecRegistry& codecs, kernel::Clock& clock, RecompressProgress progress,
                void* argument, const std::atomic<bool>* stop)
      : codecs_(codecs), clock_(clock), progress_(progress), argument_(argument), stop_(stop) {}

  // Opens everything up to the point where frames can flow.
  bool Prepare(const char* sourceClip) {
    // The order is fixed: FindCodecs needs the video stream found by OpenSource, and OpenOutput
    // needs the encoder picked by FindCodecs.
    if (!OpenSource(sourceClip) || !FindCodecs() || !OpenOutput()) return false;
    return true;
  }

  // Moves every packet through; stops early when asked. False on a failure.
  bool Run() {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return Fail("out of memory");
    uint64_t lastReport = clock_.NowMs();
    for (;;) {
      const int read = av_read_frame(source_.get(), packet.get());
      if (read == AVERROR_EOF) break;
      if (read < 0) {
        // A clip cut short ends where its readable part ends.
        StillTrace(TraceLevel::kError, "Reading the clip stopped: %s", ErrorText(read).c_str());
        break;
      }
      bool ok = true;
      if (packet->stream_index == videoIndex_) {
        UpdatePosition(*packet);
        ok = DecodePacket(packet.get());
      } else if (packet->stream_index == soundIndex_) {
        UpdatePosition(*packet);
        ok = CopySound(packet.get());
      }
      av_packet_unref(packet.get());
      if (!ok) return false;
      const uint64_t now = clock_.NowMs();
      if (now - lastReport >= kRecompressProgressMs) {
        lastReport = now;
        ReportPosition();
      }
      if (stopRequested.load() || (stop_ != nullptr && stop_->load())) {
        StillTrace(TraceLevel::kInformation, "Recompression stopped at %d%%", Percent());
        break;
      }
    }
    return Finish();
  }

  std::vector<uint8_t>& output() { return target_.bytes; }
  const std::string& why() const { return why_; }
  int64_t framesWritten() const { return framesWritten_; }

 private:
  bool Fail(std::string text) {
    why_ = std::move(text);
    return false;
  }

  bool OpenSource(const char* path) {
    sourceFile_.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (sourceFile_.fd < 0) return Fail(std::string(path) + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(sourceFile_.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      return Fail(std::string(path) + ": not a regular file");
    }
    sourceFile_.size = info.st_size;
    sourceIo_ = MakeIo(&sourceFile_, false, &SourceFile::Read, nullptr, &SourceFile::Seek);
    AVFormatContext* context = avformat_alloc_context();
    if (!sourceIo_ || context == nullptr) {
      avformat_free_context(context);
      return Fail("out of memory");
    }
    context->pb = sourceIo_.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Only the AVI reader: the clip's bytes must not choose another format.
    const AVInputFormat* avi = av_find_input_format("avi");
    // On failure avformat_open_input frees the context itself, so source_ takes it over only after
    // success.
    if (const int error = avformat_open_input(&context, nullptr, avi, nullptr); error < 0) {
      return Fail(std::string(path) + ": not an AVI clip (" + ErrorText(error) + ")");
    }
    source_.reset(context);
    for (unsigned i = 0; i < source_->nb_streams; ++i) {
      const AVCodecParameters* p = source_->streams[i]->codecpar;
      // The first video and the first sound stream win; Run drops the packets of further streams.
      if (p->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex_ < 0) videoIndex_ = static_cast<int>(i);
      if (p->codec_type == AVMEDIA_TYPE_AUDIO && soundIndex_ < 0) soundIndex_ = static_cast<int>(i);
    }
    if (videoIndex_ < 0) return Fail(std::string(path) + ": the clip has no video stream");
    const AVStream* video = source_->streams[videoIndex_];
    // The container's duration is already in microseconds. Otherwise the stream's is converted:
    // 150 units of 1/15 s are 10000000. With neither, durationUs_ stays 0 and no progress is
    // reported while packets flow.
    if (source_->duration > 0 && source_->duration != AV_NOPTS_VALUE) {
      durationUs_ = source_->duration;
    } else if (video->duration > 0) {
      durationUs_ = av_rescale_q(video->duration, video->time_base, kMicroseconds);
    }
    return true;
  }

  bool FindCodecs() {
    const AVCodec* decoder = FindCodecByName(codecs_, false, kClipDecoderPrefix);
    if (decoder == nullptr) return Fail("no Motion-JPEG decoder");
    const AVCodecParameters* video = source_->streams[videoIndex_]->codecpar;
    // The decoder was found by its name, so its id still has to be matched with what the clip
    // declares.
    if (decoder->id != video->codec_id) return Fail("the clip's video is not Motion JPEG");
    for (const char* prefix : kClipEncoderPrefixes) {
      encoderCodec_ = FindCodecByName(codecs_, true, prefix);
      if (encoderCodec_ != nullptr) break;
    }
    if (encoderCodec_ == nullptr) return Fail("no MPEG-4 Part 2 encoder");
    if (video->width <= 0 || video->height <= 0 || video->width > kMaxClipSide ||
        video->height > kMaxClipSide) {
      return Fail("the clip's picture size " + std::to_string(video->width) + " x " +
                  std::to_string(video->height) + " is out of range");
    }
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) return Fail("out of memory");
    // The size in the clip's header was checked above, but a JPEG picture carries its own; this
    // makes the decoder refuse more than 4096 * 4096 = 16777216 pixels.
    decoder_->max_pixels = int64_t{kMaxClipSide} * kMaxClipSide;
    if (avcodec_parameters_to_context(decoder_.get(), video) < 0 ||
        avcodec_open2(decoder_.get(), decoder, nullptr) < 0) {
      return Fail("the Motion-JPEG decoder cannot be opened");
    }
    StillTrace(TraceLevel::kInformation, "Recompressing with %s (%s)", encoderCodec_->name,
               encoderCodec_->long_name ? encoderCodec_->long_name : "");
    return true;
  }

  bool OpenOutput() {
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, "avi", nullptr) < 0 ||
        context == nullptr) {
      return Fail("the AVI writer is missing");
    }
    targetContext_.reset(context);
    targetIo_ = MakeIo(&target_, true, nullptr, &MemoryTarget::Write, &MemoryTarget::Seek);
    if (!targetIo_) return Fail("out of memory");
    targetContext_->pb = targetIo_.get();
    targetContext_->flags |= AVFMT_FLAG_CUSTOM_IO;

    // The encoder, with the clip's size and frame rate.
    const AVStream* video = source_->streams[videoIndex_];
    encoder_.reset(avcodec_alloc_context3(encoderCodec_));
    if (!encoder_) return Fail("out of memory");
    encoder_->width = video->codecpar->width;
    encoder_->height = video->codecpar->height;
    if (encoder_->width <= 0 || encoder_->height <= 0) return Fail("the clip has no picture size");
    encoder_->pix_fmt = encoderCodec_->pix_fmts ? encoderCodec_->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    // Sharing the source's time base lets picture timestamps pass unchanged; a base of 1/15 gives
    // a frame rate of 15.
    encoder_->time_base = video->time_base;
    encoder_->framerate = av_inv_q(video->time_base);
    encoder_->sample_aspect_ratio = video->codecpar->sample_aspect_ratio;
    // A constant 250000 bit/s held over every second: without the buffer
    // limit the rate control starts far too generous and takes half a minute
    // to settle.
    encoder_->bit_rate = kRecompressBitRate;
    encoder_->rc_min_rate = kRecompressBitRate;
    encoder_->rc_max_rate = kRecompressBitRate;
    encoder_->rc_buffer_size = static_cast<int>(kRecompressBitRate);
    encoder_->gop_size = kRecompressKeyFrameInterval;
    encoder_->max_b_frames = 0;
    // Key frames exactly every 4 frames: no extra ones at scene changes.
    av_opt_set_int(encoder_.get(), "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
    // Some containers keep the codec's headers once for the whole file instead of in the key
    // frames; the encoder has to know this before it is opened.
    if (targetContext_->oformat->flags & AVFMT_GLOBALHEADER) {
      encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int error = avcodec_open2(encoder_.get(), encoderCodec_, nullptr); error < 0) {
      return Fail("the encoder refused the settings (" + ErrorText(error) + ")");
    }
    // Read back because an encoder may change the value while it opens.
    if (encoder_->gop_size != kRecompressKeyFrameInterval) {
      return Fail("the encoder refused a key frame every 4 frames");
    }
    // Made after the encoder is opened, so that the copied parameters include the header data
    // produced at opening.
    AVStream* videoOut = avformat_new_stream(targetContext_.get(), nullptr);
    if (videoOut == nullptr ||
        avcodec_parameters_from_context(videoOut->codecpar, encoder_.get()) < 0) {
      return Fail("out of memory");
    }
    videoOut->time_base = encoder_->time_base;
    videoOut->avg_frame_rate = encoder_->framerate;
    videoOutIndex_ = videoOut->index;

    if (soundIndex_ >= 0) {
      const AVStream* sound = source_->streams[soundIndex_];
      AVStream* soundOut = avformat_new_stream(targetContext_.get(), nullptr);
      if (soundOut == nullptr || avcodec_parameters_copy(soundOut->codecpar, sound->codecpar) < 0) {
        return Fail("out of memory");
      }
      // Zero lets the AVI muxer pick the tag itself rather than inherit the source's.
      soundOut->codecpar->codec_tag = 0;
      soundOut->time_base = sound->time_base;
      soundOutIndex_ = soundOut->index;
    }
    // Both streams must exist by now. The muxer may change their time bases here, which is why
    // packets are rescaled before they are written.
    if (const int error = avformat_write_header(targetContext_.get(), nullptr); error < 0) {
      return Fail("the AVI header cannot be written (" + ErrorText(error) + ")");
    }
    frame_.reset(av_frame_alloc());
    converted_.reset(av_frame_alloc());
    outPacket_.reset(av_packet_alloc());
    if (!frame_ || !converted_ || !outPacket_) return Fail("out of memory");
    return true;
  }

  void UpdatePosition(const AVPacket& packet) {
    if (packet.pts == AV_NOPTS_VALUE) return;
    const AVStream* stream = source_->streams[packet.stream_index];
    const int64_t us = av_rescale_q(packet.pts, stream->time_base, kMicroseconds);
    // Sound and video packets interleave with slightly different times; keeping the highest stops
    // the progress from going back.
    if (us > positionUs_) positionUs_ = us;
  }

  int32_t Percent() const {
    if (durationUs_ <= 0) return 0;
    // A position of 2500000 in a duration of 10000000 gives 25; the clamp covers a clip that runs
    // longer than its header says.
    const int64_t percent = positionUs_ * 100 / durationUs_;
    return static_cast<int32_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  }

  void ReportPosition() {
    if (progress_ != nullptr && durationUs_ > 0) progress_(argument_, Percent());
  }

  bool DecodePacket(const AVPacket* packet) {
    if (const int error = avcodec_send_packet(decoder_.get(), packet);
        error < 0 && error != AVERROR(EAGAIN)) {
      // A damaged frame is left out; the rest of the clip goes on.
      ++framesDropped_;
      StillTrace(TraceLevel::kError, "A clip frame does not decode: %s", ErrorText(error).c_str());
      return true;
    }
    return DrainDecoder();
  }

  // A packet can release no picture or several, so frames are fetched until the decoder asks for
  // more input or, after the flush in Finish, reports its end. A decoding error costs a picture,
  // not the run; only a failure further on, in conversion, encoding or writing, gives false.
  bool DrainDecoder() {
    for (;;) {
      const int got = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) {
        ++framesDropped_;
        return true;
      }
      const bool ok = EncodeFrame(frame_.get());
      av_frame_unref(frame_.get());
      if (!ok) return false;
    }
  }

  bool EncodeFrame(AVFrame* decoded) {
    AVFrame* input = decoded;
    if (decoded->format != encoder_->pix_fmt || decoded->width != encoder_->width ||
        decoded->height != encoder_->height) {
      // The scaler is kept between pictures and rebuilt only when the decoded format or size
      // changes.
      if (!scaler_ || decoded->format != scalerFormat_ || decoded->width != scalerWidth_ ||
          decoded->height != scalerHeight_) {
        if (!MakeScaler(*decoded)) return false;
      }
      // The encoder may still hold the previous picture, so a fresh buffer is taken each time
      // instead of overwriting the old one.
      av_frame_unref(converted_.get());
      converted_->format = encoder_->pix_fmt;
      converted_->width = encoder_->width;
      converted_->height = encoder_->height;
      if (av_frame_get_buffer(converted_.get(), 0) < 0) return Fail("out of memory");
      sws_scale(scaler_.get(), decoded->data, decoded->linesize, 0, decoded->height,
                converted_->data, converted_->linesize);
      input = converted_.get();
    }
    // The encoder needs timestamps that rise strictly. Stamps 0, 1, 1 and a missing one become 0,
    // 1, 2, 3.
    input->pts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp
                                                                  : nextPts_;
    if (input->pts < nextPts_) input->pts = nextPts_;  // never backwards
    nextPts_ = input->pts + 1;
    // JPEG pictures are decoded as intra pictures; passing that type on would ask the encoder for
    // a key frame each time.
    input->pict_type = AV_PICTURE_TYPE_NONE;
    if (const int error = avcodec_send_frame(encoder_.get(), input); error < 0) {
      return Fail("the encoder failed (" + ErrorText(error) + ")");
    }
    return DrainEncoder();
  }

  // A converter from the decoder's pictures to the encoder's. Motion-JPEG
  // pictures come in full range ("J" formats): converted as such.
  bool MakeScaler(const AVFrame& decoded) {
    // The J formats differ from the plain ones only in their range, so the plain format goes to
    // the scaler and the range is handed over separately.
    auto format = static_cast<AVPixelFormat>(decoded.format);
    int fullRange = decoded.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    switch (format) {
      case AV_PIX_FMT_YUVJ420P:
        format = AV_PIX_FMT_YUV420P;
        fullRange = 1;
        break;
      case AV_PIX_FMT_YUVJ422P:
        format = AV_PIX_FMT_YUV422P;
        fullRange = 1;
        break;
      case AV_PIX_FMT_YUVJ444P:
        format = AV_PIX_FMT_YUV444P;
        fullRange = 1;
        break;
      case AV_PIX_FMT_YUVJ440P:
        format = AV_PIX_FMT_YUV440P;
        fullRange = 1;
        break;
      default:
        break;
    }
    scaler_.reset(sws_getContext(decoded.width, decoded.height, format, encoder_->width,
                                 encoder_->height, encoder_->pix_fmt, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr));
    if (!scaler_) return Fail("the decoded pictures cannot be converted for the encoder");
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // The target range 0 means limited. Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed
    // point, for contrast and saturation leave the picture otherwise unchanged.
    sws_setColorspaceDetails(scaler_.get(), coefficients, fullRange, coefficients, 0, 0, 1 << 16,
                             1 << 16);
    // The decoder's own format is kept, not the mapped one: EncodeFrame compares it with
    // decoded->format, and a J format would otherwise rebuild the scaler for every picture.
    scalerFormat_ = decoded.format;
    scalerWidth_ = decoded.width;
    scalerHeight_ = decoded.height;
    return true;
  }

  bool DrainEncoder() {
    for (;;) {
      const int got = avcodec_receive_packet(encoder_.get(), outPacket_.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return Fail("the encoder failed (" + ErrorText(got) + ")");
      outPacket_->stream_index = videoOutIndex_;
      // From the encoder's time base to the one the muxer settled on: stamp 3 in units of 1/15 s
      // becomes 6 in units of 1/30 s.
      av_packet_rescale_ts(outPacket_.get(), encoder_->time_base,
                           targetContext_->streams[videoOutIndex_]->time_base);
      ++framesWritten_;
      // The muxer takes over the packet's data and leaves outPacket_ empty, ready for the next
      // receive.
      if (const int error = av_interleaved_write_frame(targetContext_.get(), outPacket_.get());
          error < 0) {
        return Fail("the AVI writer failed (" + ErrorText(error) + ")");
      }
    }
  }

  bool CopySound(AVPacket* packet) {
    if (soundOutIndex_ < 0) return true;
    const AVStream* in = source_->streams[soundIndex_];
    packet->stream_index = soundOutIndex_;
    av_packet_rescale_ts(packet, in->time_base, targetContext_->streams[soundOutIndex_]->time_base);
    packet->pos = -1;
    if (const int error = av_interleaved_write_frame(targetContext_.get(), packet); error < 0) {
      return Fail("the AVI writer failed (" + ErrorText(error) + ")");
    }
    return true;
  }

  bool Finish() {
    // Frames still inside the decoder and the encoder belong to the clip.
    avcodec_send_packet(decoder_.get(), nullptr);
    // The decoder is emptied first because its last pictures still go into the encoder; only then
    // is the encoder told that no more will come.
    if (!DrainDecoder()) return false;
    avcodec_send_frame(encoder_.get(), nullptr);
    if (!DrainEncoder()) return false;
    if (framesWritten_ == 0) return Fail("no frame of the clip could be decoded");
    // The trailer completes the index and goes back to fill in sizes, so it has to follow the last
    // packet.
    if (const int error = av_write_trailer(targetContext_.get()); error < 0) {
      return Fail("the AVI writer failed (" + ErrorText(error) + ")");
    }
    avio_flush(targetContext_->pb);
    if (framesDropped_ > 0) {
      StillTrace(TraceLevel::kError, "%lld damaged clip frames were left out",
                 static_cast<long long>(framesDropped_));
    }
    return true;
  }

  const CodecRegistry& codecs_;
  kernel::Clock& clock_;
  RecompressProgress progress_;
  void* argument_;
  const std::atomic<bool>* stop_;
  std::string why_;

  // Members are destroyed in reverse order, so a format context goes before the IO object it uses,
  // and that before the file or buffer behind it.
  SourceFile sourceFile_;
  std::unique_ptr<AVIOContext, IoFree> sourceIo_;
  std::unique_ptr<AVFormatContext, FormatInputFree> source_;
  MemoryTarget target_;
  std::unique_ptr<AVIOContext, IoFree> targetIo_;
  std::unique_ptr<AVFormatContext, FormatOutputFree> targetContext_;
  const AVCodec* encoderCodec_ = nullptr;
  std::unique_ptr<AVCodecContext, CodecContextFree> decoder_;
  std::unique_ptr<AVCodecContext, CodecContextFree> encoder_;
  std::unique_ptr<SwsContext, ScalerFree> scaler_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::unique_ptr<AVFrame, FrameFree> converted_;
  std::unique_ptr<AVPacket, PacketFree> outPacket_;
  int scalerFormat_ = -1;
  int scalerWidth_ = 0;
  int scalerHeight_ = 0;
  int videoIndex_ = -1;
  int soundIndex_ = -1;
  int videoOutIndex_ = -1;
  int soundOutIndex_ = -1;
  int64_t durationUs_ = 0;
  int64_t positionUs_ = 0;
  int64_t nextPts_ = 0;
  int64_t framesWritten_ = 0;
  int64_t framesDropped_ = 0;
};

}  // namespace

const CodecRegistry& FfmpegCodecs() {
  static const FfmpegRegistry registry;
  return registry;
}

// The name is cut to 120 characters first and must then be longer than 6, the length of "Filter".
// With the prefix "Demo", "Demo Video" is taken, "Demo" is too short and "Demo Filter" is refused.
// Upper and lower case have to match.
bool TakesCodecName(std::string_view friendlyName, std::string_view prefix) {
  const std::string_view name = friendlyName.substr(0, kMaxFriendlyName);
  constexpr std::string_view kFilter = "Filter";
  return name.size() > 6 && name.starts_with(prefix) && !name.ends_with(kFilter);
}

// Walks the registry in its own order and returns the first match, or null. A codec without a long
// name is judged by its short one.
const AVCodec* FindCodecByName(const CodecRegistry& codecs, bool encoder, std::string_view prefix) {
  void* iterator = nullptr;
  while (const AVCodec* codec = codecs.Next(&iterator)) {
    const bool isEncoder = av_codec_is_encoder(codec) != 0;
    if (isEncoder != encoder) continue;
    const char* name = codec->long_name ? codec->long_name : codec->name;
    if (TakesCodecName(name, prefix)) return codec;
  }
  return nullptr;
}

HRESULT CanRecompressVideo() {
  return CanRecompressVideo(FfmpegCodecs());
}

// Tries the same prefixes in the same order as a real run. Nothing is opened, so S_OK means that
// both codecs are present, not that they accept a given clip.
HRESULT CanRecompressVideo(const CodecRegistry& codecs) {
  StillTrace(TraceLevel::kInformation, "Trying to verify Quorva5 codec");
  const AVCodec* encoder = nullptr;
  for (const char* prefix : kClipEncoderPrefixes) {
    encoder = FindCodecByName(codecs, true, prefix);
    if (encoder != nullptr) break;
  }
  if (encoder == nullptr) {
    StillTrace(TraceLevel::kError, "%s return 0x%08lX", "CanRecompressVideo",
               static_cast<unsigned long>(static_cast<uint32_t>(E_FAIL)));
    return E_FAIL;
  }
  StillTrace(TraceLevel::kInformation, "Tyring to verify MJPEG codec");
  return FindCodecByName(codecs, false, kClipDecoderPrefix) != nullptr ? S_OK : E_FAIL;
}

HRESULT RecompressClip(const char* sourceClip, const char* targetFile, RecompressProgress progress,
                       void* argument) {
  return RecompressClip(sourceClip, targetFile, progress, argument, RecompressOptions{});
}

HRESULT RecompressClip(const char* sourceClip, const char* targetFile, RecompressProgress progress,
                       void* argument, const RecompressOptions& options) {
  auto fail = [&](const std::string& text) {
    StillTrace(TraceLevel::kError, "RecompressClip: %s", text.c_str());
    if (options.why) *options.why = text;
    return E_FAIL;
  };
  if (sourceClip == nullptr || (targetFile == nullptr && options.output == nullptr)) {
    return fail("no source or target file");
  }
  bool idle = false;
  if (!busy.compare_exchange_strong(idle, true)) {
    return fail("another recompression is running in this process");
  }
  struct Release {
    ~Release() {
      running.store(false);
      busy.store(false);
    }
  } release;
  stopRequested.store(false);
  running.store(false);
  if (options.ffmpegErrorsOnly) av_log_set_level(AV_LOG_ERROR);
  const FfmpegMessagesToTrace messages(options.ffmpegToTrace);

  Recompression run(options.codecs ? *options.codecs : FfmpegCodecs(),
                    options.clock ? *options.clock : kernel::SystemClock(), progress, argument,
                    options.stop);
  if (!run.Prepare(sourceClip)) return fail(run.why());
  running.store(true);
  if (!run.Run()) return fail(run.why());
  running.store(false);
  if (options.output != nullptr) {
    *options.output = std::move(run.output());
  } else if (auto written = files::WriteFile(targetFile, run.output()); !written) {
    return fail(written.message);
  }
  if (progress != nullptr) progress(argument, 100);
  return S_OK;
}

// Leaves a request and returns at once; the loop notices it after its current packet, so the run
// may still be busy when this returns.
HRESULT StopRecompression() {
  if (!running.load()) return E_FAIL;
  stopRequested.store(true);
  return S_OK;
}

}  // namespace zkm37::stillcam
