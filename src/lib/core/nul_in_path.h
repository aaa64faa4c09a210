#pragma once
// A path with a NUL byte in it names something else to the system than to us: every system
// call would read it only up to that byte. Such a path is refused wherever one comes in.

#include <string_view>

namespace vokt {

inline constexpr std::string_view kNulInPathText = "Ogiltig sökväg: sökvägen innehåller ett NUL-tecken.";

inline bool has_nul_byte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace vokt
