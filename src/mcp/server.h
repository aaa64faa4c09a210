#pragma once
// What the server answers: server information, the tool catalogue, the prompts and the shape of
// tool results.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/core/version.h"
#include "mcp/session.h"

namespace vokt::mcp {

inline constexpr std::string_view kServerName = "vokt";
inline constexpr std::string_view kServerVersion = kVersion;
inline constexpr std::string_view kNewestProtocolVersion = "2026-07-28";

// The protocol version answered to "initialize" for the client's requested version.
std::string negotiate_protocol_version(const nlohmann::json& requested);

nlohmann::json server_info(std::string_view protocol_version);
// The answer to "server/discover".
nlohmann::json discovery_info();

nlohmann::json tool_definitions();
bool is_known_tool(std::string_view name);
nlohmann::json prompt_definitions();

// The rendered text of a prompt, or nothing for an unknown name or a missing required argument.
std::optional<std::string> render_prompt(std::string_view name, const nlohmann::json& args);

nlohmann::json tool_success(const nlohmann::json& value);
nlohmann::json tool_error(std::string_view text);

// The tool error text for a session that does not allow a call.
std::string session_error_text(SessionState state);

// Compact JSON, non-ASCII written as is, keys in ascending byte order.
std::string compact(const nlohmann::json& value);

}  // namespace vokt::mcp
