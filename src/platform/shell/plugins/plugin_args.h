#pragma once
// The arguments of one plug-in call, with the shell's argument-error texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

class PluginArgs {
 public:
  PluginArgs(std::string_view plugin, std::string_view command, std::string_view args_json);

  Result<std::string> text(std::string_view key) const;
  // Absent or null: nothing.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  // Absent or null: a null value.
  const nlohmann::json& value(std::string_view key) const;

  std::string error(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  nlohmann::json args_;
};

}  // namespace vokt::shell::plugins
