// Clips as the camera records them: AVI files with the extended (OpenDML)
// index, Motion-JPEG pictures without Huffman tables (the camera always codes
// with the standard ones) and a PCM sound stream, always in this layout:
//
//   RIFF "AVI "
//     LIST "hdrl"
//       "avih"                       main header (56 bytes)
//       LIST "strl"                  video: "strh" (56), "strf" (40),
//                                    "indx" super index (88 bytes)
//       LIST "strl"                  sound: "strh" (56), "strf" (20),
//                                    "indx" super index (88 bytes)
//       LIST "odml" "dmlh" (248)     extended header
//     "JUNK"                         padding: "movi" starts at byte 2048
//     LIST "movi"
//       "ix00"                       standard index of the video frames
//       "ix01"                       standard index of the sound chunks
//       "00dc" "01wb" "00dc" ...     frames, each followed by its sound
//     "idx1"                         the old index, for older players
//
// A frame starts with its start marker and an 18-byte JFIF segment, then the
// quantisation tables, frame header, scan header and scan.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulator/video/picture_source.h"

namespace zkm37::emulator {

struct ClipSettings {
  uint32_t width = 352;
  uint32_t height = 288;
  uint32_t framesPerSecond = 15;
  uint32_t frames = 60;
  uint32_t sampleRate = 8000;  // 8-bit mono PCM
  int quality = 85;
  uint32_t seed = 1;  // the test pattern's seed
};

// A clip frame: the picture as a baseline JPEG (4:2:2, standard Huffman
// tables), with its Huffman table segments taken out.
std::vector<uint8_t> EncodeClipFrame(const RgbImage& picture, int quality);

// The picture of frame n of a clip made by MakeClip.
void RenderClipPicture(const ClipSettings& settings, uint32_t frame, RgbImage& out);

// The sound of a clip or sound file: a gliding tone, 8-bit unsigned samples.
std::vector<uint8_t> MakeSound(uint32_t sampleRate, uint32_t samples, uint32_t seed = 1);

// Lays out a clip from coded frames and sound samples (8-bit mono PCM at
// sampleRate): the sound is cut into one chunk per frame.
std::vector<uint8_t> WriteClip(uint32_t width, uint32_t height, uint32_t framesPerSecond,
                               std::span<const std::vector<uint8_t>> frames, uint32_t sampleRate,
                               std::span<const uint8_t> sound);

// A whole clip of the test pattern with its sound.
std::vector<uint8_t> MakeClip(const ClipSettings& settings);

// A WAV file (8-bit mono PCM).
std::vector<uint8_t> WriteWav(uint32_t sampleRate, std::span<const uint8_t> samples);

}  // namespace zkm37::emulator
