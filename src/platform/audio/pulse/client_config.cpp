/*
 * Builds a client configuration out of the user's own files and points the process at it.
 * use_socket_transport takes the environment through process_lookup, user_client_config_files
 * decides which files count, and socket_transport_config turns that list into text. The text goes
 * to a part file that is then renamed to the final name. The environment variable is set last, so
 * a failure in an earlier step leaves the environment as it was.
 */
#include "platform/audio/pulse/client_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "lib/core/fd_io.h"

namespace vokt::platform::pulse {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInclude = ".include ";

// The error_code overload keeps a missing or unreachable path from throwing; it simply counts as
// no file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The plain comparison comes first because equivalent reports an error, and so false, when the
// files do not exist yet.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return a == b || fs::equivalent(a, b, ec);
}

// The includes of a configuration we wrote before: a program started from ours inherits the
// variable that names it, and its first lines name the user's files.
std::vector<fs::path> includes_of(const fs::path& own) {
  std::vector<fs::path> out;
  std::ifstream in(own);
  for (std::string line; std::getline(in, line);) {
    // The line ".include /etc/pulse/client.conf" yields "/etc/pulse/client.conf"; the heading and
    // the enable-shm line lack the prefix and are skipped. Drop-ins have lines of their own here,
    // so they are not searched for again.
    if (line.starts_with(kInclude)) out.emplace_back(line.substr(kInclude.size()));
  }
  return out;
}

// What libpulse's own lookup opens, without the variable.
std::optional<fs::path> base_file(const ClientConfigLookup& lookup) {
  std::vector<fs::path> candidates;
  // When this variable is set the home folders are not tried at all; the global file remains the
  // one fallback.
  if (auto dir = lookup.env("PULSE_CONFIG_PATH")) {
    candidates.push_back(fs::path(*dir) / "client.conf");
  } else if (lookup.home) {
    candidates.push_back(*lookup.home / ".pulse" / "client.conf");
    const auto xdg = lookup.env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and ~/.config takes its place.
    const bool xdg_usable = xdg && fs::path(*xdg).is_absolute();
    candidates.push_back((xdg_usable ? fs::path(*xdg) : *lookup.home / ".config") / "pulse" / "client.conf");
  }
  candidates.push_back(lookup.global);
  for (const auto& candidate : candidates) {
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// libpulse reads "<file>.d/*.conf" after the file, in name order.
// A file that is missing is left out, as libpulse would skip it.
void add_with_drop_ins(const fs::path& file, std::vector<fs::path>& out) {
  if (!is_file(file)) return;
  out.push_back(file);
  std::vector<fs::path> drop_ins;
  std::error_code ec;
  // For "client.conf" this lists "client.conf.d". A missing folder sets ec and the loop ends
  // before its first pass. Directory order is unspecified, hence the sort below.
  for (fs::directory_iterator it(fs::path(file.string() + ".d"), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".conf" && is_file(it->path())) drop_ins.push_back(it->path());
  }
  std::sort(drop_ins.begin(), drop_ins.end());
  out.insert(out.end(), drop_ins.begin(), drop_ins.end());
}

ClientConfigLookup process_lookup() {
  ClientConfigLookup lookup;
  lookup.env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An empty variable counts as unset.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  if (auto home = lookup.env("HOME")) lookup.home = fs::path(*home);
  return lookup;
}

}  // namespace

std::vector<fs::path> user_client_config_files(const ClientConfigLookup& lookup, const fs::path& own) {
  std::vector<fs::path> out;
  // A foreign file named here decides alone: if it is missing the result is empty, with no fall
  // back to the usual places. If the variable names our own file but that file is gone, the usual
  // lookup below applies.
  if (auto named = lookup.env(kClientConfigVariable)) {
    if (!same_file(*named, own)) {
      add_with_drop_ins(*named, out);
      return out;
    }
    if (is_file(own)) return includes_of(own);
  }
  if (auto base = base_file(lookup)) add_with_drop_ins(*base, out);
  return out;
}

std::string socket_transport_config(const std::vector<fs::path>& includes) {
  std::string text = "# Written by Vokt: the user's PulseAudio client settings, then audio over the socket.\n";
  for (const auto& file : includes) {
    const std::string name = file.string();
    if (name.find_first_of("\r\n") != std::string::npos) continue;
    text += fmt::format("{}{}\n", kInclude, name);
  }
  // Stands after the includes so that it overrides an enable-shm set in one of them.
  text += "enable-shm = no\n";
  return text;
}

Status use_socket_transport(const fs::path& folder) {
  const fs::path own = folder / kClientConfigName;
  // Our previous file may be the source of the include list, so it has to be read before the
  // rename below replaces it.
  const std::string text = socket_transport_config(user_client_config_files(process_lookup(), own));
  // The process id keeps two programs that start at once from writing the same part file.
  const fs::path part = folder / fmt::format("{}.{}.part", kClientConfigName, ::getpid());
  // The folder may be a shared one ($TMPDIR): the file is our own new one, never one that is there.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(part.c_str(), kFlags, 0600);
  // A leftover under the same process id is removed and the open tried once more, still with
  // O_EXCL.
  if (fd < 0 && errno == EEXIST && ::unlink(part.c_str()) == 0) fd = ::open(part.c_str(), kFlags, 0600);
  if (fd < 0) return Error{fmt::format("kan inte skriva {}: {}", part.string(), errno_text(errno))};
  Status written = write_all(fd, text.data(), text.size());
  // A close error is reported only when writing went well, so the first error is the one kept.
  if (::close(fd) != 0 && written.ok()) written = Error{errno_text(errno)};
  // The rename swaps the file in one step: a reader finds the old content or the complete new one.
  if (written.ok() && ::rename(part.c_str(), own.c_str()) != 0) written = Error{errno_text(errno)};
  if (!written) {
    ::unlink(part.c_str());
    return Error{fmt::format("kan inte skriva {}: {}", own.string(), written.error())};
  }
  if (::setenv(kClientConfigVariable, own.c_str(), 1) != 0) return Error{errno_text(errno)};
  return ok_status();
}

}  // namespace vokt::platform::pulse
