#pragma once
// This process's own command line, program path first.

#include <string>
#include <vector>

namespace vokt {

// The arguments as /proc/self/cmdline holds them (empty when it cannot be read).
std::vector<std::string> own_command_line();

}  // namespace vokt
