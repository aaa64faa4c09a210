#pragma once
// Replacing a file in one step: the bytes go to a new file beside it, are synced to disk and
// the new file is renamed over the old one, so readers see the old file or the whole new one.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

class AtomicFile {
 public:
  // Creates the temporary file beside `target`. The new file gets `mode` when given, else the
  // mode of the file it replaces, else the default for new files.
  static Result<AtomicFile> begin(const std::filesystem::path& target, std::optional<mode_t> mode = std::nullopt);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();  // an uncommitted file is removed; the target stays as it was

  Status write(std::span<const std::uint8_t> bytes);
  // Syncs the new file, renames it over the target and syncs the folder.
  Status commit();

  const std::filesystem::path& target() const { return target_; }

 private:
  AtomicFile(std::filesystem::path target, int dir_fd, int fd, std::string temp_name)
      : target_(std::move(target)), dir_fd_(dir_fd), fd_(fd), temp_name_(std::move(temp_name)) {}
  void discard();

  std::filesystem::path target_;
  int dir_fd_ = -1;
  int fd_ = -1;
  std::string temp_name_;
};

// The whole of `bytes` becomes the file at `target`, or the target is left untouched.
Status replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    std::optional<mode_t> mode = std::nullopt);

}  // namespace vokt::shell::plugins
