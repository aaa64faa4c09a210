/*
 * Answers the page's calls to the built-in command groups. The dispatcher checks the group against
 * a table, parses the arguments and hands the command to the function of its group, which acts on
 * the host or reads from it and returns one reply. Groups in the table without such a function are
 * answered with an error. The listener registry at the end only keeps event names under ids; it
 * delivers nothing itself.
 */
#include "platform/shell/core_commands.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vokt::shell {

namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 9> kCoreGroups{"app",       "event", "image",   "menu",  "path",
                                                      "resources", "tray",  "webview", "window"};

// The reply carries JSON text, so a string goes out with its quotes and a boolean as true or
// false.
CommandReply value(const json& v) { return CommandReply::value(v.dump()); }

CommandReply not_available(std::string_view group, std::string_view command) {
  return CommandReply::error(fmt::format("plugin:{}|{} finns inte på den här plattformen", group, command));
}

CommandReply bad_arguments(std::string_view group, std::string_view command, std::string_view why) {
  return CommandReply::error(fmt::format("plugin:{}|{}: ogiltiga argument ({})", group, command, why));
}

// Actions are tried first and answer null once the host call returns. For "close" that does not
// tell whether the window closed, as the page may be asked first.
CommandReply window_command(CoreHost& host, std::string_view command) {
  if (command == "start_dragging") {
    host.start_dragging();
    return CommandReply::null();
  }
  if (command == "minimize") {
    host.minimize();
    return CommandReply::null();
  }
  if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    host.toggle_maximize();
    return CommandReply::null();
  }
  if (command == "close") {
    host.request_close();
    return CommandReply::null();
  }
  if (command == "destroy") {
    host.destroy();
    return CommandReply::null();
  }
  // Decorations, title and the -able answers come from the configuration, not from the live
  // window; the host is asked for what changes while running.
  const config::WindowConfig& w = host.core_context().window;
  if (command == "is_decorated") return value(w.decorations);
  if (command == "is_maximized") return value(host.is_maximized());
  if (command == "is_minimized") return value(host.is_minimized());
  if (command == "is_focused") return value(host.is_focused());
  if (command == "is_visible") return value(host.is_visible());
  if (command == "is_fullscreen" || command == "is_always_on_top") return value(false);
  if (command == "is_resizable") return value(w.resizable);
  if (command == "is_maximizable") return value(w.maximizable);
  if (command == "is_minimizable") return value(w.minimizable);
  if (command == "is_closable") return value(w.closable);
  if (command == "is_enabled") return value(true);
  if (command == "title") return value(w.title);
  if (command == "scale_factor") return value(host.scale_factor());
  if (command == "inner_size" || command == "outer_size") {
    const double scale = host.scale_factor();
    // The host counts in logical pixels and the page gets physical ones, with the fraction cut
    // off: a width of 801 at scale 1.5 gives 1201. Inner and outer size are the same here.
    return value(
        json{{"width", static_cast<int>(host.width() * scale)}, {"height", static_cast<int>(host.height() * scale)}});
  }
  if (command == "get_all_windows") return value(json::array({w.label}));
  return not_available("window", command);
}

CommandReply event_command(CoreHost& host, std::string_view command, const json& args) {
  if (command == "listen") {
    // The contains() test has to come first: args is const, and operator[] on a const object must
    // not be used with a key that is absent.
    if (!args.contains("event") || !args["event"].is_string()) return bad_arguments("event", command, "event saknas");
    return value(host.listeners().listen(args["event"].get<std::string>()));
  }
  if (command == "unlisten") {
    if (!args.contains("id") || !args["id"].is_number_integer()) return bad_arguments("event", command, "id saknas");
    // An id that is not registered is ignored and still answered with null.
    host.listeners().unlisten(args["id"].get<int>());
    return CommandReply::null();
  }
  if (command == "emit" || command == "emit_to") {
    if (!args.contains("event") || !args["event"].is_string()) return bad_arguments("event", command, "event saknas");
    if (command == "emit_to") {
      // The application has one window and one web view: "main" is the only target there is.
      const json target = args.value("target", json("main"));
      // The target may be a plain string or an object with a "label" string; another shape gives
      // the empty string, which is then compared like any label.
      const std::string label = target.is_string() ? target.get<std::string>()
                                : target.is_object() && target.contains("label") && target["label"].is_string()
                                    ? target["label"].get<std::string>()
                                    : std::string();
      // An event for another label is dropped without an error.
      if (label != host.core_context().window.label) return CommandReply::null();
    }
    // Without a payload the text is "null", which is still valid JSON for the page to parse.
    host.emit_to_page(args["event"].get<std::string>(), args.value("payload", json()).dump());
    return CommandReply::null();
  }
  return not_available("event", command);
}

CommandReply app_command(CoreHost& host, std::string_view command) {
  const config::AppContext& c = host.core_context();
  if (command == "version") return value(c.version);
  if (command == "name") return value(c.product_name);
  if (command == "identifier") return value(c.identifier);
  if (command == "supports_multiple_windows") return value(false);
  return not_available("app", command);
}

}  // namespace

// Ids rise from 1 and are not reused, not even after clear(), so a late unlisten cannot hit a
// newer entry. Listening twice to one event makes two entries, and has() stays true until both are
// gone.
int EventListeners::listen(std::string event) {
  const int id = next_++;
  by_id_.emplace(id, std::move(event));
  return id;
}

void EventListeners::unlisten(int id) { by_id_.erase(id); }

bool EventListeners::has(std::string_view event) const {
  for (const auto& [id, name] : by_id_) {
    if (name == event) return true;
  }
  return false;
}

bool dispatch_core_command(CoreHost& host, std::string_view group, std::string_view command, std::string_view args_json,
                           ReplyFn& reply) {
  bool core = false;
  for (std::string_view g : kCoreGroups) core = core || g == group;
  // The reply is left untouched here, so the caller can still answer the call itself.
  if (!core) return false;
  // With exceptions turned off, broken text parses to a discarded value, which is no object. It
  // becomes {} like "[1]" or "null" would, so the handlers can rely on an object and report the
  // missing field.
  json args = json::parse(args_json, nullptr, false);
  if (!args.is_object()) args = json::object();
  if (group == "window") {
    reply(window_command(host, command));
  } else if (group == "event") {
    reply(event_command(host, command, args));
  } else if (group == "app") {
    reply(app_command(host, command));
  } else {
    reply(not_available(group, command));
  }
  return true;
}

}  // namespace vokt::shell
