// "opener" and "shell": addresses and files handed to the desktop.

#include <glib.h>

#include <filesystem>

#include <fmt/format.h>

#include "lib/core/nul_in_path.h"
#include "lib/core/utf8.h"
#include "platform/shell/plugins.h"
#include "platform/shell/plugins/desktop_open.h"
#include "platform/shell/plugins/plugin_args.h"

namespace vokt::shell::plugins {

namespace {

// The callback holds its own copy of `reply`, because the reference may be gone by the time the
// desktop answers. Success becomes a null reply.
DoneFn answer_with(ReplyFn& reply) {
  return [reply](Status status) { reply(status ? CommandReply::null() : CommandReply::error(status.error())); };
}

// Choosing the program would let the page start any program on the computer.
bool names_a_program(const PluginArgs& args, ReplyFn& reply) {
  // True means the call has been refused and answered, so the caller must stop without replying
  // again. An absent or null "with" is accepted.
  if (args.value("with").is_null()) return false;
  reply(CommandReply::error("Åtkomst nekad: ett annat program kan inte väljas"));
  return true;
}

void open_address(const PluginArgs& args, std::string_view key, ReplyFn& reply) {
  auto url = args.text(key);
  if (!url) return reply(CommandReply::error(url.error()));
  if (names_a_program(args, reply)) return;
  // Comes before the check below, whose error quotes the address, so control characters are not
  // carried into that text.
  if (has_control_character(url.value()))
    return reply(CommandReply::error("Åtkomst nekad: adressen innehåller styrtecken"));
  const auto address = outside_address(url.value());
  if (!address)
    return reply(CommandReply::error(
        fmt::format("Åtkomst nekad: {} är ingen http-, https-, mailto- eller tel-adress", url.value())));
  // What outside_address gave back is opened, not the text the page sent.
  open_with_system(*address, answer_with(reply));
}

Result<std::filesystem::path> existing_path(const std::string& text) {
  // A NUL would end the path early in the C calls, so a different file could be opened from the
  // one named.
  if (has_nul_byte(text)) return Error{std::string(kNulInPathText)};
  const std::filesystem::path path(text);
  std::error_code ec;
  // A relative path would depend on the process's working directory. With `ec` the lookup doesn't
  // throw; a failed one counts as missing.
  if (!path.is_absolute() || !std::filesystem::exists(path, ec))
    return Error{fmt::format("Sökvägen finns inte: {}", text)};
  return path;
}

}  // namespace

Plugin opener() {
  Plugin plugin{"opener", {}, {}, {}};
  // True tells the caller the command was taken and `reply` is or will be answered; false means
  // the name is unknown and nothing was sent.
  plugin.commands = [](Shell&, std::string_view command, std::string_view args_json, ReplyFn& reply) {
    const PluginArgs args("opener", command, args_json);
    if (command == "open_url") {
      open_address(args, "url", reply);
    } else if (command == "open_path") {
      auto text = args.text("path");
      if (!text) return reply(CommandReply::error(text.error())), true;
      if (names_a_program(args, reply)) return true;
      auto path = existing_path(text.value());
      if (!path) return reply(CommandReply::error(path.error())), true;
      gchar* uri = g_filename_to_uri(path.value().c_str(), nullptr, nullptr);
      open_with_system(uri ? uri : "", answer_with(reply));
      g_free(uri);
    } else if (command == "reveal_item_in_dir") {
      auto paths = args.texts("paths");
      if (!paths) return reply(CommandReply::error(paths.error())), true;
      // All paths are checked before the file manager is asked, so one bad path refuses the whole
      // call.
      for (const std::string& text : paths.value()) {
        if (auto path = existing_path(text); !path) return reply(CommandReply::error(path.error())), true;
      }
      reveal_in_file_manager(paths.value(), answer_with(reply));
    } else {
      return false;
    }
    return true;
  };
  return plugin;
}

Plugin shell_open() {
  Plugin plugin{"shell", {}, {}, {}};
  plugin.commands = [](Shell&, std::string_view command, std::string_view args_json, ReplyFn& reply) {
    if (command != "open") return false;
    // The key is "path", yet the value goes through the same address checks as open_url.
    open_address(PluginArgs("shell", command, args_json), "path", reply);
    return true;
  };
  return plugin;
}

}  // namespace vokt::shell::plugins
