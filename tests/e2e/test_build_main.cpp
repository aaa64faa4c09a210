// The program as the test build links it: the window linked in (not loaded as the release
// module), with the loopback settings that the test servers listen on, the interface built for
// those servers, and native dialogs that a test can read and answer. Started with --mcp it is
// the assistant's server, as the release program is, so the command line the settings view
// shows for this program can be run as shown.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.h"
#include "dialog_answers.h"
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

}  // namespace

int main() {
  if (vokt::mcp::has_mcp_flag(command_line())) return vokt::mcp::run_mcp_mode();
  vokt::e2e::install_dialog_answers();
  return vokt::run();
}
