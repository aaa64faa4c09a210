#include "lib/logging/log_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "lib/core/fd_io.h"
#include "lib/logging/log_sink.h"

namespace vokt {

namespace detail {

std::atomic<int> g_log_sink{-1};

bool write_all(int fd, const char* data, std::size_t size) { return write_all_or_errno(fd, data, size) == 0; }

}  // namespace detail

void log_line(std::string_view message, LogStream stream, bool line_break) {
  const int sink = detail::g_log_sink.load(std::memory_order_acquire);
  if (sink < 0) {
    std::FILE* out = stream == LogStream::Stderr ? stderr : stdout;
    std::fwrite(message.data(), 1, message.size(), out);
    if (line_break) std::fputc('\n', out);
    std::fflush(out);
    return;
  }
  // One write per message, so that lines of different threads stay whole in the pipe.
  std::string text;
  text.reserve(message.size() + 1);
  text.append(message);
  if (line_break) text.push_back('\n');
  (void)detail::write_all(sink, text.data(), text.size());
}

}  // namespace vokt
