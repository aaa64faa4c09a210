#pragma once
// The page side of the command bridge, in two scripts that only the top frame of our own origin
// gets. The relay runs in a script world of its own: it alone can reach the script message
// handler (registered for that world only) and it alone knows the per-process token. The
// page's own world gets window.__vokt, which hands each call to the relay as a DOM event of the
// document and takes the answer back the same way. A frame, of any origin, never has the relay
// in its document, so nothing it sends reaches the native side.

#include <cstdint>
#include <string>
#include <string_view>

namespace vokt::shell {

// The name of the script message handler the relay posts command calls to.
inline constexpr std::string_view kBridgeHandlerName = "vokt";
// The script world of the relay (and of the handler).
inline constexpr std::string_view kBridgeWorldName = "vokt-bridge";

// The relay, for the bridge's own world. `token` is the per-process secret every call carries.
std::string bridge_relay_script(std::string_view token);

// For the relay's world: the late answer of `ticket` is ready to be fetched.
std::string bridge_answer_ready_script(std::uint64_t ticket);

// The page's bridge (window.__vokt), for the page's own world.
std::string bridge_script(std::string_view version);

// The script that hands one event to the page's dispatcher; name and payload travel as
// string literals, the payload is parsed as JSON on the page side.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace vokt::shell
