#pragma once
// Sets folder variables for one test and puts the process's own values back afterwards.

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vokt::testing {

class FolderEnv {
 public:
  FolderEnv() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR", "VOKT_DATA_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~FolderEnv() {
    for (const auto& [name, value] : saved_) set(name.c_str(), value);
  }
  FolderEnv(const FolderEnv&) = delete;
  FolderEnv& operator=(const FolderEnv&) = delete;

  // An absent value unsets the variable.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vokt::testing
