/*
 * The constructor parses a call's JSON once, and the getters then look keys up through value and
 * check the type without converting: the string "5" is no integer. Failures come back as errors
 * that name the key and the full command, such as "plugin:opener|open_url".
 */
#include "platform/shell/plugins/plugin_args.h"

#include <fmt/format.h>

namespace vokt::shell::plugins {

namespace {
// Gives value something lasting to refer to when a key is absent.
const nlohmann::json kNull;
}

PluginArgs::PluginArgs(std::string_view plugin, std::string_view command, std::string_view args_json)
    : command_(fmt::format("plugin:{}|{}", plugin, command)), args_(nlohmann::json::parse(args_json, nullptr, false)) {
  // Parsing is told not to throw, so broken JSON arrives here as a discarded value. It is treated
  // like an empty object, as is an array or a number, and a required key is then reported missing.
  if (!args_.is_object()) args_ = nlohmann::json::object();
}

std::string PluginArgs::error(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// The reference may point into this object, so it must not be kept beyond it.
const nlohmann::json& PluginArgs::value(std::string_view key) const {
  const auto it = args_.find(std::string(key));
  return it == args_.end() ? kNull : *it;
}

Result<std::string> PluginArgs::text(std::string_view key) const {
  const auto& v = value(key);
  if (v.is_null()) return Error{error(key, fmt::format("command {} missing required key {}", command_, key))};
  if (!v.is_string()) return Error{error(key, fmt::format("invalid type: {}, expected a string", v.type_name()))};
  return v.get<std::string>();
}

Result<std::optional<std::string>> PluginArgs::optional_text(std::string_view key) const {
  const auto& v = value(key);
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return Error{error(key, fmt::format("invalid type: {}, expected a string", v.type_name()))};
  return std::optional<std::string>(v.get<std::string>());
}

Result<std::vector<std::string>> PluginArgs::texts(std::string_view key) const {
  const auto& v = value(key);
  if (v.is_null()) return Error{error(key, fmt::format("command {} missing required key {}", command_, key))};
  // A lone string counts as a list of one: "a" gives the same as ["a"].
  if (v.is_string()) return std::vector<std::string>{v.get<std::string>()};
  if (!v.is_array()) return Error{error(key, fmt::format("invalid type: {}, expected a sequence", v.type_name()))};
  std::vector<std::string> out;
  // One item of another type fails the whole list; an empty array is accepted and gives an empty
  // list.
  for (const auto& item : v) {
    if (!item.is_string())
      return Error{error(key, fmt::format("invalid type: {}, expected a string", item.type_name()))};
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::int64_t> PluginArgs::integer(std::string_view key) const {
  const auto& v = value(key);
  if (v.is_null()) return Error{error(key, fmt::format("command {} missing required key {}", command_, key))};
  // A number written with a fraction is refused, even 3.0.
  if (!v.is_number_integer())
    return Error{error(key, fmt::format("invalid type: {}, expected an integer", v.type_name()))};
  return v.get<std::int64_t>();
}

}  // namespace vokt::shell::plugins
