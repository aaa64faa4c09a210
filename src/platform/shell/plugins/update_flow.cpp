/*
 * Carries an update from the server's manifest to an installed release. check fetches the manifest
 * and remembers the offer along with the version it was compared to; download_and_install accepts
 * only that offer and passes it to install, which locks the folder, downloads into staging,
 * verifies the signature and calls install_release. mutex_ guards offered_, offered_over_ and
 * installing_ and is held just long enough to read or set them, not during network or disk work.
 */
#include "platform/shell/plugins/update_flow.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "lib/logging/log_line.h"
#include "platform/release/os_reason.h"
#include "platform/shell/plugins/http_get.h"
#include "platform/shell/plugins/minisign.h"
#include "platform/shell/plugins/release_install.h"

namespace vokt::shell::plugins {

namespace {

// Upper limits for the two downloads: 1 MiB for the manifest, which is held in memory, and 1 GiB
// for the archive, which goes to a file.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxReleaseBytes = std::size_t{1} << 30;

constexpr const char* kDownloadName = "download";

// The trusted comment's fields, separated by tabs or blanks, hold "<key>:<value>".
bool names_field(std::string_view comment, std::string_view key, std::string_view value) {
  // Whole fields are compared, so "version:1.2" is not found in a comment that says
  // "version:1.2.0". Two blanks in a row give an empty part, which cannot match since the wanted
  // text has a colon.
  const std::string wanted = fmt::format("{}:{}", key, value);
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

// The signature of `release`, readable, made with `key` and bound to the release's version and
// to this platform.
Result<MinisignSignature> release_signature(const MinisignPublicKey& key, const UpdateRelease& release) {
  auto signature = parse_minisign_signature(key, release.signature);
  if (!signature) return Error{signature.error()};
  const std::string& comment = signature.value().trusted_comment;
  // A signature may be genuine and still belong to another release or platform; these two tests
  // tie it to this one.
  if (!names_field(comment, "version", release.version))
    return Error{fmt::format("Uppdateringens signatur gäller inte version {} (betrodd kommentar: \"{}\")",
                             release.version, comment)};
  if (!names_field(comment, "platform", kUpdatePlatform))
    return Error{
        fmt::format("Uppdateringens signatur gäller inte den här datorns plattform {} (betrodd kommentar: \"{}\")",
                    kUpdatePlatform, comment)};
  return signature;
}

}  // namespace

UpdateFlow::UpdateFlow(std::string endpoint, std::string pubkey, std::filesystem::path program,
                       release::StepHook on_step)
    : endpoint_(std::move(endpoint)),
      pubkey_(std::move(pubkey)),
      program_(std::move(program)),
      on_step_(std::move(on_step)) {}

Result<std::optional<UpdateRelease>> UpdateFlow::check(std::string_view current_version) {
  auto found = find(current_version);
  if (!found) {
    log_line(fmt::format("ERROR: UPDATER: sökningen efter uppdateringar misslyckades: {}", found.error()),
             LogStream::Stderr);
    return found;
  }
  // Reached only after a successful search: a failed one leaves the earlier offer standing, while
  // one that finds nothing clears it.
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
  // An error and an empty answer both leave here, as neither has a signature to test.
  if (!release || !release.value()) return release;
  // A release whose signature cannot be used is not offered at all.
  auto key = parse_minisign_public_key(pubkey_);
  if (!key) return Error{key.error()};
  // Only the signature's form, version and platform can be tested now; the archive is checked
  // against it in install, after the download.
  if (auto signature = release_signature(key.value(), *release.value()); !signature) return Error{signature.error()};
  return release;
}

Status UpdateFlow::download_and_install(std::string_view version, const UpdateProgress& progress) {
  UpdateRelease release;
  std::string running;
  Status taken = ok_status();
  {
    // Testing and setting installing_ under one lock lets only one of two simultaneous calls
    // through. The offer is copied, so a later check can replace offered_ without changing the
    // running install.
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
  // Created only after the refusals have returned, so a refused call cannot clear the flag of the
  // install that is running. The destructor clears it on every way out from here, exceptions
  // included.
  struct Done {
    UpdateFlow* flow;
    ~Done() {
      std::lock_guard lock(flow->mutex_);
      flow->installing_ = false;
    }
  } done{this};

  std::optional<Failure> failed;
  // Versions that cannot be compared count as equal and are refused, just as 1.2.0 over 1.2.0 is.
  if (compare_versions(release.version, running).value_or(0) <= 0) {
    failed = Failure{{}, fmt::format("Version {} är inte nyare än den som körs ({})", release.version, running)};
  } else {
    failed = install(release, progress);
  }
  if (!failed) return ok_status();
  log_line(fmt::format("ERROR: UPDATER: uppdateringen {} kunde inte installeras: {}", release.version, failed->reason),
           LogStream::Stderr);
  // The prefix tells the caller the kind of failure; the log gets the reason without it.
  return Error{fmt::format("{}{}", failed->prefix, failed->reason)};
}

std::optional<UpdateFlow::Failure> UpdateFlow::install(const UpdateRelease& release, const UpdateProgress& progress) {
  const auto other = [](std::string reason) { return Failure{{}, std::move(reason)}; };
  if (program_.empty()) return other("Programfilen kunde inte hittas");
  const std::filesystem::path folder = program_.parent_path();
  // Everything that can be known before the download is checked first.
  if (auto writable = check_release_folder(folder); !writable) return Failure{kReadOnlyFailurePrefix, writable.error()};
  auto key = parse_minisign_public_key(pubkey_);
  if (!key) return other(key.error());
  auto signature = release_signature(key.value(), release);
  if (!signature) return other(signature.error());
  // installing_ covers this object only; the lock covers the folder. There are three outcomes: an
  // error, an empty value when the lock is already taken, or the lock, which the staging and
  // install calls below require.
  auto lock = release::InstallLock::try_take(folder);
  if (!lock) return other(lock.error());
  if (!lock.value()) return other("En uppdatering installeras redan");
  auto staging = release::prepare_staging(folder, *lock.value());
  if (!staging) return other(staging.error());

  const std::filesystem::path archive = staging.value() / kDownloadName;
  // Opened for reading as well, because the signature check reads the download back through the
  // same descriptor.
  const int fd = ::open(archive.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first, since discard_staging may overwrite errno.
    const int error = errno;
    release::discard_staging(folder, *lock.value());
    return other(fmt::format("Uppdateringen kunde inte sparas: {}", release::os_reason(error)));
  }
  HttpGetOptions options;
  options.max_bytes = kMaxReleaseBytes;
  options.on_start = progress.started;
  options.on_chunk = progress.progress;
  const HttpFileOutcome downloaded = http_get_to_file(release.url, options, fd);
  // A failed download skips the verification and puts its error in the same Result, so both
  // failures discard the staging folder in one place.
  Result<std::string> verified = downloaded.status ? verify_minisign_file(key.value(), signature.value(), fd)
                                                   : Result<std::string>(Error{downloaded.status.error()});
  ::close(fd);
  if (!verified) {
    release::discard_staging(folder, *lock.value());
    return Failure{downloaded.network ? kNetworkFailurePrefix : std::string_view(), verified.error()};
  }
  // Told after the signature has passed but before unpacking, so the install can still fail after
  // this call.
  if (progress.finished) progress.finished();
  ReleaseToInstall to_install{archive, program_.filename().string(), release.version};
  // No discard here: install_release has already done it if the failure came before or in the
  // commit, and a committed install still has to be finished.
  if (auto installed = install_release(folder, *lock.value(), to_install, on_step_); !installed)
    return other(installed.error());
  log_line(fmt::format("UPDATER: uppdateringen {} är installerad i {} ({})", release.version, folder.string(),
                       verified.value()));
  return std::nullopt;
}

}  // namespace vokt::shell::plugins
