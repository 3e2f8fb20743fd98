// Sizes of the 1024x768 sample block and the 1280x960 picture.
#pragma once

namespace zkm37::rawconv {

inline constexpr int kSourceWidth = 1024;
inline constexpr int kSourceHeight = 768;
inline constexpr int kSourceSites = kSourceWidth * kSourceHeight;
inline constexpr int kOutputWidth = 1280;
inline constexpr int kOutputHeight = 960;
inline constexpr int kOutputSites = kOutputWidth * kOutputHeight;

}  // namespace zkm37::rawconv
