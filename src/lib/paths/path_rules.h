#pragma once
// The rule for every file path the page hands to a command: once made canonical, it must lie
// inside the application's data folder.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "lib/core/result.h"

namespace vokt {

inline constexpr std::string_view kOutsideDataDirText = "Åtkomst nekad: sökvägen ligger utanför appens datakatalog.";

// "{message} (os error {number})"
std::string os_error_text(const std::error_code& error);

// True when `path` equals `root` or lies below it, compared component by component.
// Both paths are expected in canonical form.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The canonical data folder, or "Kunde inte bestämma datakatalog: {}" /
// "Kunde inte normalisera datakatalog: {}"; `data_dir` is the resolver's answer.
Result<std::filesystem::path> canonical_data_dir(const Result<std::filesystem::path>& data_dir);

// The canonical form of `path` when it lies inside the canonical data folder; else
// "Ogiltig sökväg: {}" (cannot be made canonical, or holds a NUL byte: kNulInPathText; checked
// first), a data-folder text above, or the access-denied text.
Result<std::filesystem::path> ensure_in_data_dir(const Result<std::filesystem::path>& data_dir, std::string_view path);

// As `ensure_in_data_dir`, but the canonical temporary folder (temp_dir_path) is allowed as well (for files
// the page names that the native side wrote there, such as a finished session recording).
Result<std::filesystem::path> ensure_in_data_or_temp_dir(const Result<std::filesystem::path>& data_dir,
                                                         std::string_view path);

}  // namespace vokt
