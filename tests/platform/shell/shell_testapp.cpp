// The shell as the program builds it, with a small test command handler instead of the command
// table. VOKT_TESTAPP_SCRIPT names a file whose script runs in the page (as a plug-in's page
// script); VOKT_TESTAPP_REPORT names the file the "report" command appends to.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "config/asset_table.h"
#include "lib/logging/log_line.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell.h"

using namespace vokt;
using nlohmann::json;

namespace {

void report(const std::string& line) {
  const char* path = std::getenv("VOKT_TESTAPP_REPORT");
  if (!path) return;
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

void handle(AppHandle& app, std::string_view command, std::string_view args_json, ReplyFn reply) {
  const json args = json::parse(args_json, nullptr, false);
  if (command == "greet") {
    reply(CommandReply::value(json("Hej, " + args.value("name", std::string()) + "!").dump()));
  } else if (command == "fail") {
    reply(CommandReply::error("Något gick fel: " + args.value("detail", std::string())));
  } else if (command == "bytes") {
    reply(CommandReply::binary({0, 1, 2, 127, 128, 255}));
  } else if (command == "async_echo") {
    app.spawn_blocking([reply, args] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reply(CommandReply::value(args.dump()));
    });
  } else if (command == "emit") {
    app.spawn_blocking([&app, reply, args] {
      app.emit(args.value("event", std::string("test-event")), args.value("payload", json()).dump());
      reply(CommandReply::null());
    });
  } else if (command == "emit_now") {
    // From the main thread, as a synchronous command does before it answers.
    app.emit(args.value("event", std::string("test-event")), args.value("payload", json()).dump());
    reply(CommandReply::null());
  } else if (command == "emit_ordered") {
    // Another thread emits "first" and "second" while the main thread is busy; then the main
    // thread emits "third". The page must see them in that order.
    std::thread other([&app] {
      app.emit("ordered", "\"first\"");
      app.emit("ordered", "\"second\"");
    });
    other.join();
    app.emit("ordered", "\"third\"");
    reply(CommandReply::null());
  } else if (command == "drop") {
    // never answered
  } else if (command == "report") {
    report(args.dump());
    reply(CommandReply::null());
  } else {
    reply(CommandReply::error("Command " + std::string(command) + " not found"));
  }
}

// A table with one start page, compressed as the build compresses the interface.
const config::AssetTable& blank_page() {
  static const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
  static const std::vector<std::uint8_t> stored = [] {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(page.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                          reinterpret_cast<const std::uint8_t*>(page.data()), &size, out.data());
    out.resize(size);
    return out;
  }();
  static const config::EmbeddedFile files[] = {{"/index.html", "text/html", stored.data(), stored.size(), page.size()}};
  static const config::AssetTable table(files);
  return table;
}

shell::Plugin test_plugin() {
  shell::Plugin plugin{"test", {}, {}, {}};
  if (const char* path = std::getenv("VOKT_TESTAPP_SCRIPT")) {
    std::ifstream in(path);
    plugin.page_script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  plugin.commands = [](shell::Shell& app, std::string_view command, std::string_view args_json, ReplyFn& reply) {
    if (command == "exit") {
      app.request_exit(7);
      reply(CommandReply::null());
      return true;
    }
    if (command == "close") {
      reply(CommandReply::null());
      app.post_to_main([&app] { app.windows().front()->close(); });
      return true;
    }
    if (command == "ping") {
      reply(CommandReply::value("\"pong\""));
      return true;
    }
    if (command == "body") {
      // What came beside the arguments: its length, its bytes' sum and its first bytes.
      const std::vector<std::uint8_t> body = app.take_call_body();
      std::uint64_t sum = 0;
      for (const std::uint8_t byte : body) sum += byte;
      const std::vector<std::uint8_t> head(body.begin(), body.begin() + std::min<std::size_t>(body.size(), 4));
      reply(CommandReply::value(
          json{{"args", json::parse(args_json, nullptr, false)}, {"length", body.size()}, {"sum", sum}, {"head", head}}
              .dump()));
      return true;
    }
    return false;
  };
  return plugin;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  shell::Builder builder;
  builder
      .plugin(shell::plugins::single_instance([](shell::Shell& app, std::vector<std::string>, std::string) {
        report("second-instance " + std::to_string(app.windows().size()));
      }))
      .plugin(shell::plugins::opener())
      .plugin(test_plugin())
      .setup([](shell::Shell& app) -> Status {
        auto dir = app.app_data_dir();
        report(dir ? "setup " + dir.value().string() : "setup-error " + dir.error());
        return ok_status();
      })
      .invoke_handler(&handle)
      .on_page_load([](shell::Shell&) { report("page-loaded"); });
  // The test plug-in's commands are granted like the program's own plug-ins.
  static constexpr std::string_view kTestCommands[] = {"plugin:test|exit", "plugin:test|close", "plugin:test|ping",
                                                       "plugin:test|body"};
  static const config::PermissionTable permissions = config::PermissionTable::builtin().with_grants(kTestCommands);
  config::AppContext context = config::generate_app_context();
  context.permissions = &permissions;
  if (std::getenv("VOKT_TESTAPP_BLANK_PAGE")) context.assets = &blank_page();
  auto app = builder.build(std::move(context), argv[0]);
  if (!app) {
    report("build-error " + app.error());
    return 101;
  }
  int code = app.value()->run([](shell::Shell&, const shell::RunEvent& event) {
    report(event.kind == shell::RunEvent::Kind::Exit ? "exit"
                                                     : "exit-requested " + std::to_string(event.code.value_or(-1)));
  });
  return code;
}
