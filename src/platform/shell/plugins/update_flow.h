#pragma once
// The update itself: ask the server's manifest for a newer version; download the program,
// check its minisign signature against the built-in key and put it in place of the old one.
// A failure at any step leaves the installed program as it was.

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
  UpdateFlow(std::string endpoint, std::string pubkey, std::filesystem::path program);

  // The newer release the manifest offers, or nothing; remembered for the install.
  Result<std::optional<UpdateRelease>> check(std::string_view current_version);

  // Installs the release the last check found, which must carry `version`.
  Status download_and_install(std::string_view version, const UpdateProgress& progress);

 private:
  std::string endpoint_;
  std::string pubkey_;
  std::filesystem::path program_;
  std::mutex mutex_;
  std::optional<UpdateRelease> offered_;
  bool installing_ = false;
};

}  // namespace vokt::shell::plugins
