#pragma once
// Entry of the `--mcp` mode, as start-up calls it.

#include <string>
#include <vector>

namespace vokt::mcp {

// True when any argument after the program path is exactly "--mcp".
bool has_mcp_flag(const std::vector<std::string>& args);

// Serves the Model Context Protocol over standard input and output; answers the process's
// exit code (2: no data folder, 1: runtime could not start, else the server's own code).
int run_mcp_mode();

}  // namespace vokt::mcp
