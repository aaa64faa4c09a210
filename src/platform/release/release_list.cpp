/*
 * Writes, reads and checks the list of files that belong to the program in its installation
 * folder. Names enter a parsed list only through is_release_path, so none can climb out with ".."
 * or start at the root. installed_release falls back to a fixed pair of files when it finds no
 * usable list, so its callers have no error case to handle.
 */
#include "platform/release/release_list.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vokt::release {

namespace {

constexpr std::string_view kHeader =
    "# Vokts egna filer i den här mappen. En uppdatering byter ut och tar bort bara dessa.";
constexpr std::string_view kVersionKey = "version ";
constexpr std::string_view kFileKey = "file ";

}  // namespace

bool is_release_path(std::string_view path) {
  if (path.empty() || path.size() > 4096) return false;
  std::size_t start = 0;
  // The "<=" lets one more pass run after a closing slash: for "icons/" start reaches 6, the size,
  // and the empty part found there refuses the path. A leading slash fails the same way on its
  // first part.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
    for (const char c : part) {
      // The list holds one file a line, so a newline inside a name would break it. The cast lets
      // the bytes of UTF-8 letters, 0x80 and up, pass.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string format_release_list(const ReleaseList& list) {
  std::string text(kHeader);
  text += '\n';
  if (!list.version.empty()) text += std::string(kVersionKey) + list.version + '\n';
  for (const auto& file : list.files) text += std::string(kFileKey) + file + '\n';
  return text;
}

std::optional<ReleaseList> parse_release_list(std::string_view text) {
  ReleaseList list;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with(kVersionKey)) {
      list.version = std::string(line.substr(kVersionKey.size()));
    } else if (line.starts_with(kFileKey) && is_release_path(line.substr(kFileKey.size()))) {
      list.files.emplace_back(line.substr(kFileKey.size()));
    } else {
      return std::nullopt;
    }
  }
  std::sort(list.files.begin(), list.files.end());
  list.files.erase(std::unique(list.files.begin(), list.files.end()), list.files.end());
  // A list without files counts as no list, also when it names a version.
  if (list.files.empty()) return std::nullopt;
  return list;
}

ReleaseList installed_release(const std::filesystem::path& folder) {
  std::ifstream in(folder / kReleaseListName, std::ios::binary);
  if (in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto list = parse_release_list(text)) return *list;
  }
  return ReleaseList{"", {"vokt", "vokt-window.so"}};
}

std::set<std::string> folders_of(const std::vector<std::string>& files) {
  std::set<std::string> folders;
  for (const auto& file : files) {
    for (std::size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
      folders.insert(file.substr(0, slash));
  }
  return folders;
}

}  // namespace vokt::release
