#include "platform/shell/plugins/update_flow.h"

#include <fmt/format.h>

#include "lib/logging/log_line.h"
#include "platform/shell/plugins/http_get.h"
#include "platform/shell/plugins/minisign.h"
#include "platform/shell/plugins/release_install.h"

namespace vokt::shell::plugins {

namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxReleaseBytes = std::size_t{1} << 30;

// The trusted comment's fields, separated by tabs or blanks, hold "version:" and the version.
bool names_version(std::string_view comment, std::string_view version) {
  const std::string wanted = fmt::format("version:{}", version);
  std::size_t start = 0;
  while (start <= comment.size()) {
    const std::size_t end = comment.find_first_of(" \t", start);
    const std::string_view part =
        comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == wanted) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// The signature of `release`, readable, made with `key` and bound to the release's version.
Result<MinisignSignature> release_signature(const MinisignPublicKey& key, const UpdateRelease& release) {
  auto signature = parse_minisign_signature(key, release.signature);
  if (!signature) return Error{signature.error()};
  if (!names_version(signature.value().trusted_comment, release.version))
    return Error{fmt::format("Uppdateringens signatur gäller inte version {} (betrodd kommentar: \"{}\")",
                             release.version, signature.value().trusted_comment)};
  return signature;
}

}  // namespace

UpdateFlow::UpdateFlow(std::string endpoint, std::string pubkey, std::filesystem::path program)
    : endpoint_(std::move(endpoint)), pubkey_(std::move(pubkey)), program_(std::move(program)) {}

Result<std::optional<UpdateRelease>> UpdateFlow::check(std::string_view current_version) {
  auto found = find(current_version);
  if (!found) {
    log_line(fmt::format("ERROR: UPDATER: sökningen efter uppdateringar misslyckades: {}", found.error()),
             LogStream::Stderr);
    return found;
  }
  std::lock_guard lock(mutex_);
  offered_ = found.value();
  offered_over_ = std::string(current_version);
  return found;
}

Result<std::optional<UpdateRelease>> UpdateFlow::find(std::string_view current_version) {
  if (endpoint_.empty()) return Error{"Ingen uppdateringsserver är inställd"};
  HttpGetOptions options;
  options.max_bytes = kMaxManifestBytes;
  options.timeout = std::chrono::seconds(30);
  auto body = http_get(endpoint_, options);
  if (!body) return Error{body.error()};
  const std::string_view text(reinterpret_cast<const char*>(body.value().data()), body.value().size());
  auto release = parse_update_manifest(text, current_version);
  if (!release || !release.value()) return release;
  // A release whose signature cannot be used is not offered at all.
  auto key = parse_minisign_public_key(pubkey_);
  if (!key) return Error{key.error()};
  if (auto signature = release_signature(key.value(), *release.value()); !signature) return Error{signature.error()};
  return release;
}

Status UpdateFlow::download_and_install(std::string_view version, const UpdateProgress& progress) {
  UpdateRelease release;
  std::string running;
  Status taken = ok_status();
  {
    std::lock_guard lock(mutex_);
    if (!offered_ || offered_->version != version) {
      taken = Error{"Ingen sådan uppdatering erbjuds; sök efter den först"};
    } else if (installing_) {
      taken = Error{"En uppdatering installeras redan"};
    } else {
      installing_ = true;
      release = *offered_;
      running = offered_over_;
    }
  }
  if (!taken) {
    log_line(fmt::format("ERROR: UPDATER: uppdateringen {} kunde inte installeras: {}", version, taken.error()),
             LogStream::Stderr);
    return taken;
  }
  struct Done {
    UpdateFlow* flow;
    ~Done() {
      std::lock_guard lock(flow->mutex_);
      flow->installing_ = false;
    }
  } done{this};

  Status installed = ok_status();
  if (compare_versions(release.version, running).value_or(0) <= 0) {
    installed = Error{fmt::format("Version {} är inte nyare än den som körs ({})", release.version, running)};
  } else {
    installed = install(release, progress);
  }
  if (!installed) {
    log_line(
        fmt::format("ERROR: UPDATER: uppdateringen {} kunde inte installeras: {}", release.version, installed.error()),
        LogStream::Stderr);
  }
  return installed;
}

Status UpdateFlow::install(const UpdateRelease& release, const UpdateProgress& progress) {
  if (program_.empty()) return Error{"Programfilen kunde inte hittas"};
  const std::filesystem::path folder = program_.parent_path();
  // Everything that can be known before the download is checked first.
  if (auto writable = check_release_folder(folder); !writable) return writable;
  auto key = parse_minisign_public_key(pubkey_);
  if (!key) return Error{key.error()};
  auto signature = release_signature(key.value(), release);
  if (!signature) return Error{signature.error()};

  HttpGetOptions options;
  options.max_bytes = kMaxReleaseBytes;
  options.on_start = progress.started;
  options.on_chunk = progress.progress;
  auto archive = http_get(release.url, options);
  if (!archive) return Error{archive.error()};
  auto verified = verify_minisign(key.value(), signature.value(), archive.value());
  if (!verified) return Error{verified.error()};
  if (progress.finished) progress.finished();
  if (auto replaced = install_release(folder, program_.filename().string(), archive.value()); !replaced)
    return replaced;
  log_line(fmt::format("UPDATER: uppdateringen {} är installerad i {} ({})", release.version, folder.string(),
                       verified.value()));
  return ok_status();
}

}  // namespace vokt::shell::plugins
