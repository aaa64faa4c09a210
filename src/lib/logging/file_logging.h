#pragma once
// File logging: standard output and error captured into "logs/vokt.log" of the data folder.
//
// Both descriptors 1 and 2 are pointed at one pipe; the thread "applog" stamps every line with the
// local time and appends it to "vokt.log", moving a full file (5 MiB) to "vokt.log.1". The thread
// "applog-vakt" puts the pipe back onto descriptors 2 (and 1, unless started from the shell) when
// something else has been dup2'd there. In its line the descriptors are named by their inode
// numbers (those of a pipe are unique while it exists), 0 for a descriptor that is not open.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/core/result.h"

namespace vokt {

// A log file of this size or more is moved to "vokt.log.1".
inline constexpr std::uint64_t kLogRotationBytes = 5'242'880;

struct FileLoggingOptions {
  // Time between two checks of the standard descriptors; zero starts no watcher.
  std::chrono::milliseconds watch_period{std::chrono::seconds(60)};
  // Absent: taken from the start-up flags (always 0 on Linux, so "no").
  std::optional<bool> started_from_shell;
};

// Starts file logging once; answers the path of "vokt.log".
Result<std::filesystem::path> init_file_logging(const std::filesystem::path& data_dir,
                                                std::chrono::seconds watch_period,
                                                std::optional<bool> started_from_shell);

// Same, with a watch period finer than a second (tests).
Result<std::filesystem::path> init_file_logging(const std::filesystem::path& data_dir,
                                                const FileLoggingOptions& options);

// Waits at most max_wait until the thread "applog" has written every whole line already in the
// pipe. True when that happened (or file logging does not run), false on time-out.
bool wait_for_log_drain(std::chrono::milliseconds max_wait);

// Writes the message to standard error (the log once file logging runs), gives the log
// thread a short, bounded moment to write it, and ends the process with code 101.
[[noreturn]] void fatal_exit(std::string_view message);
// The same, with `tell_user` run once the message is logged and before the process ends (the
// dialog of a start that fails before its window is open).
[[noreturn]] void fatal_exit(std::string_view message, const std::function<void()>& tell_user);

}  // namespace vokt
