/*
 * Takes a downloaded archive to an installed release in two halves. stage_release unpacks it into
 * the staging folder, writes its file list, tries its program and works out an InstallPlan;
 * install_release then hands that plan to commit_install and finish_install. An error up to and
 * including the commit ends in discard_staging, a later one does not. The caller holds the
 * InstallLock across the whole call, and runs check_release_folder separately, before it has
 * anything to install.
 */
#include "platform/shell/plugins/release_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "lib/core/fd_io.h"
#include "platform/release/os_reason.h"
#include "platform/release/release_list.h"
#include "platform/shell/plugins/release_archive.h"
#include "platform/shell/plugins/staged_program.h"

namespace vokt::shell::plugins {

namespace fs = std::filesystem;

namespace {

Error not_ours(std::string_view path) {
  return Error{fmt::format(
      "Uppdateringen kan inte installeras: {} i installationsmappen hör inte till Vokt. Flytta undan den och försök "
      "igen.",
      path)};
}

Status read_only(const fs::path& folder) {
  return Error{fmt::format("{}: mappen {} är skrivskyddad. En sådan installation uppdateras av pakethanteraren.",
                           kReadOnlyInstallText, folder.string())};
}

// A new file may take its name when nothing is there, or a file of the installed release; the
// folders on its way must be real folders or missing.
Status check_way(const fs::path& folder, const std::string& file, const std::set<std::string>& installed) {
  // Visits each parent folder from the top: "a/b/c.so" tests "a", then "a/b", and leaves the last
  // part to the code below. lstat keeps a link to a folder from passing as a folder, which would
  // let files land outside the install folder.
  for (std::size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    const std::string part = file.substr(0, slash);
    struct stat seen {};
    if (::lstat((folder / part).c_str(), &seen) != 0) return ok_status();  // made on the way
    if (!S_ISDIR(seen.st_mode)) return not_ours(part);
  }
  struct stat seen {};
  if (::lstat((folder / file).c_str(), &seen) != 0) return ok_status();
  // Being on the installed list is not enough: a folder that now bears the name of an installed
  // file is refused too. A link under such a name may be replaced.
  if (installed.contains(file) && (S_ISREG(seen.st_mode) || S_ISLNK(seen.st_mode))) return ok_status();
  return not_ours(file);
}

Status write_list(const fs::path& staged, const release::ReleaseList& list) {
  const fs::path file = staged / release::kReleaseListName;
  ::unlink(file.c_str());  // the archive's own copy, if any: the list says what the archive really held
  // With the old name unlinked, O_EXCL makes sure that the list goes into a new file and not into
  // something already there.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Error{fmt::format("Uppdateringen kunde inte packas upp: {}", release::os_reason(errno))};
  const std::string text = release::format_release_list(list);
  // The mode given to open is cut down by the umask, so fchmod sets 0644 again. The error number
  // is kept in a variable because close may change errno.
  const int error = ::fchmod(fd, 0644) != 0 ? errno : write_all_or_errno(fd, text.data(), text.size());
  ::close(fd);
  if (error != 0) return Error{fmt::format("Uppdateringen kunde inte packas upp: {}", release::os_reason(error))};
  return ok_status();
}

}  // namespace

Status check_release_folder(const fs::path& folder) {
  // The install folder is tested first, then the folders that the installed list names; the first
  // read-only one ends the check and is named in the error.
  std::vector<fs::path> folders{folder};
  for (const auto& part : release::folders_of(release::installed_release(folder).files))
    folders.push_back(folder / part);
  for (const fs::path& needed : folders) {
    struct stat seen {};
    if (::lstat(needed.c_str(), &seen) != 0) continue;  // a folder the update makes
    if (::access(needed.c_str(), W_OK) != 0 || (seen.st_mode & S_IWUSR) == 0) return read_only(needed);
  }
  return ok_status();
}

namespace {

// Everything before the commit: the installed release is not touched yet.
Result<release::InstallPlan> stage_release(const fs::path& folder, const ReleaseToInstall& release,
                                           const release::StepHook& step) {
  const fs::path staged = release::staged_release_folder(folder / release::kStagingName);
  auto unpacked = unpack_release_archive(release.archive, staged);
  ::unlink(release.archive.c_str());  // unpacked or refused, the download has done its part
  if (!unpacked) return Error{unpacked.error()};

  struct stat program {};
  const fs::path new_program = staged / release.program_name;
  // The unpacker gives 0755 only to entries marked executable, so a program packed without that
  // mark fails the 0100 test here.
  if (::lstat(new_program.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || (program.st_mode & 0100) == 0)
    return Error{fmt::format("Uppdateringen saknar programfilen {}", release.program_name)};

  release::ReleaseList list{release.version, unpacked.value()};
  // The list names itself, so the next update finds it among the installed files and may replace
  // it. An archive with its own copy yields the name twice, which the sort and unique below reduce
  // to one.
  list.files.emplace_back(release::kReleaseListName);
  std::sort(list.files.begin(), list.files.end());
  list.files.erase(std::unique(list.files.begin(), list.files.end()), list.files.end());
  if (auto written = write_list(staged, list); !written) return Error{written.error()};

  const release::ReleaseList installed = release::installed_release(folder);
  const std::set<std::string> installed_files(installed.files.begin(), installed.files.end());
  const std::set<std::string> new_files(list.files.begin(), list.files.end());
  // With a, b and vokt installed and b, c and vokt in the new release, put becomes b, c, vokt and
  // drop becomes a; the list file, present in both, is put as well. The loop skips the program so
  // that it is not entered twice.
  release::InstallPlan plan{release.version, {}, {}};
  for (const auto& file : list.files) {
    if (auto way = check_way(folder, file, installed_files); !way) return Error{way.error()};
    if (file != release.program_name) plan.put.push_back(file);
  }
  plan.put.push_back(release.program_name);  // the program last
  for (const auto& file : installed.files) {
    if (!new_files.contains(file)) plan.drop.push_back(file);
  }
  step("staged");

  // Runs after the file checks because it starts a process and can take as long as start_limit.
  if (auto runs = check_staged_program(new_program, release.version, release.start_limit); !runs)
    return Error{runs.error()};
  step("checked");
  return plan;
}

}  // namespace

Status install_release(const fs::path& folder, const release::InstallLock& lock, const ReleaseToInstall& release,
                       const release::StepHook& on_step) {
  // on_step may be empty, and calling an empty std::function throws; stage_release can call this
  // wrapper without asking.
  const auto step = [&](std::string_view name) {
    if (on_step) on_step(name);
  };
  auto plan = stage_release(folder, release, step);
  // A staging error is turned into a Status, so that it shares the branch below with a failed
  // commit. The caller gets that first error, whatever discarding does.
  Status committed = plan ? release::commit_install(folder, plan.value(), lock) : Status(Error{plan.error()});
  if (!committed) {
    release::discard_staging(folder, lock);
    return committed;
  }
  step("committed");
  // Decided: should finishing fail now, the program's next start finishes the install.
  auto finished = release::finish_install(folder, lock, on_step);
  if (!finished) return Error{finished.error()};
  return ok_status();
}

}  // namespace vokt::shell::plugins
