#include "lib/paths/path_rules.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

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

// Where `path` leads, as far as the file system can tell: each link followed and each ".."
// taken from the folder it is in, as for a canonical path, and a missing part taken by its name
// (a ".." after it leads back to the folder it would be in). A path that cannot be made
// canonical may still show this way that it leads out of a folder.
fs::path where_it_leads(const fs::path& path) {
  std::vector<fs::path> rest;  // the parts still to walk, the next one last
  const auto push_parts = [&rest](const fs::path& p) {
    const fs::path relative = p.relative_path();
    const std::vector<fs::path> parts(relative.begin(), relative.end());
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  };
  std::error_code cwd_error;
  fs::path at = path.is_absolute() ? path.root_path() : fs::current_path(cwd_error);
  push_parts(path);
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(next, ec)) && ++links <= 40) {
      const fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        if (target.is_absolute()) at = target.root_path();
        push_parts(target);
        continue;
      }
    }
    at = next;
  }
  return at;
}

// The canonical form of the page's path. One that cannot be made canonical (a part of it is
// missing) but leads out of every folder that `allowed` gives (canonical; asked only then) is
// refused as outside: it is, whether or not the file it names exists.
Result<fs::path> canonical_page_path(std::string_view path, const std::function<std::vector<fs::path>()>& allowed) {
  if (has_nul_byte(path)) return Error{std::string(kNulInPathText)};
  std::error_code ec;
  const fs::path given{std::string(path)};
  fs::path canonical = fs::canonical(given, ec);
  if (!ec) return canonical;
  if (!given.empty()) {
    const std::vector<fs::path> roots = allowed();
    const fs::path leads = where_it_leads(given);
    if (!roots.empty() &&
        std::none_of(roots.begin(), roots.end(), [&](const fs::path& root) { return path_is_within(leads, root); }))
      return Error{std::string(kOutsideDataDirText)};
  }
  return Error{fmt::format("Ogiltig sökväg: {}", os_error_text(ec))};
}

// The canonical data folder, when there is one.
std::vector<fs::path> data_folder_if_any(const Result<fs::path>& data_dir) {
  auto folder = canonical_data_dir(data_dir);
  if (!folder) return {};
  return {folder.value()};
}

std::optional<fs::path> canonical_temp_dir() {
  auto temp = temp_dir_path();
  if (!temp) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(temp.value(), ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

Result<fs::path> ensure_in_data_dir(const Result<fs::path>& data_dir, std::string_view path) {
  auto canonical = canonical_page_path(path, [&] { return data_folder_if_any(data_dir); });
  if (!canonical) return canonical;
  auto folder = canonical_data_dir(data_dir);
  if (!folder) return folder;
  if (!path_is_within(canonical.value(), folder.value())) return Error{std::string(kOutsideDataDirText)};
  return canonical;
}

Result<fs::path> ensure_in_data_or_temp_dir(const Result<fs::path>& data_dir, std::string_view path) {
  const auto temp = canonical_temp_dir();
  auto canonical = canonical_page_path(path, [&] {
    std::vector<fs::path> allowed = data_folder_if_any(data_dir);
    if (temp && !allowed.empty()) allowed.push_back(*temp);
    return allowed;
  });
  if (!canonical) return canonical;
  if (temp && path_is_within(canonical.value(), *temp)) return canonical;
  auto folder = canonical_data_dir(data_dir);
  if (!folder) return folder;
  if (!path_is_within(canonical.value(), folder.value())) return Error{std::string(kOutsideDataDirText)};
  return canonical;
}

}  // namespace vokt
