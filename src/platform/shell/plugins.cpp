/*
 * Builds Plugin values that carry a name and leave the other members empty; single_instance alone
 * fills one more, moving in the callback to run on a second start.
 */
#include "platform/shell/plugins.h"

#include <utility>

namespace vokt::shell::plugins {

namespace {
Plugin named(const char* name) { return Plugin{name, {}, {}, {}}; }
}  // namespace

Plugin single_instance(SecondInstanceFn on_second_instance) {
  Plugin plugin = named("single-instance");
  plugin.second_instance = std::move(on_second_instance);
  return plugin;
}

Plugin shell_open() { return named("shell"); }
Plugin opener() { return named("opener"); }
Plugin updater() { return named("updater"); }
Plugin process() { return named("process"); }
Plugin dialog() { return named("dialog"); }
Plugin fs() { return named("fs"); }
Plugin clipboard_manager() { return named("clipboard-manager"); }

}  // namespace vokt::shell::plugins
