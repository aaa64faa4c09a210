#pragma once
// Command tests call a command through the table on the shared fake application and wait for its
// answer; the reply takes its place in the application's timeline.

#include <string>
#include <string_view>

#include "app/commands/invoke_handler.h"
#include "support/fake_app.h"

namespace vokt::testing {

// Calls the command and waits for its answer (also from a task).
inline CommandReply call_command(FakeApp& app, std::string_view command, std::string_view args_json = "{}") {
  CommandReply answer;
  bool answered = false;
  invoke_handler(app, command, args_json, [&](CommandReply r) {
    app.note("reply " + std::string(command));
    answer = std::move(r);
    answered = true;
  });
  app.join_tasks();
  if (!answered) app.note("unanswered " + std::string(command));
  return answer;
}

}  // namespace vokt::testing
