#pragma once
// The contract between the shell's command bridge and the command table.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/app_handle.h"

namespace vokt {

struct CommandReply {
  enum class Kind { Value, Bytes, Error };
  Kind kind = Kind::Value;
  std::string text;                 // JSON text of the value, or the plain error text
  std::vector<std::uint8_t> bytes;  // for Kind::Bytes: crosses the bridge as binary

  static CommandReply value(std::string json) { return {Kind::Value, std::move(json), {}}; }
  static CommandReply null() { return value("null"); }
  static CommandReply error(std::string text) { return {Kind::Error, std::move(text), {}}; }
  static CommandReply binary(std::vector<std::uint8_t> data) { return {Kind::Bytes, {}, std::move(data)}; }
};

// Answers one call exactly once, from any thread; the shell hands the answer to the page
// on the main thread.
using ReplyFn = std::function<void(CommandReply)>;

// Called by the shell on the main thread for every command call of the page.
using CommandHandler =
    std::function<void(AppHandle& app, std::string_view command, std::string_view args_json, ReplyFn reply)>;

}  // namespace vokt
