#pragma once
// How our PulseAudio connections carry audio. By default a local client shares memory with the
// server, and a record stream then hands every memory block it has read back to the server in
// a message of its own, each of which wakes the server; at a few hundred packets a second on
// two streams those wake-ups were most of what recording cost. Over the socket the samples
// arrive inside the packets and nothing goes back, so our connections turn shared memory off.
//
// libpulse takes that choice only from its client configuration, so the program names one of
// its own through PULSE_CLIENTCONFIG: it reads the user's configuration first, as libpulse
// would have, and then says "enable-shm = no". Other settings (server, cookie, ...) and the
// PULSE_* variables keep working as before.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace vokt::platform::pulse {

inline constexpr const char* kClientConfigVariable = "PULSE_CLIENTCONFIG";
inline constexpr const char* kClientConfigName = "pulse-client.conf";

// Where libpulse looks for its client configuration.
struct ClientConfigLookup {
  std::function<std::optional<std::string>(const char*)> env;  // a variable's value, if set
  std::optional<std::filesystem::path> home;
  std::filesystem::path global = "/etc/pulse/client.conf";
};

// The files libpulse would read, in order: $PULSE_CLIENTCONFIG when set, else the first of
// $PULSE_CONFIG_PATH/client.conf (when that is set), ~/.pulse/client.conf,
// $XDG_CONFIG_HOME/pulse/client.conf (~/.config/...) and the global file that exists; then the
// "*.conf" files of that file's ".d" folder in name order. `own` (our configuration) is never
// among them: a program started from ours finds the user's files again.
std::vector<std::filesystem::path> user_client_config_files(const ClientConfigLookup& lookup,
                                                            const std::filesystem::path& own);

// The configuration: each file included, then shared memory off. A path that holds a line
// break cannot be named in it and is left out.
std::string socket_transport_config(const std::vector<std::filesystem::path>& includes);

// Writes the configuration as `folder`/"pulse-client.conf" and points PULSE_CLIENTCONFIG at it.
// Changes the environment: call before the program starts any thread.
Status use_socket_transport(const std::filesystem::path& folder);

}  // namespace vokt::platform::pulse
