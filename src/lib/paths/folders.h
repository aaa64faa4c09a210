#pragma once
// Where the program's folders are, decided in one place for every part of the program: the
// window, the MCP server, the recorder, the recovery and the upload all ask here.
//
// Environment variables that name a folder count only when they hold an absolute path; an
// empty or relative value is ignored (the XDG base-directory rule), so that two parts started
// from different working folders can never disagree.

#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/core/result.h"

namespace vokt {

inline constexpr std::string_view kAppIdentifier = "com.vokt.desktop";
inline constexpr std::string_view kNoHomeText = "hittar ingen hemkatalog";

// $HOME when absolute, else the home folder of the user's passwd entry when absolute.
std::optional<std::filesystem::path> home_dir();

// The value of `variable` when it is an absolute path, else none.
std::optional<std::filesystem::path> absolute_env_path(const char* variable);

// $XDG_DATA_HOME/com.vokt.desktop, else ~/.local/share/com.vokt.desktop. Not created.
Result<std::filesystem::path> app_data_dir_path(std::string_view identifier = kAppIdentifier);

// The MCP server's data folder: $VOKT_DATA_DIR whenever it is set (the user's explicit
// choice: a relative value is taken against the working folder, an empty one stays empty),
// else app_data_dir_path().
Result<std::filesystem::path> mcp_data_dir_path();

// Whether $VOKT_DATA_DIR chooses the MCP server's data folder.
bool data_dir_overridden();

// The per-user temporary folder for session and segment WAVs: $TMPDIR, else
// $XDG_CACHE_HOME/com.vokt.desktop/tmp, else ~/.cache/com.vokt.desktop/tmp. Not created.
Result<std::filesystem::path> temp_dir_path();

// Creates every missing level of `dir` with mode 0700 (existing ones keep theirs) and checks
// that it is a folder. Errors: "kan inte skapa {}: {}", "{} är ingen katalog".
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace vokt
