#pragma once
// The paths the page may write: exactly those the user picked in a save dialog, for as long as
// the program runs. Nothing else becomes writable, not even a neighbour in the same folder.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

class WriteGrants {
 public:
  // Remembers the picked path (absolute; its folder must exist).
  void grant(const std::filesystem::path& picked);

  // The path to write when `requested` names a granted file, else the refusal text. The folder
  // is compared after resolving symbolic links, so a link swapped in later leads nowhere else.
  Result<std::filesystem::path> check(const std::string& requested) const;

  // The one set shared by the dialog and file plug-ins of this process.
  static WriteGrants& shared();

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> granted_;  // canonical folder joined with the file name
};

}  // namespace vokt::shell::plugins
