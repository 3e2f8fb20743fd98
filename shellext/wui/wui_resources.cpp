/*
 * Holds the extension's texts and its dialog as constant tables, and draws the camera icon from a
 * short list of shapes. LoadString and CameraMemoryDialog return references to static data, which
 * callers may keep but don't own. DrawCameraIcon scales the unit-square drawing to the wanted
 * size, asking Inside for every sample and shape and averaging the samples into one pixel.
 */
#include "shellext/wui/wui_resources.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zkm37::wui {

// Searches the table in order. An unknown id yields a reference to a shared empty string, so the
// result can always be used.
const std::string& LoadString(int id) {
  static const std::array<std::pair<int, std::string>, 5> kStrings = {{
      {kStringConfirmClear,
       "Are you sure you want to delete all snapshots and videos in the camera?"},
      {kStringCaption, "Halvex (r) Travel Camera RQ220"},
      {kStringCameraNotAvailable,
       "Camera not available.  Check camera connections and close other applications using "
       "camera."},
      {kStringMemoryEmpty, "Camera memory is now empty."},
      {kStringPreviewCommand, "Preview video clip ..."},
  }};
  static const std::string kNone;
  for (const auto& [stringId, text] : kStrings) {
    if (stringId == id) return text;
  }
  return kNone;
}

const shell::DialogTemplate& CameraMemoryDialog() {
  using Kind = shell::DialogControl::Kind;
  // The push button's id is what the page's OnCommand receives, so it must stay
  // kButtonClearMemory.
  static const shell::DialogTemplate kDialog = {
      kDialogCameraMemory,
      "Camera Memory",
      251,
      154,
      8,
      "MS Shell Dlg",
      {
          {Kind::kGroupBox, -1, "Camera Memory", 7, 7, 238, 42},
          {Kind::kPushButton, kButtonClearMemory, "&Clear Camera Memory", 83, 21, 84, 14},
      }};
  return kDialog;
}

namespace {

// The icon's drawing on a unit square, painted in order.
struct Shape {
  enum class Kind { kRoundRect, kCircle };
  Kind kind;
  float x0, y0, x1, y1;  // a circle: centre x0,y0 and radius x1
  float radius;          // corner radius of a rounded rectangle
  uint32_t argb;
};

// Later shapes cover earlier ones: the body starts at y 0.25 and hides the viewfinder's lower
// part, which reaches down to 0.32.
constexpr std::array<Shape, 9> kCameraDrawing = {{
    {Shape::Kind::kRoundRect, 0.30f, 0.15f, 0.62f, 0.32f, 0.05f, 0xFF37474F},  // viewfinder
    {Shape::Kind::kRoundRect, 0.68f, 0.19f, 0.85f, 0.28f, 0.03f, 0xFFE53935},  // shutter
    {Shape::Kind::kRoundRect, 0.05f, 0.25f, 0.95f, 0.85f, 0.10f, 0xFF455A64},  // body
    {Shape::Kind::kRoundRect, 0.13f, 0.25f, 0.87f, 0.31f, 0.03f, 0xFF546E7A},  // top edge
    {Shape::Kind::kRoundRect, 0.12f, 0.35f, 0.27f, 0.44f, 0.02f, 0xFFFFF59D},  // flash
    {Shape::Kind::kCircle, 0.50f, 0.57f, 0.25f, 0.0f, 0.0f, 0xFFCFD8DC},       // lens ring
    {Shape::Kind::kCircle, 0.50f, 0.57f, 0.19f, 0.0f, 0.0f, 0xFF263238},       // lens barrel
    {Shape::Kind::kCircle, 0.50f, 0.57f, 0.13f, 0.0f, 0.0f, 0xFF1E6FB8},       // glass
    {Shape::Kind::kCircle, 0.45f, 0.52f, 0.04f, 0.0f, 0.0f, 0xD0FFFFFF},       // reflection
}};

bool Inside(const Shape& s, float x, float y) {
  if (s.kind == Shape::Kind::kCircle) {
    const float dx = x - s.x0, dy = y - s.y0;
    return dx * dx + dy * dy <= s.x1 * s.x1;
  }
  if (x < s.x0 || x > s.x1 || y < s.y0 || y > s.y1) return false;
  // Finds the nearest point of the rectangle shrunk by the radius; the sample is inside if that
  // point is within the radius. For the body, (0.06, 0.26) maps to (0.15, 0.35), and 0.0081 +
  // 0.0081 exceeds 0.01, so the corner is cut off.
  const float cx = std::clamp(x, s.x0 + s.radius, s.x1 - s.radius);
  const float cy = std::clamp(y, s.y0 + s.radius, s.y1 - s.radius);
  const float dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= s.radius * s.radius;
}

}  // namespace

// On false the icon is left untouched.
bool DrawCameraIcon(uint32_t size, shell::Icon* icon) {
  if (!icon || size == 0 || size > kMaxIconSize) return false;
  constexpr int kSamples = 4;  // 4 x 4 samples a pixel smooth the edges
  icon->size = size;
  icon->pixels.assign(size_t{size} * size, 0);
  for (uint32_t py = 0; py < size; ++py) {
    for (uint32_t px = 0; px < size; ++px) {
      float sum[4] = {};  // premultiplied a, r, g, b
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of the sub-cells: at size 16, pixel 8 and sample 0 give (8
          // + 0.125) / 16, about 0.508.
          const float x = (static_cast<float>(px) + (sx + 0.5f) / kSamples) / size;
          const float y = (static_cast<float>(py) + (sy + 0.5f) / kSamples) / size;
          float a = 0, r = 0, g = 0, b = 0;
          for (const Shape& shape : kCameraDrawing) {
            if (!Inside(shape, x, y)) continue;
            const float sa = static_cast<float>(shape.argb >> 24) / 255.0f;
            // Blends the shape over what is there. The colours stay multiplied by alpha, so
            // uncovered samples add nothing to the averages.
            r = r * (1 - sa) + sa * static_cast<float>((shape.argb >> 16) & 0xFF);
            g = g * (1 - sa) + sa * static_cast<float>((shape.argb >> 8) & 0xFF);
            b = b * (1 - sa) + sa * static_cast<float>(shape.argb & 0xFF);
            a = a * (1 - sa) + sa;
          }
          sum[0] += a;
          sum[1] += r;
          sum[2] += g;
          sum[3] += b;
        }
      }
      const float n = kSamples * kSamples;
      const float alpha = sum[0] / n;
      uint32_t pixel = 0;
      // Colours are divided by alpha again, so an empty pixel must stay 0. With 8 of 16 samples on
      // the body, alpha is 0.5 and red is 8 * 69 / 16 / 0.5 = 69, giving 0x80455A64.
      if (alpha > 0) {
        auto channel = [&](float premultiplied) {
          return static_cast<uint32_t>(
              std::lround(std::clamp(premultiplied / n / alpha, 0.0f, 255.0f)));
        };
        pixel = static_cast<uint32_t>(std::lround(alpha * 255)) << 24 | channel(sum[1]) << 16 |
                channel(sum[2]) << 8 | channel(sum[3]);
      }
      icon->pixels[size_t{py} * size + px] = pixel;
    }
  }
  return true;
}

}  // namespace zkm37::wui
