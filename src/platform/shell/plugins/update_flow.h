#pragma once
// The update itself: ask the server's manifest for a newer version; download the release (one
// archive, streamed into the installation's staging folder), check its minisign signature
// against the built-in key over the file, and install it (release_install.h): only the
// program's own files change, all at once, and only once the new program has run here. The
// signature's trusted comment must name the offered version and this platform
// ("version:0.13.0" and "platform:linux-x86_64" among its fields), so that a file signed for
// one release or processor cannot be offered as another. A failure at any step leaves the
// installed program as it was, and every failure is logged with the "UPDATER:" prefix.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "platform/release/release_journal.h"
#include "platform/shell/plugins/update_manifest.h"

namespace vokt::shell::plugins {

struct UpdateProgress {
  // Once, when the answer's headers are in.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  // Once, when the download is complete and verified, before the program is replaced.
  std::function<void()> finished;
};

// Machine prefixes of an install's error text, so that the page can tell what may help: a
// failure of the network or the server, where trying again can help, and an installation that
// is not the program's to update. Other failures carry none. The log has the text without them.
inline constexpr std::string_view kNetworkFailurePrefix = "NETWORK: ";
inline constexpr std::string_view kReadOnlyFailurePrefix = "READ_ONLY: ";

class UpdateFlow {
 public:
  // `program`: the running executable; the folder that holds it is the installation.
  // `on_step` hears the install's steps (release_journal.h), for the tests that stop it there.
  UpdateFlow(std::string endpoint, std::string pubkey, std::filesystem::path program, release::StepHook on_step = {});

  // The newer release the manifest offers, or nothing; remembered for the install.
  Result<std::optional<UpdateRelease>> check(std::string_view current_version);

  // Installs the release the last check found, which must carry `version`.
  Status download_and_install(std::string_view version, const UpdateProgress& progress);

 private:
  struct Failure {
    std::string_view prefix;  // one of the prefixes above, or empty
    std::string reason;
  };
  Result<std::optional<UpdateRelease>> find(std::string_view current_version);
  std::optional<Failure> install(const UpdateRelease& release, const UpdateProgress& progress);

  std::string endpoint_;
  std::string pubkey_;
  std::filesystem::path program_;
  release::StepHook on_step_;
  std::mutex mutex_;
  std::optional<UpdateRelease> offered_;
  std::string offered_over_;  // the version that was running when it was offered
  bool installing_ = false;
};

}  // namespace vokt::shell::plugins
