// The program as it starts (the assembled shell, the real command table and the built-in
// context) plus one test plug-in. VOKT_E2E_SCRIPT names a file whose script runs in the page;
// "plugin:test|report" appends its arguments, one JSON text a line, to VOKT_E2E_REPORT;
// "plugin:test|grant_write" {path} makes a path writable for the page as a save dialog would.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/commands/invoke_handler.h"
#include "lib/logging/file_logging.h"
#include "platform/shell/plugins/write_grants.h"
#include "platform/shell/shell.h"

using namespace vokt;

namespace {

shell::Plugin test_plugin() {
  shell::Plugin plugin{"test", {}, {}, {}};
  if (const char* path = std::getenv("VOKT_E2E_SCRIPT")) {
    std::ifstream in(path);
    plugin.page_script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  plugin.commands = [](shell::Shell& app, std::string_view command, std::string_view args, ReplyFn& reply) {
    if (command == "grant_write") {
      const auto parsed = nlohmann::json::parse(args, nullptr, false);
      const std::string path = parsed.is_object() ? parsed.value("path", std::string()) : std::string();
      shell::plugins::WriteGrants::shared().grant(path, app.page_generation());
      reply(CommandReply::null());
      return true;
    }
    if (command != "report") return false;
    if (const char* path = std::getenv("VOKT_E2E_REPORT")) std::ofstream(path, std::ios::app) << args << "\n";
    reply(CommandReply::null());
    return true;
  };
  return plugin;
}

}  // namespace

int main(int, char** argv) {
  shell::Builder builder = assemble_shell(&invoke_handler);
  builder.plugin(test_plugin());
  config::AppContext context = build_context_on_large_stack();
  static constexpr std::string_view kTestCommands[] = {"plugin:test|report", "plugin:test|grant_write"};
  static const config::PermissionTable permissions = context.permissions->with_grants(kTestCommands);
  context.permissions = &permissions;
  auto app = builder.build(std::move(context), argv[0]);
  if (!app) fatal_exit("error while running application: " + app.error());
  const int code = app.value()->run(&handle_run_event);
  (void)wait_for_log_drain(std::chrono::milliseconds(500));
  return code;
}
