#pragma once
// The update itself: ask the server's manifest for a newer version; download the release (one
// archive of the whole installation folder), check its minisign signature against the built-in
// key and put the folder in place of the old one in one step. The signature's trusted comment
// must name the offered version ("version:0.13.0" among its fields), so that a file signed for
// one release cannot be offered as another. A failure at any step leaves the installed program
// as it was, and every failure is logged with the "UPDATER:" prefix.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "lib/core/result.h"
#include "platform/shell/plugins/update_manifest.h"

namespace vokt::shell::plugins {

struct UpdateProgress {
  // Once, when the answer's headers are in.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  // Once, when the download is complete and verified, before the program is replaced.
  std::function<void()> finished;
};

class UpdateFlow {
 public:
  // `program`: the running executable; the folder that holds it is the installation.
  UpdateFlow(std::string endpoint, std::string pubkey, std::filesystem::path program);

  // The newer release the manifest offers, or nothing; remembered for the install.
  Result<std::optional<UpdateRelease>> check(std::string_view current_version);

  // Installs the release the last check found, which must carry `version`.
  Status download_and_install(std::string_view version, const UpdateProgress& progress);

 private:
  Result<std::optional<UpdateRelease>> find(std::string_view current_version);
  Status install(const UpdateRelease& release, const UpdateProgress& progress);

  std::string endpoint_;
  std::string pubkey_;
  std::filesystem::path program_;
  std::mutex mutex_;
  std::optional<UpdateRelease> offered_;
  std::string offered_over_;  // the version that was running when it was offered
  bool installing_ = false;
};

}  // namespace vokt::shell::plugins
