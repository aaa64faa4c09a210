// Process entry. The `--mcp` server is linked in; the window is a module loaded only when the
// program runs as the window, so an assistant's server process never maps GTK or WebKit.

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/window_module.h"
#include "lib/logging/log_line.h"
#include "mcp/mcp_mode.h"

namespace {

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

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
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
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
  if (vokt::mcp::has_mcp_flag(command_line())) return vokt::mcp::run_mcp_mode();
  return run_window();
}
