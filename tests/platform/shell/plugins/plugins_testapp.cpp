// The shell with the restart and update plug-ins, for tests that need the real window and a
// second process. VOKT_TESTAPP_SCRIPT names the page script, VOKT_TESTAPP_REPORT the file that
// "report" appends to, VOKT_TESTAPP_UPDATE_ENDPOINT and VOKT_TESTAPP_UPDATE_PUBKEY the update
// server and its key, VOKT_TESTAPP_RESTART_FLAG a file whose absence makes "restart_wanted"
// answer true (once).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell.h"

using namespace vokt;
using nlohmann::json;

namespace {

// An unset variable and an empty one look the same to callers, and getenv's null never reaches
// std::string.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void report(const std::string& line) {
  if (env("VOKT_TESTAPP_REPORT").empty()) return;
  // Opened for appending on each call, so lines from a restarted or second process join those
  // already there, and each line is flushed when the stream closes.
  std::ofstream out(env("VOKT_TESTAPP_REPORT"), std::ios::app);
  out << line << "\n";
}

void handle(AppHandle&, std::string_view command, std::string_view args_json, ReplyFn reply) {
  // Arguments are written as the raw JSON text that came in, without parsing.
  if (command == "report") {
    report(std::string(args_json));
    reply(CommandReply::null());
  } else if (command == "restart_wanted") {
    const std::filesystem::path flag = env("VOKT_TESTAPP_RESTART_FLAG");
    // No flag path means no restart. Otherwise the missing file gives true once: it is created
    // before the reply, so the restarted process finds it and is told false.
    const bool wanted = !flag.empty() && !std::filesystem::exists(flag);
    if (wanted) std::ofstream(flag) << "restarted\n";
    reply(CommandReply::value(wanted ? "true" : "false"));
  } else {
    reply(CommandReply::error("Command " + std::string(command) + " not found"));
  }
}

shell::Plugin page_script_plugin() {
  shell::Plugin plugin{"test", {}, {}, {}};
  // Without a script the plug-in is still registered, with an empty page script.
  if (!env("VOKT_TESTAPP_SCRIPT").empty()) {
    std::ifstream in(env("VOKT_TESTAPP_SCRIPT"));
    plugin.page_script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return plugin;
}

}  // namespace

int main(int, char** argv) {
  shell::Builder builder;
  // The single-instance callback ignores its arguments and leaves one "second-instance" line, by
  // which a test can see that another start was noticed.
  builder
      .plugin(shell::plugins::single_instance(
          [](shell::Shell&, std::vector<std::string>, std::string) { report("second-instance"); }))
      .plugin(shell::plugins::process())
      .plugin(shell::plugins::updater({env("VOKT_TESTAPP_UPDATE_ENDPOINT"), env("VOKT_TESTAPP_UPDATE_PUBKEY"), {}}))
      .plugin(page_script_plugin())
      .setup([argv](shell::Shell&) -> Status {
        json args = json::array();
        // Skips the program name and relies on argv ending with a null pointer.
        for (char** arg = argv + 1; *arg; ++arg) args.push_back(*arg);
        // The process id in this line and in the "exit" line lets a test tell the process before a
        // restart from the one after it.
        report("setup " + std::to_string(::getpid()) + " " + args.dump());
        return ok_status();
      })
      .invoke_handler(&handle);
  auto app = builder.build(config::generate_app_context(), argv[0]);
  // The reason for a failed build goes to the report file, where the tests look, and the exit code
  // 101 sets it apart from a normal end.
  if (!app) {
    report("build-error " + app.error());
    return 101;
  }
  const int code = app.value()->run([](shell::Shell&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Exit) report("exit " + std::to_string(::getpid()));
  });
  return code;
}
