#pragma once
// What the start-up dialog tells a user whose library cannot be opened: what is wrong, where the
// library lies, and what to do. The program itself moves and deletes nothing.

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace vokt {

struct LibraryFailureDialog {
  std::string heading;
  std::string text;
};

// For the fatal text of DatabaseManager::create (`failure`) with the data folder the program
// asked for (`data_dir`, which may itself have failed).
LibraryFailureDialog library_failure_dialog(const Result<std::filesystem::path>& data_dir, std::string_view failure);

}  // namespace vokt
