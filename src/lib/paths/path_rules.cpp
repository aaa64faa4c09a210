#include "lib/paths/path_rules.h"


#include <fmt/format.h>

#include "lib/core/nul_in_path.h"
#include "lib/paths/folders.h"

namespace vokt {

namespace fs = std::filesystem;

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

bool path_is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator shows up as an empty last component; it adds nothing.
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<fs::path> canonical_data_dir(const Result<fs::path>& data_dir) {
  if (!data_dir) return Error{fmt::format("Kunde inte bestämma datakatalog: {}", data_dir.error())};
  std::error_code ec;
  fs::path canonical = fs::canonical(data_dir.value(), ec);
  if (ec) return Error{fmt::format("Kunde inte normalisera datakatalog: {}", os_error_text(ec))};
  return canonical;
}

namespace {

Result<fs::path> canonical_page_path(std::string_view path) {
  if (has_nul_byte(path)) return Error{std::string(kNulInPathText)};
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return Error{fmt::format("Ogiltig sökväg: {}", os_error_text(ec))};
  return canonical;
}

}  // namespace

Result<fs::path> ensure_in_data_dir(const Result<fs::path>& data_dir, std::string_view path) {
  auto canonical = canonical_page_path(path);
  if (!canonical) return canonical;
  auto folder = canonical_data_dir(data_dir);
  if (!folder) return folder;
  if (!path_is_within(canonical.value(), folder.value())) return Error{std::string(kOutsideDataDirText)};
  return canonical;
}

Result<fs::path> ensure_in_data_or_temp_dir(const Result<fs::path>& data_dir, std::string_view path) {
  auto canonical = canonical_page_path(path);
  if (!canonical) return canonical;
  if (auto temp = temp_dir_path()) {
    std::error_code ec;
    fs::path canonical_temp = fs::canonical(temp.value(), ec);
    if (!ec && path_is_within(canonical.value(), canonical_temp)) return canonical;
  }
  auto folder = canonical_data_dir(data_dir);
  if (!folder) return folder;
  if (!path_is_within(canonical.value(), folder.value())) return Error{std::string(kOutsideDataDirText)};
  return canonical;
}

}  // namespace vokt
