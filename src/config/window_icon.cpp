#include "config/window_icon.h"

namespace vokt::config {

namespace {

// A rounded square in the brand's deep blue-green with a paper-coloured "V", drawn at compile
// time so that the program carries the pixels themselves.
constexpr bool inside_rounded_square(int x, int y) {
  constexpr int kRadius = 7;
  constexpr int kMax = kWindowIconSize - 1;
  const int cx = x < kRadius ? kRadius : (x > kMax - kRadius ? kMax - kRadius : x);
  const int cy = y < kRadius ? kRadius : (y > kMax - kRadius ? kMax - kRadius : y);
  const int dx = x - cx;
  const int dy = y - cy;
  return dx * dx + dy * dy <= kRadius * kRadius;
}

constexpr bool on_letter(int x, int y) {
  if (y < 8 || y > 24) return false;
  // The two strokes of the V meet at (16, 24); each is about three pixels wide.
  const int left = 8 + (y - 8) / 2;
  const int right = 23 - (y - 8) / 2;
  return (x >= left && x <= left + 2) || (x >= right - 2 && x <= right);
}

constexpr WindowIcon draw() {
  WindowIcon pixels{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      const int at = (y * kWindowIconSize + x) * 4;
      if (!inside_rounded_square(x, y)) continue;  // transparent
      const bool letter = on_letter(x, y);
      pixels[at] = letter ? 0xF7 : 0x0E;
      pixels[at + 1] = letter ? 0xF4 : 0x3B;
      pixels[at + 2] = letter ? 0xEE : 0x4A;
      pixels[at + 3] = 0xFF;
    }
  }
  return pixels;
}

constexpr WindowIcon kIcon = draw();

}  // namespace

const WindowIcon& default_window_icon() { return kIcon; }

}  // namespace vokt::config
