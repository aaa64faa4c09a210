#pragma once
// Where the application's files live on Linux.

#include <filesystem>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::shell {

// The data folder of lib/paths/folders.h for <identifier>; missing folders are created with
// mode 0700.
Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier);

// The folder of the running executable (/proc/self/exe).
Result<std::filesystem::path> executable_dir();

}  // namespace vokt::shell
