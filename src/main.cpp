// Process entry. The `--mcp` server is linked in; the window is a module loaded only when the
// program runs as the window, so an assistant's server process never maps GTK or WebKit.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/window_module.h"
#include "lib/core/own_command_line.h"
#include "lib/core/program_version.h"
#include "lib/logging/log_line.h"
#include "mcp/mcp_mode.h"
#include "platform/release/release_journal.h"

namespace {

std::filesystem::path own_executable(std::error_code& error) {
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

// The window module beside the executable, loaded; nothing when it cannot be (said on stderr).
vokt::WindowEntry load_window_module(const std::filesystem::path& exe) {
  const std::filesystem::path module = exe.parent_path() / vokt::kWindowModuleName;
  // Never unloaded: the window's threads and exit handlers live in it until the process ends.
  // Its symbols are bound as they are first called, as for a program linked with them: binding
  // all of them at once (RTLD_NOW), through GTK and WebKit, held the window back by a tenth of a
  // second, and the module was linked with --no-undefined, so none is missing.
  void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    vokt::log_line(fmt::format("error while running application: {}", ::dlerror()), vokt::LogStream::Stderr);
    return nullptr;
  }
  const auto entry = reinterpret_cast<vokt::WindowEntry>(::dlsym(handle, vokt::kWindowEntryName));
  if (entry == nullptr)
    vokt::log_line(fmt::format("error while running application: {}", ::dlerror()), vokt::LogStream::Stderr);
  return entry;
}

// An update cut off in the middle is finished before anything of the release is loaded; the
// program then starts again as the release now installed.
void finish_cut_off_update(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  auto finished = vokt::release::finish_interrupted_install(exe.parent_path());
  if (!finished) {
    vokt::log_line(fmt::format("ERROR: UPDATER: den avbrutna uppdateringen kunde inte slutföras: {}", finished.error()),
                   vokt::LogStream::Stderr);
    return;
  }
  if (!finished.value().installed || args.empty()) return;
  vokt::log_line(fmt::format("UPDATER: den avbrutna uppdateringen till {} är slutförd", finished.value().version));
  std::vector<std::string> again = args;
  std::vector<char*> argv;
  for (auto& arg : again) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  vokt::log_line(fmt::format("ERROR: UPDATER: Vokt kunde inte startas om efter uppdateringen: {}",
                             std::error_code(errno, std::generic_category()).message()),
                 vokt::LogStream::Stderr);
}

int run_window(const std::vector<std::string>& args) {
  std::error_code error;
  const std::filesystem::path exe = own_executable(error);
  if (error) {
    vokt::log_line(fmt::format("error while running application: no executable path: {}", error.message()),
                   vokt::LogStream::Stderr);
    return 101;
  }
  finish_cut_off_update(exe, args);
  const vokt::WindowEntry entry = load_window_module(exe);
  return entry == nullptr ? 101 : entry();
}

// "vokt <version>", once the window module beside the program has loaded: the updater runs a
// new release this way before it installs it.
int print_version() {
  std::error_code error;
  const std::filesystem::path exe = own_executable(error);
  std::printf("vokt %.*s\n", static_cast<int>(vokt::program_version().size()), vokt::program_version().data());
  std::fflush(stdout);
  const bool loaded = !error && load_window_module(exe) != nullptr;
  std::fflush(stderr);
  // The module's exit handlers are for a window that never ran.
  ::_exit(loaded ? 0 : 1);
}

}  // namespace

int main() {
  const std::vector<std::string> args = vokt::own_command_line();
  if (vokt::mcp::has_mcp_flag(args)) return vokt::mcp::run_mcp_mode();
  if (args.size() == 2 && args[1] == "--version") return print_version();
  return run_window(args);
}
