#pragma once
// Start-up of the program: the choice between the window and the `--mcp` server, the
// assembly of the shell, the set-up hook and the reactions to the shell's events.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "lib/core/command_bridge.h"
#include "lib/core/result.h"
#include "platform/shell/shell.h"

namespace vokt {

// The whole program; answers the process's exit code.
int run();

// Body of the start-up thread with the large stack.
config::AppContext context_thread_main();

// Runs context_thread_main on a thread with an 8 MiB stack and waits for it; ends the
// process with code 101 when the thread cannot start or the context fails.
config::AppContext build_context_on_large_stack();

// The shell in the order start-up registers it: single instance, the hooks before the window
// and after it, the seven plug-ins, then the command handler.
shell::Builder assemble_shell(CommandHandler handler);

// Before the window and its web processes: file logging; then, on a thread of its own while
// the window is made, leftover recognisers are stopped and the library starts opening.
Status prepare_app(shell::Shell& app);
// Once the page has started loading, before the window is shown: the library (one that cannot
// be opened ends start-up with a dialog that says so, and no window) and the other shared
// states.
Status setup_app(shell::Shell& app);
void on_second_instance(shell::Shell& app, std::vector<std::string> args, std::string cwd);
void handle_run_event(shell::Shell& app, const shell::RunEvent& event);

// "None", or "Some(<code>)".
std::string describe_exit_code(std::optional<int> code);

// Ends every process whose executable lies directly in `binaries_dir` and whose name begins
// with "whisper-cli", and waits (bounded) until they are gone. Failures are ignored.
void stop_leftover_recognisers(const std::filesystem::path& binaries_dir);

}  // namespace vokt
