/*
 * Turns an identifier into a data folder that exists once the call succeeds, and finds the running
 * program's own folder through its link in /proc.
 */
#include "platform/shell/paths.h"

#include <fmt/format.h>

#include "lib/paths/folders.h"

namespace vokt::shell {

namespace fs = std::filesystem;

Result<fs::path> resolve_app_data_dir(std::string_view identifier) {
  Result<fs::path> dir = app_data_dir_path(identifier);
  if (!dir) return dir;
  if (Status made = ensure_private_dir(dir.value()); !made) return Error{made.error()};
  return dir;
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  // The error_code overload reports an unreadable link through ec instead of throwing.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{fmt::format("hittar inte programfilen: {}", ec.message())};
  return exe.parent_path();
}

}  // namespace vokt::shell
