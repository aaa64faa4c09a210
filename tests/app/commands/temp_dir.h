#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vokt::testing {

// A fresh folder under /tmp, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vokt-commands-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = std::filesystem::canonical(made != nullptr ? made : "/nonexistent");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vokt::testing
