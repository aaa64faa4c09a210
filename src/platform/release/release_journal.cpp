/*
 * Moves a staged release into the installation folder so that a cut-off install can be carried on
 * from where it stopped. prepare_staging makes a marked staging folder, the caller fills its
 * release folder, commit_install writes the record, and finish_install replays that record with
 * renames and removals. The state lives on disk: the mark says whose the folder is, and the record
 * says whether the install is decided. Each of these steps takes the InstallLock, which the caller
 * holds throughout. Release files are reached folder by folder through descriptors, so links in
 * their paths are not followed.
 */
#include "platform/release/release_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "lib/core/fd_io.h"
#include "platform/release/os_reason.h"
#include "platform/release/release_list.h"

namespace vokt::release {

namespace fs = std::filesystem;

namespace {

// Marks a staging folder as the program's own; a folder of that name without it is somebody
// else's.
constexpr const char* kOwnMark = "vokt-staging";
constexpr const char* kRecord = "ready";
constexpr const char* kRecordDraft = "ready.tmp";
constexpr const char* kReleaseFolder = "release";
constexpr std::string_view kRecordHeader = "vokt-install 1";

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

Error failure(std::string_view what, int error) {
  return Error{fmt::format("Uppdateringen kunde inte installeras ({}): {}", what, os_reason(error))};
}

// O_NOFOLLOW guards only the last part of `name`; earlier parts may still be links, which is why
// open_parent passes one part at a time.
Fd open_folder(int at, const char* name) {
  return Fd(::openat(at, name, O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
}

// "icons/a.svg" gives {"icons", "a.svg"} and "vokt" gives {"vokt"}. There is always at least one
// part, so callers may use back().
std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The folder that holds `path`'s last part below `root`, never through a link; folders that do
// not exist are made when `make` is set, else the answer is an invalid descriptor.
Result<Fd> open_parent(int root, const std::vector<std::string>& parts, bool make) {
  // A duplicate, since the loop closes each folder it leaves while `root` stays the caller's. The
  // 3 keeps it clear of descriptors 0 to 2. A path of one part skips the loop and returns this
  // duplicate.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 3));
  if (!current.valid()) return failure("mappen", errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next = open_folder(current.get(), parts[i].c_str());
    if (!next.valid() && errno == ENOENT && make) {
      // The umask can take bits from this mode, so the fchmodat below sets 0755 again. EEXIST is
      // no failure here, as the open that follows finds out whether the name is a folder.
      if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return failure(parts[i], errno);
      ::fchmodat(current.get(), parts[i].c_str(), 0755, 0);
      next = open_folder(current.get(), parts[i].c_str());
    }
    if (!next.valid()) {
      // put_file reads this as a file already moved, drop_file as nothing left to remove.
      if (errno == ENOENT && !make) return Fd();
      return Error{
          fmt::format("Uppdateringen kunde inte installeras: {} i installationsmappen är ingen mapp", parts[i])};
    }
    // The swap leaves the outer folder in `next`, which closes it at the end of this pass.
    current = std::move(next);
  }
  return current;
}

bool is_own_staging(int staging) {
  struct stat mark {};
  return ::fstatat(staging, kOwnMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(mark.st_mode);
}

void sync_folder(int fd) {
  if (fd >= 0) ::fsync(fd);
}

Status remove_tree(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);  // removes links themselves, never what they point to
  if (error) return failure(folder.filename().string(), error.value());
  return ok_status();
}

// One line of another form, even an empty one, refuses the whole record, so a plan is never read
// in part. "put icons/a.svg" adds "icons/a.svg" to put, while "put ../x" fails is_release_path and
// gives nullopt.
std::optional<InstallPlan> parse_record(std::string_view text) {
  InstallPlan plan;
  bool header = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!header) {
      if (line != kRecordHeader) return std::nullopt;
      header = true;
    } else if (line.starts_with("version ")) {
      plan.version = std::string(line.substr(8));
    } else if (line.starts_with("put ") && is_release_path(line.substr(4))) {
      plan.put.emplace_back(line.substr(4));
    } else if (line.starts_with("drop ") && is_release_path(line.substr(5))) {
      plan.drop.emplace_back(line.substr(5));
    } else {
      return std::nullopt;
    }
  }
  if (!header) return std::nullopt;
  return plan;
}

std::string format_record(const InstallPlan& plan) {
  std::string text = fmt::format("{}\nversion {}\n", kRecordHeader, plan.version);
  for (const auto& file : plan.put) text += fmt::format("put {}\n", file);
  for (const auto& file : plan.drop) text += fmt::format("drop {}\n", file);
  return text;
}

// Renames the staged file over its name in the installation; a file already moved by an
// earlier, cut-off finish is done.
Status put_file(int root, int staged, const std::string& file) {
  const auto parts = parts_of(file);
  auto from = open_parent(staged, parts, false);
  if (!from) return Error{from.error()};
  if (!from.value().valid()) return ok_status();
  struct stat seen {};
  if (::fstatat(from.value().get(), parts.back().c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    // If a run stopped after "vokt" of {"vokt", "icons/a.svg"}, the next one finds no staged
    // "vokt", returns ok here and goes on to the second file.
    if (errno == ENOENT) return ok_status();
    return failure(file, errno);
  }
  auto to = open_parent(root, parts, true);
  if (!to) return Error{to.error()};
  // A rename replaces the old file in one step, so the name leads to either the whole old file or
  // the whole new one, also when the run stops here.
  if (::renameat(from.value().get(), parts.back().c_str(), to.value().get(), parts.back().c_str()) != 0)
    return failure(file, errno);
  return ok_status();
}

// Removes a file of the old release, and the folders it leaves empty that the new release does
// not use. A folder or anything else the user put at that name stays.
void drop_file(int root, const std::string& file, const std::set<std::string>& kept_folders) {
  auto parts = parts_of(file);
  auto parent = open_parent(root, parts, false);
  if (!parent || !parent.value().valid()) return;
  struct stat seen {};
  if (::fstatat(parent.value().get(), parts.back().c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(seen.st_mode) && !S_ISLNK(seen.st_mode)) return;
  ::unlinkat(parent.value().get(), parts.back().c_str(), 0);
  // Works upwards: for "icons/old/a.svg" the first pass tries "icons/old", the next "icons", and
  // then one part is left and the loop ends. The installation folder itself is never tried.
  while (parts.size() > 1) {
    parts.pop_back();
    std::string folder = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) folder += "/" + parts[i];
    if (kept_folders.contains(folder)) return;
    auto holder = open_parent(root, parts, false);
    if (!holder || !holder.value().valid()) return;
    if (::unlinkat(holder.value().get(), parts.back().c_str(), AT_REMOVEDIR) != 0) return;  // not empty
  }
}

// An empty string means there is no record, so the install was not committed. A record file of
// zero bytes must therefore be an error, or a damaged commit would pass for none.
Result<std::string> read_record(int staging) {
  Fd fd(::openat(staging, kRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::string();
    return failure(kRecord, errno);
  }
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(kRecord, errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > (16u << 20)) return Error{"Uppdateringens installationslista är för stor"};
  }
  if (text.empty()) return Error{"Uppdateringens installationslista är tom"};
  return text;
}

Result<Fd> open_installation(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return failure(folder.string(), errno);
  return fd;
}

}  // namespace

InstallLock::InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

Result<std::optional<InstallLock>> InstallLock::try_take(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(folder.string(), errno);
  // The lock belongs to this open of the folder, so a second open in the same process is refused
  // as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<InstallLock>();
    return failure(folder.string(), error);
  }
  return std::optional<InstallLock>(InstallLock(fd));
}

Result<InstallLock> InstallLock::take(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(folder.string(), errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return failure(folder.string(), error);
  }
  return InstallLock(fd);
}

fs::path staged_release_folder(const fs::path& staging) { return staging / kReleaseFolder; }

Result<fs::path> prepare_staging(const fs::path& folder, const InstallLock& lock) {
  // Settles what an earlier install left. A name that still exists after this is an unmarked
  // folder that was not empty, or no folder at all, and the mkdir below then fails with EEXIST.
  auto finished = finish_install(folder, lock);
  if (!finished) return Error{finished.error()};
  const fs::path staging = folder / kStagingName;
  if (::mkdir(staging.c_str(), 0700) != 0) {
    if (errno == EEXIST)
      return Error{
          fmt::format("Uppdateringen kan inte installeras: {} i installationsmappen hör inte till Vokt. Flytta "
                      "undan den och försök igen.",
                      kStagingName)};
    return failure(std::string(kStagingName), errno);
  }
  Fd dir = open_folder(AT_FDCWD, staging.c_str());
  // The mark comes before the release folder: a cut before it leaves an empty folder, which
  // finish_install removes with rmdir, and a cut after it leaves a marked one without a record,
  // which it clears whole.
  Fd mark(dir.valid() ? ::openat(dir.get(), kOwnMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1);
  if (!mark.valid() || ::mkdirat(dir.get(), kReleaseFolder, 0700) != 0) {
    const int error = errno;
    (void)remove_tree(staging);
    return failure(std::string(kStagingName), error);
  }
  return staging;
}

void discard_staging(const fs::path& folder, const InstallLock&) {
  const fs::path staging = folder / kStagingName;
  Fd dir = open_folder(AT_FDCWD, staging.c_str());
  // Looks for the mark but not for a record, so it must not be called after commit_install: that
  // would throw away a decided install.
  if (dir.valid() && is_own_staging(dir.get())) (void)remove_tree(staging);
}

// The plan's two lists must not share a name, since finish_install drops after it puts and would
// remove the new file.
Status commit_install(const fs::path& folder, const InstallPlan& plan, const InstallLock&) {
  const fs::path staging = folder / kStagingName;
  Fd dir = open_folder(AT_FDCWD, staging.c_str());
  if (!dir.valid()) return failure(std::string(kStagingName), errno);
  // Everything staged is on disk before the record that makes it count.
  if (::syncfs(dir.get()) != 0) return failure(std::string(kStagingName), errno);
  const std::string record = format_record(plan);
  {
    ::unlinkat(dir.get(), kRecordDraft, 0);
    Fd draft(::openat(dir.get(), kRecordDraft, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!draft.valid()) return failure(kRecordDraft, errno);
    if (const int error = write_all_or_errno(draft.get(), record.data(), record.size()); error != 0)
      return failure(kRecordDraft, error);
    // Before the rename, or after a power cut the record's name could stand for a file whose bytes
    // never reached the disk.
    if (::fsync(draft.get()) != 0) return failure(kRecordDraft, errno);
  }
  if (::renameat(dir.get(), kRecordDraft, dir.get(), kRecord) != 0) return failure(kRecord, errno);
  // The rename is a change to the folder, so the folder is synced to make the commit last.
  sync_folder(dir.get());
  return ok_status();
}

Result<FinishedInstall> finish_install(const fs::path& folder, const InstallLock&, const StepHook& on_step) {
  const auto step = [&](std::string_view name) {
    if (on_step) on_step(name);
  };
  const fs::path staging = folder / kStagingName;
  Fd dir = open_folder(AT_FDCWD, staging.c_str());
  if (!dir.valid()) return FinishedInstall{};  // nothing staged, or not a folder of ours
  if (!is_own_staging(dir.get())) {
    // Made but not yet marked when the install was cut off: empty, or somebody else's.
    ::rmdir(staging.c_str());
    return FinishedInstall{};
  }
  auto text = read_record(dir.get());
  if (!text) return Error{text.error()};
  if (text.value().empty()) {  // cut off before its commit: the installed release is whole
    if (auto removed = remove_tree(staging); !removed) return Error{removed.error()};
    return FinishedInstall{};
  }
  const auto plan = parse_record(text.value());
  if (!plan) return Error{"Uppdateringens installationslista har fel form"};

  auto root = open_installation(folder);
  if (!root) return Error{root.error()};
  Fd staged = open_folder(dir.get(), kReleaseFolder);
  if (!staged.valid() && errno != ENOENT) return failure(kReleaseFolder, errno);
  for (const auto& file : plan->put) {
    if (staged.valid()) {
      if (auto put = put_file(root.value().get(), staged.get(), file); !put) return Error{put.error()};
    }
    step("put " + file);
  }
  const std::set<std::string> kept = folders_of(plan->put);
  for (const auto& file : plan->drop) {
    drop_file(root.value().get(), file, kept);
    step("drop " + file);
  }
  // The renames and removals must be on disk before the record goes; otherwise a power cut could
  // lose some of them with no record left to repeat them from.
  if (::syncfs(root.value().get()) != 0) return failure(folder.string(), errno);
  // With the record gone, what is left in the staging folder is only its emptied folders.
  if (::unlinkat(dir.get(), kRecord, 0) != 0 && errno != ENOENT) return failure(kRecord, errno);
  sync_folder(dir.get());
  if (auto removed = remove_tree(staging); !removed) return Error{removed.error()};
  sync_folder(root.value().get());
  step("finished");
  return FinishedInstall{true, plan->version};
}

Result<FinishedInstall> finish_interrupted_install(const fs::path& folder) {
  const fs::path staging = folder / kStagingName;
  struct stat seen {};
  // Without a staging folder the lock is not touched, so an ordinary start neither waits nor fails
  // on it.
  if (::lstat(staging.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)) return FinishedInstall{};
  auto lock = InstallLock::try_take(folder);
  if (!lock) return Error{lock.error()};
  if (lock.value()) return finish_install(folder, *lock.value());
  // Another process of the program installs: its download is none of this start's business,
  // but a committed install is finished (by it) before anything of the release is loaded.
  if (::lstat((staging / kRecord).c_str(), &seen) != 0) return FinishedInstall{};
  // If the other process ends early, its lock goes with it and the finish below takes over; if it
  // completed, there is no staging folder and the answer has `installed` false.
  auto waited = InstallLock::take(folder);
  if (!waited) return Error{waited.error()};
  return finish_install(folder, waited.value());
}

}  // namespace vokt::release
