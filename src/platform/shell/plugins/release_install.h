#pragma once
// The installation folder replaced as a whole. The new release is unpacked into a folder beside
// it, and the two folders swap names in one step (renameat2 with RENAME_EXCHANGE), so that the
// program, its window module and everything else at any moment are all of the old release or
// all of the new one, also after a crash. What the user put into "binaries" and "resources"
// (the recogniser, its models) and the release does not bring is carried over.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

// Whether the folder and the folder above it may be written; checked before anything is
// downloaded. A system-wide installation belongs to its package manager.
Status check_release_folder(const std::filesystem::path& folder);

// Installs the release archive (see release_archive.h) in place of `folder`; it must hold the
// executable `program_name` at its top. On any error `folder` is left as it was.
Status install_release(const std::filesystem::path& folder, std::string_view program_name,
                       std::span<const std::uint8_t> archive);

// The folder beside `folder` where a release is unpacked (and the old one goes afterwards).
std::filesystem::path release_staging_folder(const std::filesystem::path& folder);

}  // namespace vokt::shell::plugins
