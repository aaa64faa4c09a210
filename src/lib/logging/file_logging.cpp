#include "lib/logging/file_logging.h"

#include <cstdlib>

#include "lib/logging/log_line.h"

namespace vokt {

Result<std::filesystem::path> init_file_logging(const std::filesystem::path&, std::chrono::seconds,
                                                std::optional<bool>) {
  return Error{"filloggning saknas ännu"};
}

void fatal_exit(std::string_view message) {
  log_line(message, LogStream::Stderr);
  std::_Exit(101);
}

}  // namespace vokt
