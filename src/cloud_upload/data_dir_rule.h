#pragma once
// The path rule for paths that arrive from the page, and exclusive temporary files.

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::cloud_upload {

// The data folder from the resolver's answer, made canonical.
// "Kunde inte bestämma datakatalog: {}" / "Kunde inte normalisera datakatalog: {}".
Result<std::filesystem::path> canonical_data_dir(const Result<std::filesystem::path>& data_dir);

// Whether `path` equals `folder` or lies below it, compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Canonical `path` ("Ogiltig sökväg: {}"), then the canonical data folder, then containment
// ("Åtkomst nekad: sökvägen ligger utanför appens datakatalog."), in that order.
Result<std::filesystem::path> ensure_in_data_dir(const Result<std::filesystem::path>& data_dir,
                                                 std::string_view path);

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
TempName create_exclusive_temp_at(const std::filesystem::path& folder, std::string_view prefix,
                                  std::string_view suffix, std::uint64_t micros);

// The path as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace vokt::cloud_upload
