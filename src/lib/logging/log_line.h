#pragma once
// The one output routine of the native side. Before file logging runs it prints to the real
// standard output or error; afterwards every message goes into the log pipe in one write.

#include <string_view>

#include <fmt/format.h>

namespace vokt {

enum class LogStream { Stdout, Stderr };

// Never fails towards its caller.
void log_line(std::string_view message, LogStream stream = LogStream::Stdout, bool line_break = true);

// Convenience: format then log one line on standard output.
template <typename... Args>
void log_linef(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

// Same, on standard error.
template <typename... Args>
void log_errf(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...), LogStream::Stderr);
}

}  // namespace vokt
