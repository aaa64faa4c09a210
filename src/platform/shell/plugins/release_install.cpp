#include "platform/shell/plugins/release_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "lib/logging/log_line.h"
#include "platform/shell/plugins/release_archive.h"

namespace vokt::shell::plugins {

namespace fs = std::filesystem;

namespace {

// Folders whose contents the user may add to; the release's own files there are replaced.
constexpr const char* kCarriedFolders[] = {"binaries", "resources"};

Error io_error(const fs::path& path, const std::error_code& error) {
  return Error{fmt::format("Uppdateringen kunde inte installeras ({}): {}", path.string(), error.message())};
}

// Everything below `from` that `to` does not have: folders made, files hard-linked (copied
// when they cannot be linked), links copied as links.
Status carry_over(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(from, error))) return ok_status();
  const fs::file_status there = fs::symlink_status(to, error);
  if (fs::exists(there) && !fs::is_directory(there)) return ok_status();  // the release put a file there
  if (!fs::exists(there) && !fs::create_directory(to, from, error)) return io_error(to, error);
  for (auto it = fs::recursive_directory_iterator(from, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path target = to / it->path().lexically_relative(from);
    const fs::file_status status = it->symlink_status(error);
    if (error) return io_error(it->path(), error);
    if (fs::exists(fs::symlink_status(target))) {
      if (fs::is_directory(status) && !fs::is_directory(fs::symlink_status(target))) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(status)) {
      fs::create_directory(target, it->path(), error);
    } else if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), target, error);
    } else if (fs::is_regular_file(status)) {
      fs::create_hard_link(it->path(), target, error);
      if (error) {
        error.clear();
        fs::copy_file(it->path(), target, error);
      }
    }
    if (error) return io_error(target, error);
  }
  if (error) return io_error(from, error);
  return ok_status();
}

void remove_folder(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (error)
    log_line(fmt::format("WARN: UPDATER: mappen {} kunde inte tas bort: {}", folder.string(), error.message()),
             LogStream::Stderr);
}

}  // namespace

fs::path release_staging_folder(const fs::path& folder) {
  return folder.parent_path() / ("." + folder.filename().string() + ".update");
}

Status check_release_folder(const fs::path& folder) {
  for (const fs::path& needed : {folder, folder.parent_path()}) {
    if (::access(needed.c_str(), W_OK) != 0)
      return Error{
          fmt::format("Vokt kan inte uppdatera sig själv här: mappen {} är skrivskyddad. En sådan installation "
                      "uppdateras av pakethanteraren.",
                      needed.string())};
  }
  return ok_status();
}

Status install_release(const fs::path& folder, std::string_view program_name, std::span<const std::uint8_t> archive) {
  if (!folder.is_absolute() || !folder.has_filename())
    return Error{fmt::format("Ogiltig installationsmapp: {}", folder.string())};
  struct stat installed {};
  if (::stat(folder.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
    return Error{fmt::format("Installationsmappen {} kunde inte läsas: {}", folder.string(), std::strerror(errno))};

  // A folder left by an install that was cut off holds nothing anybody runs.
  const fs::path staging = release_staging_folder(folder);
  remove_folder(staging);
  if (::mkdir(staging.c_str(), 0700) != 0)
    return Error{fmt::format("Uppdateringen kunde inte packas upp i {}: {}", staging.string(), std::strerror(errno))};
  auto fail = [&](Error error) {
    remove_folder(staging);
    return error;
  };
  if (auto unpacked = unpack_release_archive(archive, staging); !unpacked) return fail(Error{unpacked.error()});

  struct stat program {};
  const fs::path new_program = staging / program_name;
  if (::lstat(new_program.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || (program.st_mode & 0100) == 0)
    return fail(Error{fmt::format("Uppdateringen saknar programfilen {}", program_name)});
  for (const char* carried : kCarriedFolders) {
    if (auto kept = carry_over(folder / carried, staging / carried); !kept) return fail(Error{kept.error()});
  }
  if (::chmod(staging.c_str(), installed.st_mode & 07777) != 0)
    return fail(Error{fmt::format("Uppdateringen kunde inte installeras: {}", std::strerror(errno))});
  // What was carried over is on disk too before the switch.
  if (const int synced = ::open(staging.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC); synced >= 0) {
    ::syncfs(synced);
    ::close(synced);
  }

  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0)
    return fail(
        Error{fmt::format("Installationsmappen {} kunde inte bytas ut: {}", folder.string(), std::strerror(errno))});
  const int parent = ::open(folder.parent_path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (parent >= 0) {
    ::fsync(parent);
    ::close(parent);
  }
  remove_folder(staging);  // now the old release
  return ok_status();
}

}  // namespace vokt::shell::plugins
