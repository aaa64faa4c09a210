#pragma once
// A downloaded release put in place of the installed one (platform/release: all or nothing,
// and nothing touched that is not the program's own). The new release is unpacked into the
// staging folder, must fit the folder (its program, no file of the user's in its way) and must
// run here before the install is committed.

#include <chrono>
#include <filesystem>
#include <string>

#include "lib/core/result.h"
#include "platform/release/release_journal.h"

namespace vokt::shell::plugins {

// Whether the program may update the folder: it and every folder of the release in it may be
// written, and their owner has not made them read-only (a distribution package leaves its
// folders 0555, which root could write all the same). Checked before anything is downloaded.
Status check_release_folder(const std::filesystem::path& folder);
// The start of check_release_folder's refusal, which the page tells apart from other failures.
inline constexpr std::string_view kReadOnlyInstallText = "Vokt kan inte uppdatera sig själv här";

struct ReleaseToInstall {
  std::filesystem::path archive;  // the downloaded archive, in the staging folder
  std::string program_name;       // the executable at the release's top, "vokt"
  std::string version;            // what the program must answer
  std::chrono::milliseconds start_limit{30000};
};

// Unpacks, checks and installs the release into `folder`, whose staging folder prepare_staging
// made. Until the commit any failure leaves the installed release as it was and discards the
// staging folder; `on_step` also hears "staged" once the release is unpacked and checked,
// "checked" once its program has run here.
Status install_release(const std::filesystem::path& folder, const release::InstallLock& lock,
                       const ReleaseToInstall& release, const release::StepHook& on_step = {});

}  // namespace vokt::shell::plugins
