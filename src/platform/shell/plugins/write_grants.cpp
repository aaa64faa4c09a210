/*
 * Brings picked and requested paths to one form, the canonical folder joined with the file name,
 * so that a plain set lookup decides. The mutex guards the generation and the set together;
 * resolving reads the disk and is done before it is taken.
 */
#include "platform/shell/plugins/write_grants.h"

#include <optional>

#include <fmt/format.h>

#include "lib/core/nul_in_path.h"

namespace vokt::shell::plugins {

namespace {

// The folder resolved, the file name as given: the file itself may not exist yet.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  const std::filesystem::path normal = path.lexically_normal();
  // A path that ends in a slash names no file and is refused.
  if (!normal.has_filename() || normal.filename() == "." || normal.filename() == "..") return std::nullopt;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(normal.parent_path(), ec);
  if (ec) return std::nullopt;
  return folder / normal.filename();
}

}  // namespace

void WriteGrants::grant(const std::filesystem::path& picked, std::uint64_t generation) {
  const auto resolved = resolve(picked);
  std::lock_guard lock(mutex_);
  if (generation < generation_) return;  // picked for a page that is gone
  // The first grant for a newer page drops the old ones, even when its own path could not be
  // resolved.
  if (generation > generation_) {
    granted_.clear();
    generation_ = generation;
  }
  if (resolved) granted_.insert(*resolved);
}

Result<std::filesystem::path> WriteGrants::check(const std::string& requested, std::uint64_t generation) const {
  if (has_nul_byte(requested)) return Error{std::string(kNulInPathText)};
  const Error refused{fmt::format("Åtkomst nekad: {} har inte valts i en sparadialog", requested)};
  const auto resolved = resolve(std::filesystem::path(requested));
  if (!resolved) return refused;
  std::lock_guard lock(mutex_);
  if (generation != generation_ || !granted_.contains(*resolved)) return refused;
  // The caller gets the resolved path, the one that was compared, and not the text it asked with.
  return *resolved;
}

WriteGrants& WriteGrants::shared() {
  static WriteGrants grants;
  return grants;
}

}  // namespace vokt::shell::plugins
