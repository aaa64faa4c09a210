#pragma once
// Exclusive temporary files and path texts.

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::cloud_upload {

// Microseconds since the Unix epoch from the system clock, or the clock's error text.
Result<std::uint64_t> unix_micros();

// Creates "{prefix}{micros}{suffix}" in `folder` exclusively (O_EXCL, mode 0600, no link
// followed) and closes it again. A name that already exists moves on to the next number,
// so two calls in the same microsecond never share a file. Errors: the clock's text, or the
// system's text for the creation (for the caller to wrap).
struct TempName {
  std::filesystem::path path;
  bool clock_failed = false;
  std::string error;
};
TempName create_exclusive_temp(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix);
// The same, starting from a given number instead of the clock.
TempName create_exclusive_temp_at(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                                  std::uint64_t micros);

// The path as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace vokt::cloud_upload
