#pragma once
// Takes the arguments of one command call out of its JSON argument object, with the
// shell's argument-error texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/core/app_handle.h"
#include "lib/core/result.h"

namespace vokt::commands {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The reason for a key that is not in the argument object.
std::string missing_key_reason(std::string_view command, std::string_view key);

// The text for a shared state that was never handed to the shell.
std::string missing_state_error(std::string_view command, std::string_view key);

// How a JSON value is named in a type error ("string \"a\"", "integer `-1`", ...).
std::string describe_json(const nlohmann::ordered_json& value);

class ArgReader {
 public:
  ArgReader(AppHandle& app, std::string_view command, std::string_view args_json);
  ArgReader(const ArgReader&) = delete;
  ArgReader& operator=(const ArgReader&) = delete;

  AppHandle& app() { return app_; }
  std::string_view command() const { return command_; }

  template <typename T>
  Result<std::shared_ptr<T>> state(std::string_view key) {
    auto found = app_.states().template get<T>();
    if (!found) return Error{missing_state_error(command_, key)};
    return found;
  }

  Result<std::string> text(std::string_view key);
  Result<std::optional<std::string>> optional_text(std::string_view key);
  Result<bool> boolean(std::string_view key);
  Result<std::int64_t> i64(std::string_view key);
  Result<std::uint64_t> u64(std::string_view key);
  Result<std::uint32_t> u32(std::string_view key);
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key);
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key);
  Result<float> f32(std::string_view key);
  Result<std::optional<double>> optional_f64(std::string_view key);
  // A JSON array of two-element arrays of strings.
  Result<std::vector<std::pair<std::string, std::string>>> text_pairs(std::string_view key);

  // The JSON value of an argument for a record reader: an argument error when a required key
  // is missing; a null pointer for an optional argument that is absent or null.
  Result<const nlohmann::ordered_json*> value(std::string_view key, bool optional);

  // Wraps a record reader's error text into the argument error.
  Error wrap(std::string_view key, std::string_view reason) const {
    return Error{argument_error(command_, key, reason)};
  }

 private:
  // The value under the key; null pointer when the key is absent.
  Result<const nlohmann::ordered_json*> lookup(std::string_view key);
  Result<const nlohmann::ordered_json*> required(std::string_view key);

  AppHandle& app_;
  std::string command_;
  bool valid_ = false;  // the arguments are one JSON object
  nlohmann::ordered_json args_;
};

}  // namespace vokt::commands
