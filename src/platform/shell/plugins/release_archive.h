#pragma once
// A release of the program as one tar archive (pax, ustar or GNU tar, plain or compressed with
// gzip, bzip2, xz or zstd; read with libarchive): one top folder "vokt/" that holds the release's
// files, `vokt` and `vokt-window.so` among them. Only folders and regular files are taken; a
// link, a device, an absolute name, a name with ".." or one outside the top folder refuses the
// whole archive.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

inline constexpr std::string_view kReleaseTopFolder = "vokt";

// Writes what the archive file holds below its top folder into `folder`, which must exist and
// be empty, reading it a block at a time; answers the files written (relative paths, sorted).
// An executable entry gets 0755, every other file 0644, every folder 0755. The caller syncs;
// on an error what was written so far stays for the caller to remove.
Result<std::vector<std::string>> unpack_release_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& folder);

}  // namespace vokt::shell::plugins
