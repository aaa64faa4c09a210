#pragma once
// The command table: every command call of the page is routed here.

#include <string_view>

#include "lib/core/command_bridge.h"

namespace vokt {

// Matches the command, takes its arguments and shared states, runs the body on the main
// thread or as a task, and answers through `reply` exactly once.
void invoke_handler(AppHandle& app, std::string_view command, std::string_view args_json, ReplyFn reply);

}  // namespace vokt
