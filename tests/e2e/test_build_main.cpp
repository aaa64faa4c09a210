// The program as the test build links it: the window linked in (not loaded as the release
// module), with the loopback settings that the test servers listen on, the interface built for
// those servers, and native dialogs that a test can read and answer. Started with --mcp it is
// the assistant's server, as the release program is, so the command line the settings view
// shows for this program can be run as shown.

#include "app/app.h"
#include "dialog_answers.h"
#include "lib/core/own_command_line.h"
#include "mcp/mcp_mode.h"

int main() {
  if (vokt::mcp::has_mcp_flag(vokt::own_command_line())) return vokt::mcp::run_mcp_mode();
  vokt::e2e::install_dialog_answers();
  return vokt::run();
}
