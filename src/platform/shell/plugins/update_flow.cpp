#include "platform/shell/plugins/update_flow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "lib/logging/log_line.h"
#include "platform/shell/plugins/atomic_file.h"
#include "platform/shell/plugins/http_get.h"
#include "platform/shell/plugins/minisign.h"

namespace vokt::shell::plugins {

namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxProgramBytes = std::size_t{1} << 30;

}  // namespace

UpdateFlow::UpdateFlow(std::string endpoint, std::string pubkey, std::filesystem::path program)
    : endpoint_(std::move(endpoint)), pubkey_(std::move(pubkey)), program_(std::move(program)) {}

Result<std::optional<UpdateRelease>> UpdateFlow::check(std::string_view current_version) {
  if (endpoint_.empty()) return Error{"Ingen uppdateringsserver är inställd"};
  HttpGetOptions options;
  options.max_bytes = kMaxManifestBytes;
  options.timeout = std::chrono::seconds(30);
  auto body = http_get(endpoint_, options);
  if (!body) return Error{body.error()};
  const std::string_view text(reinterpret_cast<const char*>(body.value().data()), body.value().size());
  auto release = parse_update_manifest(text, current_version);
  if (!release) return release;
  std::lock_guard lock(mutex_);
  offered_ = release.value();
  return release;
}

Status UpdateFlow::download_and_install(std::string_view version, const UpdateProgress& progress) {
  UpdateRelease release;
  {
    std::lock_guard lock(mutex_);
    if (!offered_ || offered_->version != version) return Error{"Ingen sådan uppdatering erbjuds; sök efter den först"};
    if (installing_) return Error{"En uppdatering installeras redan"};
    installing_ = true;
    release = *offered_;
  }
  struct Done {
    UpdateFlow* flow;
    ~Done() {
      std::lock_guard lock(flow->mutex_);
      flow->installing_ = false;
    }
  } done{this};

  if (program_.empty()) return Error{"Programfilen kunde inte hittas"};
  // A system-wide installation belongs to its package manager; find that out before downloading.
  const std::filesystem::path folder = program_.parent_path();
  if (::access(folder.c_str(), W_OK) != 0)
    return Error{
        fmt::format("Vokt kan inte uppdatera sig själv här: mappen {} är skrivskyddad. En sådan installation "
                    "uppdateras av pakethanteraren.",
                    folder.string())};
  struct stat installed {};
  if (::stat(program_.c_str(), &installed) != 0)
    return Error{fmt::format("Programfilen {} kunde inte läsas: {}", program_.string(), std::strerror(errno))};
  auto key = parse_minisign_public_key(pubkey_);
  if (!key) return Error{key.error()};

  HttpGetOptions options;
  options.max_bytes = kMaxProgramBytes;
  options.on_start = progress.started;
  options.on_chunk = progress.progress;
  auto program = http_get(release.url, options);
  if (!program) return Error{program.error()};
  auto verified = verify_minisign(key.value(), release.signature, program.value());
  if (!verified) {
    log_line(fmt::format("ERROR: UPDATER: uppdateringen {} avvisades: {}", release.version, verified.error()),
             LogStream::Stderr);
    return Error{verified.error()};
  }
  if (progress.finished) progress.finished();
  if (auto replaced = replace_file(program_, program.value(), installed.st_mode & 07777); !replaced) return replaced;
  log_line(fmt::format("UPDATER: uppdateringen {} är installerad ({})", release.version, verified.value()));
  return ok_status();
}

}  // namespace vokt::shell::plugins
