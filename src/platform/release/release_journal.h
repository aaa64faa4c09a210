#pragma once
// An install of a new release into the installation folder, all or nothing although it changes
// files one by one. The release is downloaded and unpacked into the staging folder
// ".vokt-update" inside the installation; nothing of the installed release changes until the
// install is committed: a record in the staging folder names every file the new release puts in
// place and every file of the old release it drops. From then on the install is decided, and
// finishing it (each file renamed over its old name, the dropped ones removed) can be repeated
// step by step: an install cut off at any moment is finished by the program's next start,
// before it loads anything of the release, and one cut off before its commit leaves the
// installed release as it was. Files that are not the release's (release_list.h) are never
// touched.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace vokt::release {

inline constexpr std::string_view kStagingName = ".vokt-update";

// Told the name of every step an install passes: "committed", "put <file>" after each file
// put in place, "drop <file>" after each file removed, "finished".
using StepHook = std::function<void(std::string_view step)>;

// The installation folder held by one process (a lock on the folder): no other process of the
// program installs or finishes an install there meanwhile. Released with the object, or when
// the process ends.
class InstallLock {
 public:
  // Nothing when another process holds it.
  static Result<std::optional<InstallLock>> try_take(const std::filesystem::path& folder);
  // Waits for another holder.
  static Result<InstallLock> take(const std::filesystem::path& folder);

  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct InstallPlan {
  std::string version;
  std::vector<std::string> put;   // the new release's files, in the staged release folder
  std::vector<std::string> drop;  // files of the installed release that the new one no longer has
};

// The staging folder of `folder`: made empty for a new install, after an install cut off before
// its commit is cleared and a committed one finished. A folder of that name that the program
// did not make is left alone and refuses the install.
Result<std::filesystem::path> prepare_staging(const std::filesystem::path& folder, const InstallLock& lock);
// Where the new release is unpacked inside the staging folder.
std::filesystem::path staged_release_folder(const std::filesystem::path& staging);
// The staging folder of an install that failed before its commit goes.
void discard_staging(const std::filesystem::path& folder, const InstallLock& lock);

// Writes the record (synced, with everything staged before it): from here on the install is
// decided.
Status commit_install(const std::filesystem::path& folder, const InstallPlan& plan, const InstallLock& lock);

struct FinishedInstall {
  bool installed = false;  // a committed install was finished
  std::string version;     // its version
};

// Finishes a committed install, or clears what an install cut off before its commit left.
Result<FinishedInstall> finish_install(const std::filesystem::path& folder, const InstallLock& lock,
                                       const StepHook& on_step = {});

// At the program's start, before anything of the release is loaded: finishes an install that
// was cut off. While another process installs, only a committed install (a matter of renames)
// is waited for.
Result<FinishedInstall> finish_interrupted_install(const std::filesystem::path& folder);

}  // namespace vokt::release
