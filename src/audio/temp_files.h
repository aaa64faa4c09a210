#pragma once
// The system's temporary folder for session and segment WAVs (temp_dir_path of
// lib/paths/folders.h). Missing folders are created with mode 0700. Files in it are created exclusively, never through
// a symbolic link.

#include <filesystem>
#include <string>

#include "lib/core/result.h"

namespace vokt::audio {

Result<std::filesystem::path> system_temp_dir();

// Creates `path` for writing with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600; answers the file
// descriptor or the system's error text.
Result<int> create_exclusive(const std::filesystem::path& path);

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace vokt::audio
