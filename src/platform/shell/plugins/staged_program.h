#pragma once
// Proof that a new release runs on this machine before it takes the old one's place: its
// program is started once with "--version" (it then also loads its window module) and must
// answer its own version within a time limit.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

// The error is a Swedish sentence for the user; the program's own output goes to the log.
Status check_staged_program(const std::filesystem::path& program, std::string_view version,
                            std::chrono::milliseconds limit);

}  // namespace vokt::shell::plugins
