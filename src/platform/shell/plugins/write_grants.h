#pragma once
// The paths the page may write: exactly those the user picked in a save dialog, for the rest of
// that page's life (a page is known by the shell's page generation). Nothing else becomes
// writable, not even a neighbour in the same folder.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

class WriteGrants {
 public:
  // Remembers the picked path (absolute; its folder must exist) for the page of `generation`;
  // grants of earlier pages end.
  void grant(const std::filesystem::path& picked, std::uint64_t generation);

  // The path to write when `requested` names a granted file, else the refusal text. The folder
  // is compared after resolving symbolic links, so a link swapped in later leads nowhere else.
  Result<std::filesystem::path> check(const std::string& requested, std::uint64_t generation) const;

  // The one set shared by the dialog and file plug-ins of this process.
  static WriteGrants& shared();

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::set<std::filesystem::path> granted_;  // canonical folder joined with the file name
};

}  // namespace vokt::shell::plugins
