#pragma once
// A parser for absolute URLs that follows the WHATWG URL standard (no base URL), complete
// for the special schemes other than "file" (http, https, ws, wss, ftp). For every other
// scheme only the scheme is read. Results are checked against Node's `URL` in the tests.
//
// Written here because Debian packages no WHATWG parser for C++, and curl's parser reads
// some addresses differently (backslashes, repeated "@", numeric hosts such as 127.1).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokt::cloud_upload {

struct WhatwgUrl {
  std::string scheme;  // lower case, without ":"
  // False for "file" and non-special schemes: then only `scheme` is filled in.
  bool parsed = false;
  std::string username;
  std::string password;
  std::string host;                   // serialised: domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The serialisation ("href") of a parsed URL.
  std::string href(bool with_fragment = true) const;
};

// None: not a valid absolute URL (including input that is not valid UTF-8).
std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input);

}  // namespace vokt::cloud_upload
