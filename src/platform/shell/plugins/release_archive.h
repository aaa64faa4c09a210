#pragma once
// A release of the program as one tar archive (pax, ustar or GNU tar, plain or compressed with
// gzip, bzip2, xz or zstd; read with libarchive): the whole installation folder, `vokt` and
// `vokt-window.so` at its top. Only folders and regular files are taken; a link, a device, an
// absolute name or a name with ".." refuses the whole archive.

#include <cstdint>
#include <filesystem>
#include <span>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

// Writes every entry of `archive` below `folder`, which must exist and be empty. Files are
// synced to disk; an executable entry gets 0755, every other file 0644, every folder 0755. On
// an error what was written so far stays for the caller to remove.
Status unpack_release_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

}  // namespace vokt::shell::plugins
