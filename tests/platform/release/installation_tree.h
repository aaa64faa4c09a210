#pragma once
// An installation folder for the release tests: what it holds, file by file, and the user's
// own things beside a release (a recogniser and a model where the program reads them, a note,
// a folder of photos, a link).

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace vokt::test {

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

// Every entry below `folder`: files with their mode and bytes, folders as "dir", links as
// "-> target".
inline std::map<std::string, std::string> tree(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(folder).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      found[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      found[name + "/"] = "dir";
    } else {
      const auto mode = static_cast<unsigned>(status.permissions()) & 0777;
      found[name] = std::to_string(mode) + " " + file_bytes(it->path());
    }
  }
  return found;
}

// What a user keeps in the folder of the program: each place the program looks for a
// recogniser and its model, a note, photos and a link.
inline void add_users_own(const std::filesystem::path& folder) {
  put_file(folder / "whisper-cli", "a recogniser beside the program", 0755);
  put_file(folder / "binaries" / "whisper-cli", "the recogniser in binaries", 0755);
  put_file(folder / "models" / "ggml-kb-whisper-small.bin", "a model in models");
  put_file(folder / "resources" / "models" / "ggml-kb-whisper-small.bin", "a model in resources/models");
  put_file(folder / "anteckning.txt", "the user's note");
  put_file(folder / "bilder" / "semester" / "strand.jpg", std::string("\xff\xd8 photo", 8));
  std::filesystem::create_symlink("anteckning.txt", folder / "senaste");
}

}  // namespace vokt::test
