/*
 * Decides whether a manifest offers something newer than the running version and, if so, picks out
 * the release for one platform. Version text is parsed into three numbers and a list of
 * pre-release identifiers, which are compared from the heaviest part to the lightest. The
 * manifest's version is judged before its platforms are looked at, so a manifest with nothing
 * newer gives an empty result even when its platform entries are missing or broken.
 */
#include "platform/shell/plugins/update_manifest.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vokt::shell::plugins {

namespace {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

// Keeps empty parts, so that the caller can refuse them: "1..2" gives "1", "" and "2", and an
// empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(by, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool is_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A leading zero is refused ("0" passes, "01" does not), and so is a value too large for 64 bits,
// which from_chars reports through ec.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!is_number(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // The build part goes first because it may hold a dash of its own: "1.2.3+a-b" has no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (std::string_view id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool an = is_number(a), bn = is_number(b);
  if (an && bn) {
    // The digits are compared as text, so a long identifier cannot overflow. Length decides first,
    // which puts "9" before "10".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
  return a == b ? 0 : (a < b ? -1 : 1);
}

// A missing key and a value that is not a string both become empty text; the caller decides which
// fields it cannot do without.
std::string text_field(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<int> compare_versions(std::string_view a_text, std::string_view b_text) {
  const auto a = parse_version(a_text), b = parse_version(b_text);
  if (!a || !b) return std::nullopt;
  for (auto [x, y] : {std::pair{a->major, b->major}, {a->minor, b->minor}, {a->patch, b->patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a->pre.empty() || b->pre.empty()) {
    if (a->pre.empty() == b->pre.empty()) return 0;
    return a->pre.empty() ? 1 : -1;  // a release is newer than its pre-releases
  }
  for (std::size_t i = 0; i < a->pre.size() && i < b->pre.size(); ++i) {
    if (int c = compare_identifiers(a->pre[i], b->pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list is the newer: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  if (a->pre.size() == b->pre.size()) return 0;
  return a->pre.size() < b->pre.size() ? -1 : 1;
}

Result<std::optional<UpdateRelease>> parse_update_manifest(std::string_view json_text, std::string_view current_version,
                                                           std::string_view platform) {
  const Error malformed{"Uppdateringsservern svarade med ett ogiltigt manifest"};
  // With exceptions off, bad JSON gives a discarded value, which the object test below turns away.
  const nlohmann::json manifest = nlohmann::json::parse(json_text, nullptr, false);
  if (!manifest.is_object()) return malformed;
  std::string version = text_field(manifest, "version");
  if (version.starts_with('v')) version.erase(0, 1);
  const auto order = compare_versions(version, current_version);
  // There is no order either when current_version itself cannot be parsed; that too is answered as
  // a malformed manifest.
  if (!order) return malformed;
  if (*order <= 0) return std::optional<UpdateRelease>{};

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return malformed;
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return Error{fmt::format("Uppdateringen {} finns inte för {}", version, platform)};
  UpdateRelease release{version, text_field(manifest, "notes"), text_field(manifest, "pub_date"),
                        text_field(*entry, "url"), text_field(*entry, "signature")};
  // Notes and date may be empty, but without an address or a signature the release cannot be
  // fetched or verified.
  if (release.url.empty() || release.signature.empty()) return malformed;
  return std::optional<UpdateRelease>(std::move(release));
}

}  // namespace vokt::shell::plugins
