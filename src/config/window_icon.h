#pragma once
// The default window icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.

#include <array>
#include <cstdint>

namespace vokt::config {

inline constexpr int kWindowIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;

const WindowIcon& default_window_icon();

}  // namespace vokt::config
