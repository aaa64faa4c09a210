#pragma once
// The assistant session file "mcp-session.json": the one link between the window, which writes
// it while assistant access is on, and the `--mcp` server, which reads it at every tool call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::mcp {

inline constexpr std::string_view kSessionFileName = "mcp-session.json";

struct Session {
  std::string user_id;
  std::string token;
  std::string plan;
  std::int64_t exp = 0;
  std::string api_base;
  std::optional<std::string> posthog_key;
  std::optional<std::string> posthog_host;
  std::optional<std::string> app_version;
};

enum class SessionState { Missing, Invalid, Expired, Valid };

struct SessionStatus {
  SessionState state = SessionState::Missing;
  Session session;  // meaningful when Valid
};

// Reads a Session: one JSON object followed by nothing but blanks, tabs, CR and LF; duplicate
// keys, a missing or null required key and an `exp` that is not a 64-bit integer are faults.
// The error is the reader's description of the fault.
Result<Session> parse_session(std::string_view text);

// Compact JSON with all eight keys in their fixed order; absent optionals as null.
std::string serialize_session(const Session& session);

// The data folder of the server process (mcp_data_dir_path of lib/paths/folders.h):
// VOKT_DATA_DIR when set and not empty, else the window's data folder.
std::optional<std::filesystem::path> mcp_data_dir();

// Now in whole Unix seconds, 0 before 1970.
std::int64_t unix_now();

SessionStatus read_session(const std::filesystem::path& data_dir, std::int64_t now);

// True when both paths name the same folder element by element (separators and "." ignored).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// "{message} (os error {n})".
std::string os_error_text(int error_number);

}  // namespace vokt::mcp
