#pragma once
// The update server's manifest: the newest version with its notes and date, and per platform
// the address of the new program and its minisign signature.
//
//   {"version": "0.13.0", "notes": "...", "pub_date": "2026-05-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}

#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct UpdateRelease {
  std::string version;    // without a leading "v"
  std::string notes;      // may be empty
  std::string date;       // may be empty
  std::string url;        // of this platform's program
  std::string signature;  // minisign signature of the program's bytes
};

// Nothing when the manifest's version is not newer than `current_version`. An error when the
// manifest is malformed or has no entry for `platform`.
Result<std::optional<UpdateRelease>> parse_update_manifest(std::string_view json_text, std::string_view current_version,
                                                           std::string_view platform = kUpdatePlatform);

// Semantic versions: -1, 0 or 1; nothing when either is not one ("1.2.3", optional "v",
// optional "-pre.release" and "+build").
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace vokt::shell::plugins
