#include "log_line.h"

#include <cstdio>

namespace vokt {

void log_line(std::string_view message, LogStream stream, bool line_break) {
  std::FILE* out = stream == LogStream::Stderr ? stderr : stdout;
  std::fwrite(message.data(), 1, message.size(), out);
  if (line_break) std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace vokt
