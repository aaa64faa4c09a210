// Process entry. The `--mcp` server is linked in; the window is a module loaded only when the
// program runs as the window, so an assistant's server process never maps GTK or WebKit.

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/window_module.h"
#include "lib/core/own_command_line.h"
#include "lib/logging/log_line.h"
#include "mcp/mcp_mode.h"

namespace {

int run_window() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    vokt::log_line(fmt::format("error while running application: no executable path: {}", error.message()),
                   vokt::LogStream::Stderr);
    return 101;
  }
  const std::filesystem::path module = exe.parent_path() / vokt::kWindowModuleName;
  // Never unloaded: the window's threads and exit handlers live in it until the process ends.
  // Its symbols are bound as they are first called, as for a program linked with them: binding
  // all of them at once (RTLD_NOW), through GTK and WebKit, held the window back by a tenth of a
  // second, and the module was linked with --no-undefined, so none is missing.
  void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    vokt::log_line(fmt::format("error while running application: {}", ::dlerror()), vokt::LogStream::Stderr);
    return 101;
  }
  const auto entry = reinterpret_cast<vokt::WindowEntry>(::dlsym(handle, vokt::kWindowEntryName));
  if (entry == nullptr) {
    vokt::log_line(fmt::format("error while running application: {}", ::dlerror()), vokt::LogStream::Stderr);
    return 101;
  }
  return entry();
}

}  // namespace

int main() {
  if (vokt::mcp::has_mcp_flag(vokt::own_command_line())) return vokt::mcp::run_mcp_mode();
  return run_window();
}
