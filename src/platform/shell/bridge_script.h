#pragma once

#include <string>
#include <string_view>

namespace vokt::shell {

// The name of the script message handler the page posts command calls to.
inline constexpr std::string_view kBridgeHandlerName = "vokt";

// The page-side bridge (window.__vokt). `token` is the per-process secret every call must
// carry, so that frames that did not get this script cannot reach the commands.
std::string bridge_script(std::string_view token, std::string_view version);

// The script that hands one event to the page's dispatcher; name and payload travel as
// string literals, the payload is parsed as JSON on the page side.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace vokt::shell
