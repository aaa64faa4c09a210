/*
 * Decides whether an address may load, may load in a frame only, or is refused. The constructor
 * takes the frame-src sources out of the policy text once; each navigation is then tested against
 * the program's own origin, the inline frame document and those sources, in this order. A source
 * is compared with the address part by part: scheme, host, port and path.
 */
#include "platform/shell/navigation_policy.h"

#include <glib.h>

#include <optional>

namespace vokt::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// The words are views into `text` and must not outlive it; runs of blanks give no empty words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n\f\r", at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n\f\r", start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

struct Address {
  std::string scheme;
  std::string host;
  int port = -1;
  std::string path;
};

// An http(s) address with a host, as its parts (scheme and host in lower case); nothing for
// any other text.
std::optional<Address> http_address(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  Address address;
  address.scheme = lower(g_uri_get_scheme(parsed));
  const char* host = g_uri_get_host(parsed);
  address.host = host ? lower(host) : std::string();
  address.port = g_uri_get_port(parsed);
  address.path = g_uri_get_path(parsed);
  // The getters return strings the GUri owns, so it is released only after they were copied.
  g_uri_unref(parsed);
  if ((address.scheme != "http" && address.scheme != "https") || address.host.empty()) return std::nullopt;
  if (address.port < 0) address.port = default_port(address.scheme);
  if (address.path.empty()) address.path = "/";
  return address;
}

bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.")) {
    // The dot stays in the suffix, so "*.example.com" takes "a.example.com" but neither
    // "example.com" nor "badexample.com".
    const std::string_view domain = pattern.substr(1);  // ".example.com"
    return host.size() > domain.size() && host.ends_with(domain);
  }
  return pattern == host;
}

}  // namespace

bool is_own_origin(std::string_view uri) {
  // The slash after the origin matters: a bare prefix test would also accept a longer host name
  // that begins with the same text.
  return uri == kOwnOrigin || (uri.starts_with(kOwnOrigin) && uri.substr(kOwnOrigin.size()).starts_with("/"));
}

bool source_matches(std::string_view source, std::string_view uri) {
  // An address that is not http(s) matches no source, whatever the source says.
  const auto address = http_address(uri);
  if (!address) return false;
  const std::string text = lower(source);
  const auto separator = text.find("://");
  if (separator == std::string::npos) {
    // A scheme source, "https:"; "http:" lets its secure form through as well.
    if (!text.ends_with(":")) return false;
    const std::string scheme = text.substr(0, text.size() - 1);
    return scheme == address->scheme || (scheme == "http" && address->scheme == "https");
  }
  const std::string scheme = text.substr(0, separator);
  const bool upgraded = scheme == "http" && address->scheme == "https";
  if (scheme != address->scheme && !upgraded) return false;
  std::string_view rest = std::string_view(text).substr(separator + 3);
  const auto path_at = rest.find('/');
  const std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  std::string_view authority = rest.substr(0, path_at);
  std::string_view port;
  // A bracketed IPv6 host without a port ends in "]", and its last colon separates no port.
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && !authority.ends_with("]")) {
    port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  if (authority.empty() || !host_matches(authority, address->host)) return false;
  if (port.empty()) {
    if (address->port != default_port(scheme) && !(upgraded && address->port == default_port("https"))) return false;
  } else if (port != "*") {
    // Digits only and at most five of them, so std::stoi can neither throw nor overflow.
    if (port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5) return false;
    const int wanted = std::stoi(std::string(port));
    if (address->port != wanted && !(upgraded && wanted == 80 && address->port == 443)) return false;
  }
  // "/embed/" covers everything below it, while "/embed" takes that path alone; a query is not
  // part of the compared path.
  if (path.empty()) return true;
  // The address's path is compared as sent (percent-encoded); so is the source's.
  if (path.ends_with("/")) return address->path.starts_with(path);
  return address->path == path;
}

NavigationPolicy::NavigationPolicy(std::string_view content_security_policy) {
  std::size_t at = 0;
  // The end of the text counts as a separator too, so `at` passes the size after the last
  // directive and the loop ends; an empty policy makes one round without words.
  while (at <= content_security_policy.size()) {
    std::size_t end = content_security_policy.find(';', at);
    if (end == std::string_view::npos) end = content_security_policy.size();
    const auto parts = words(content_security_policy.substr(at, end - at));
    // The first directive of a name is the one in force. Without one no frame shows anything
    // foreign (stricter than the engine, which would fall back to other directives).
    if (!parts.empty() && lower(parts.front()) == "frame-src") {
      // Word 0 is the directive's name. Keywords such as 'none' or 'self' are kept as well but
      // match nothing later, having neither "://" nor a final colon.
      for (std::size_t i = 1; i < parts.size(); ++i) frame_sources_.emplace_back(parts[i]);
      break;
    }
    at = end + 1;
  }
}

NavigationPolicy::Verdict NavigationPolicy::navigation(std::string_view uri) const {
  if (is_own_origin(uri)) return Verdict::Load;
  // A frame's document given inline; the main page never goes there.
  if (uri == "about:srcdoc") return Verdict::Load;
  // A listed source never opens the main page to an address; it yields FrameOnly at most.
  for (const std::string& source : frame_sources_) {
    if (source_matches(source, uri)) return Verdict::FrameOnly;
  }
  return Verdict::Refuse;
}

}  // namespace vokt::shell
