/*
 * Parses absolute URLs by the WHATWG rules for special schemes and writes them back in normalised
 * form. parse_whatwg_url cleans the input and cuts it from left to right into scheme, userinfo,
 * host, port, path, query and fragment, percent-encoding the text parts as it stores them. Hosts
 * go through parse_host, which settles on a bracketed IPv6 address, a dotted IPv4 address or an
 * ASCII domain. href() then only joins the stored parts, so different spellings of one address
 * come out alike. Malformed input yields an empty optional.
 */
#include "cloud_upload/whatwg_url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vokt::cloud_upload {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The character must already have passed is_hex; anything else gives a meaningless number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// Besides broken sequences this rejects overlong forms, surrogates and values above 0x10FFFF. E0
// 80 80, for instance, has a valid shape but decodes to 0, below the 0x800 minimum for three
// bytes, and ED A0 80 decodes to the surrogate 0xD800.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(len) > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// Percent-encode sets, decided per byte; every byte above 0x7E (all of UTF-8's multi-byte
// sequences) is in each of them.
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// "%" is in none of the sets, so escapes already present in the input pass through unchanged and
// are not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto in = [c](const char* chars) { return c != 0 && std::strchr(chars, c) != nullptr; };
  switch (set) {
    case EncodeSet::Fragment: return in(" \"<>`");
    case EncodeSet::SpecialQuery: return in(" \"#<>'");
    case EncodeSet::Path:
      // Without "^", as Node's URL (and the standard before 2024) has it.
      return in(" \"#<>?`{}");
    case EncodeSet::Userinfo: return in(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

void percent_encode_append(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A "%" without two hex digits after it is kept literally. Decoding is a single pass, so
    // "%2541" becomes "%41" and not "A".
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// --- IPv6 ---------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Answers -1 past the end, which keeps the end of the text distinct from a NUL byte within it
  // and lets the parser look ahead without bounds checks.
  auto c = [&](std::size_t at) -> int { return at < in.size() ? static_cast<unsigned char>(in[at]) : -1; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      // A second "::" would make the number of omitted zeros ambiguous.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && c(p) != -1 && is_hex(static_cast<char>(c(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c(p))));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a trailing dotted IPv4 address, so the parser steps
      // back and reads them again as decimal. The address fills two pieces, so at most six may
      // come before it.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (c(p) == -1 || !is_digit(static_cast<char>(c(p)))) return std::nullopt;
        while (c(p) != -1 && is_digit(static_cast<char>(c(p)))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single trailing colon announces a piece that never comes.
      if (c(p) == -1) return std::nullopt;
    } else if (c(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, last one first, swapping zeros into the gap. For
    // "1::2" the 2 sits at index 2 with compress 2 and piece 3, so one swap takes it to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
  int compress = -1;
  // Starting at 1 with a strict comparison means that a lone zero piece is never shortened and
  // that the first of equally long runs wins.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    std::uint16_t v = a[static_cast<std::size_t>(i)];
    if (ignore0 && v == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // In the middle of an address the previous piece has already written its own colon, so one
      // more completes the "::"; at the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[5];
    int n = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 15;
      // Leading zeros are dropped, but the last digit is always written so that a zero piece
      // prints as "0".
      if (d != 0 || started || shift == 0) {
        buf[n++] = kHex[d];
        started = true;
      }
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- IPv4 ---------------------------------------------------------------------------------

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Saturates well above 2^32 so that oversized numbers stay oversized.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : in) {
    unsigned d;
    if (radix == 16) {
      if (!is_hex(ch)) return std::nullopt;
      d = static_cast<unsigned>(hex_value(ch));
    } else {
      if (!is_digit(ch) || static_cast<unsigned>(ch - '0') >= radix) return std::nullopt;
      d = static_cast<unsigned>(ch - '0');
    }
    // Clamping on each step also keeps the next multiplication well within 64 bits, however many
    // digits follow.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// --- Domains ------------------------------------------------------------------------------

const UIDNA* uts46() {
  // Opened once on first use and kept for the life of the process. A failed open is remembered as
  // null, and domains that need ICU are then rejected.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* created = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_FAILURE(status) ? nullptr : created;
  }();
  return idna;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    // Plain ASCII names need just lowercasing and skip ICU. Labels starting with "xn--" are the
    // exception, because their punycode has to be decoded and validated.
    bool punycode_label = false;
    for (auto label : split_dots(domain)) {
      if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-') {
        punycode_label = true;
      }
    }
    if (!punycode_label) {
      std::string out = domain;
      std::transform(out.begin(), out.end(), out.begin(), lower);
      return out;
    }
  }
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU reports the length it needs, so a second call with exactly that size
    // suffices. Status and info are reset because ICU does nothing when entered with a failed
    // status.
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // CheckHyphens and VerifyDnsLength are off for URLs.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

bool forbidden_domain_char(unsigned char c) {
  // NUL is caught here, before strchr, which would otherwise match it against the string's
  // terminator.
  if (c <= 0x20 || c == 0x7F || c == '%') return true;
  return std::strchr("#/:<>?@[\\]^|", c) != nullptr;
}

std::optional<std::string> parse_host(std::string_view in) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return std::nullopt;
    return serialise_ipv6(*v6);
  }
  std::string domain = percent_decode(in);
  // The whole URL was checked before, but escapes can decode to arbitrary bytes: "%FF" is valid
  // text and yields an invalid one.
  if (!valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char ch : *ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count as dots, in either case, so "%2E." steps up a directory just as ".." does.
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), lower);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

std::string WhatwgUrl::href(bool with_fragment) const {
  std::string out = scheme + ":";
  out += "//";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  // A path holding one empty segment prints as "/", and a final empty segment gives the trailing
  // slash: "a" and "" print as "/a/".
  for (const auto& segment : path) out += "/" + segment;
  // Tests presence, not content, so a URL that ended in a bare "?" keeps it.
  if (query) out += "?" + *query;
  if (with_fragment && fragment) out += "#" + *fragment;
  return out;
}

std::optional<WhatwgUrl> parse_whatwg_url(std::string_view raw) {
  if (!valid_utf8(raw)) return std::nullopt;
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::size_t b = 0;
  std::size_t e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  input.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    // Removed anywhere in the text, even inside the scheme or host, so all later steps work on the
    // cleaned copy and not on raw.
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input.push_back(raw[i]);
  }

  WhatwgUrl url;
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t p = 0;
  while (p < input.size() &&
         (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' || input[p] == '-' || input[p] == '.')) {
    url.scheme.push_back(lower(input[p]));
    ++p;
  }
  if (p >= input.size() || input[p] != ':') return std::nullopt;
  ++p;
  // Other schemes, and file, are not taken apart: the result carries just the scheme and returns
  // before parsed is set.
  if (!is_special(url.scheme) || url.scheme == "file") return url;
  url.parsed = true;

  std::string_view rest(input);
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  // Special authority slashes, then any further slashes are ignored.
  while (p < rest.size() && slash(rest[p])) ++p;

  // Authority: everything up to the first "/", "\", "?" or "#"; the last "@" ends the userinfo.
  std::size_t auth_end = p;
  while (auth_end < rest.size() && !slash(rest[auth_end]) && rest[auth_end] != '?' && rest[auth_end] != '#') {
    ++auth_end;
  }
  std::string_view authority = rest.substr(p, auth_end - p);
  std::size_t at = authority.rfind('@');
  if (at != npos) {
    if (at + 1 == authority.size()) return std::nullopt;  // credentials without a host
    std::string_view creds = authority.substr(0, at);
    std::size_t colon = creds.find(':');
    // Every "@" but the last belongs to the userinfo, encoded.
    std::string_view user = creds.substr(0, colon);
    percent_encode_append(url.username, user, EncodeSet::Userinfo);
    if (colon != npos) percent_encode_append(url.password, creds.substr(colon + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
  }

  // Host and port: a ":" outside brackets starts the port.
  std::size_t host_end = npos;
  // Colons inside "[...]" belong to the IPv6 address, so in "[::1]:8080" the port starts at the
  // one after the bracket.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, host_end);
  if (host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = *host;
  if (host_end != npos) {
    std::string_view port_text = authority.substr(host_end + 1);
    if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return std::nullopt;
    // An empty port, as in "host:", is accepted and treated as absent.
    if (!port_text.empty()) {
      std::uint64_t port = 0;
      for (char ch : port_text) {
        port = port * 10 + static_cast<unsigned>(ch - '0');
        // Tested after each digit so that a long run of digits cannot overflow. Leading zeros are
        // harmless: "00080" is 80.
        if (port > 65535) return std::nullopt;
      }
      if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
    }
  }

  // Path: a leading slash only opens the path; "." and ".." segments are resolved.
  p = auth_end;
  if (p < rest.size() && slash(rest[p])) ++p;
  std::string buffer;
  char stop = '\0';
  for (;;) {
    // The end is tracked separately from c because a NUL byte in the path would look the same.
    bool end = p >= rest.size();
    char c = end ? '\0' : rest[p];
    if (end || slash(c) || c == '?' || c == '#') {
      bool at_slash = !end && slash(c);
      // The dot tests see the encoded segment, which works because neither dots nor existing "%2e"
      // escapes are altered by the encoding. ".." at the root has nothing to remove and is
      // ignored.
      if (double_dot(buffer)) {
        if (!url.path.empty()) url.path.pop_back();
        // A dot segment that ends the path leaves an empty segment behind to keep the trailing
        // slash: "/a/b/.." becomes "/a/", whereas "/a/../b" becomes "/b".
        if (!at_slash) url.path.emplace_back();
      } else if (single_dot(buffer)) {
        if (!at_slash) url.path.emplace_back();
      } else {
        // Empty segments are kept, so "/a//b" retains its double slash, and a URL without a path
        // gets one empty segment and prints as "/".
        url.path.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
      ++p;
      if (c == '?' || c == '#') {
        stop = c;
        break;
      }
      continue;
    }
    // Encoding byte by byte is sound for multi-byte characters because all bytes above 0x7E are
    // escaped whatever their neighbours are.
    percent_encode_append(buffer, std::string_view(&c, 1), EncodeSet::Path);
    ++p;
  }
  if (stop == '?') {
    // The query runs to the first "#"; further question marks are part of it. Finding a "#" moves
    // p past it and hands over to the fragment step below.
    std::size_t hash = rest.find('#', p);
    std::string_view q = rest.substr(p, hash == npos ? npos : hash - p);
    url.query.emplace();
    percent_encode_append(*url.query, q, EncodeSet::SpecialQuery);
    if (hash != npos) {
      stop = '#';
      p = hash + 1;
    }
  }
  if (stop == '#') {
    // Created even when nothing follows the "#", so an empty fragment stays distinct from none.
    // Later "#" characters are kept as they are.
    url.fragment.emplace();
    percent_encode_append(*url.fragment, rest.substr(p), EncodeSet::Fragment);
  }
  return url;
}

}  // namespace vokt::cloud_upload
