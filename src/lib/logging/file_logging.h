#pragma once
// File logging: standard output and error captured into "logs/vokt.log" of the data folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/core/result.h"

namespace vokt {

// Starts file logging once; answers the path of "vokt.log".
Result<std::filesystem::path> init_file_logging(const std::filesystem::path& data_dir,
                                                std::chrono::seconds watch_period,
                                                std::optional<bool> started_from_shell);

// Writes the message to standard error (the log once file logging runs), gives the log
// thread a short, bounded moment to write it, and ends the process with code 101.
[[noreturn]] void fatal_exit(std::string_view message);

}  // namespace vokt
