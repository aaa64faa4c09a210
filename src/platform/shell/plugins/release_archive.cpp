/*
 * The archive is read once from front to back, with libarchive pulling blocks through read_source,
 * and entries are written as they come. For each header the name is split and checked, the top
 * folder is taken off, and write_entry creates the file or folder relative to an open descriptor
 * of the target. Source remembers read errors and the end of input, which is how a damaged or
 * cut-off archive is told from an unreadable one. The first problem ends the work, and what was
 * unpacked by then stays in the folder.
 */
#include "platform/shell/plugins/release_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/core/fd_io.h"
#include "platform/release/os_reason.h"
#include "platform/release/release_journal.h"

namespace vokt::shell::plugins {

namespace {

Error malformed(std::string_view why) { return Error{fmt::format("Uppdateringsarkivet har fel form: {}", why)}; }

// An empty `name` stands for a failure that belongs to no particular entry.
Error unpack_failure(std::string_view name, int error) {
  if (name.empty()) return Error{fmt::format("Uppdateringen kunde inte packas upp: {}", release::os_reason(error))};
  return Error{fmt::format("Uppdateringen kunde inte packas upp ({}): {}", name, release::os_reason(error))};
}

// Owns one descriptor and closes it when it dies; -1 means none. Moving leaves -1 behind, so
// nothing is closed twice.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The old descriptor passes to `other` and is closed when that one dies; in open_parent this
    // happens at the end of each turn of the loop.
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The archive file handed to the reader a block at a time, so that a release of any size is
// read with this buffer's memory. The reader asking again after the end means it wanted more
// than the archive holds.
struct Source {
  int fd = -1;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(256 * 1024);
  bool ran_out = false;
  int read_error = 0;
};

la_ssize_t read_source(struct archive*, void* opaque, const void** block) {
  auto* source = static_cast<Source*>(opaque);
  while (true) {
    const ssize_t n = ::read(source->fd, source->buffer.data(), source->buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept because libarchive learns only that the read failed, while read_failure needs the
      // errno for its message.
      source->read_error = errno;
      return -1;
    }
    // The 0 returned below tells libarchive that the input has ended; the flag stays set from then
    // on.
    if (n == 0) source->ran_out = true;
    *block = source->buffer.data();
    return static_cast<la_ssize_t>(n);
  }
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ArchiveFree>;

// A fatal answer from the reader as the updater reports it.
Error read_failure(struct archive* a, const Source& source, std::string_view what) {
  // The cause nearest the source goes first: a failed read or a missing end also makes libarchive
  // complain, but its text would then mislead.
  if (source.read_error != 0)
    return Error{fmt::format("Uppdateringen kunde inte läsas: {}", release::os_reason(source.read_error))};
  if (source.ran_out) return malformed("arkivet tar slut mitt i");
  const char* detail = archive_error_string(a);
  return malformed(fmt::format("{} ({})", what, detail != nullptr ? detail : "okänt fel"));
}

// The parts of an entry's name, or nothing when the name could leave the folder.
std::optional<std::vector<std::string>> name_parts(std::string_view name) {
  // Empty parts and "." are skipped, so "a//b/./c/" gives a, b, c and "./" gives an empty list.
  // "a/../b" is refused even though it would stay inside.
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.size() > 255) return std::nullopt;
    for (char c : part) {
      // The cast matters where char is signed: the UTF-8 bytes of "å" would be negative and pass
      // for control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// The folder that holds the entry's last part, made where missing; never through a link.
Result<Fd> open_parent(int root, const std::vector<std::string>& parts, const std::string& name) {
  // A duplicate, because `current` closes what it holds when replaced, and the caller still needs
  // `root` for later entries.
  Fd current(::dup(root));
  if (current.fd < 0) return unpack_failure("", errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // An existing name is let through whatever it is; the openat below then decides whether it is
    // a real folder.
    if (::mkdirat(current.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) return unpack_failure(name, errno);
    // Going down one part at a time makes O_NOFOLLOW apply to each of them; on a whole path it
    // would guard the last part alone.
    Fd next(::openat(current.fd, parts[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    if (next.fd < 0) return malformed(fmt::format("{} ligger inte i en mapp", name));
    current = std::move(next);
  }
  return current;
}

// Copies the current entry's data into `fd`.
Status copy_data(struct archive* a, const Source& source, int fd, const std::string& name) {
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) return ok_status();
    // A negative answer, even a warning, ends the copy, so damaged data is not taken for a whole
    // file.
    if (n < 0) return read_failure(a, source, fmt::format("{} kan inte läsas", name));
    if (const int error = write_all_or_errno(fd, buffer.data(), static_cast<std::size_t>(n)); error != 0)
      return unpack_failure(name, error);
  }
}

Status write_entry(int root, const std::vector<std::string>& parts, const std::string& name, bool folder,
                   bool executable, struct archive* a, const Source& source) {
  if (parts.empty()) return ok_status();  // the archive's own top folder
  auto parent = open_parent(root, parts, name);
  if (!parent) return Error{parent.error()};
  const int dir = parent.value().fd;
  const char* last = parts.back().c_str();
  if (folder) {
    struct stat seen {};
    // The folder may already be there, made by open_parent for a file that came before it in the
    // archive. A link to a folder doesn't count as one.
    if (::mkdirat(dir, last, 0755) != 0 &&
        !(errno == EEXIST && ::fstatat(dir, last, &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(seen.st_mode)))
      return malformed(fmt::format("mappen {} kunde inte skapas", name));
    return ok_status();
  }
  // O_EXCL refuses a name that exists already, whether from an earlier entry or from before the
  // unpacking, so nothing is overwritten.
  Fd file(::openat(dir, last, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
  if (file.fd < 0) {
    if (errno == EEXIST) return malformed(fmt::format("{} finns två gånger", name));
    return unpack_failure(name, errno);
  }
  // The mode is set outright: the creation mode passes through the user's umask.
  if (::fchmod(file.fd, executable ? 0755 : 0644) != 0) return unpack_failure(name, errno);
  return copy_data(a, source, file.fd, name);
}

// A tar archive in any of the forms tar writes (ustar, pax, GNU, old tar), plain or compressed
// with gzip, bzip2, xz or zstd; no other archive format.
Reader open_reader(Source& source) {
  Reader reader(archive_read_new());
  if (!reader) return reader;
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_bzip2(reader.get());
  archive_read_support_filter_xz(reader.get());
  archive_read_support_filter_zstd(reader.get());
  // libarchive keeps the address of `source`, which must therefore stay in place for as long as
  // the reader lives. A failed opening is answered with an empty Reader.
  if (archive_read_open(reader.get(), &source, nullptr, read_source, nullptr) != ARCHIVE_OK) reader.reset();
  return reader;
}

}  // namespace

Result<std::vector<std::string>> unpack_release_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& folder) {
  Fd root(::open(folder.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
  if (root.fd < 0) return unpack_failure("", errno);
  Fd input(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.fd < 0) return Error{fmt::format("Uppdateringen kunde inte läsas: {}", release::os_reason(errno))};
  struct stat size {};
  if (::fstat(input.fd, &size) != 0 || size.st_size == 0) return malformed("arkivet är tomt");
  Source source;
  source.fd = input.fd;
  // Declared after `source` and `input`, so it is destroyed before both of them.
  Reader reader = open_reader(source);
  if (!reader) return malformed("inte ett tar-arkiv");
  struct archive* a = reader.get();
  std::size_t entries = 0;
  std::vector<std::string> files;
  while (true) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    // Warnings pass, as the entry can still be used; what lies below them is a failure.
    if (status < ARCHIVE_WARN) {
      // Failing on the very first header, with the input neither ended nor unreadable, means the
      // file is of another kind; later it means damage.
      if (entries == 0 && !source.ran_out && source.read_error == 0) return malformed("inte ett tar-arkiv");
      return read_failure(a, source, "ett huvud kan inte läsas");
    }
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) raw_name = archive_entry_pathname_utf8(entry);
    if (raw_name == nullptr) return malformed("ett namn kan inte läsas");
    // Copied, because libarchive reuses the entry for the next header.
    const std::string name = raw_name;
    const auto type = archive_entry_filetype(entry);
    const bool folder_entry = type == AE_IFDIR;
    // Hard links are asked about separately, since their entry can carry the type of an ordinary
    // file.
    const bool link = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
    if (link || (!folder_entry && type != AE_IFREG))
      return malformed(fmt::format("{} är varken en fil eller en mapp", name));
    auto parts = name_parts(name);
    if (!parts) return malformed(fmt::format("namnet {} pekar ut ur mappen", name));
    if (parts->empty() && folder_entry) continue;  // "./"
    // Everything lies in the release's one top folder, which the installation folder stands for.
    if (parts->empty() || parts->front() != kReleaseTopFolder || (parts->size() == 1 && !folder_entry))
      return malformed(fmt::format("{} ligger inte i mappen {}/", name, kReleaseTopFolder));
    // From here the parts are relative to the target folder, and the list is empty for the top
    // folder itself, which write_entry accepts without doing anything.
    parts->erase(parts->begin());
    if (!parts->empty() && parts->front() == release::kStagingName)
      return malformed(fmt::format("namnet {} är uppdateringens eget", name));
    // One execute bit for anyone is enough, and the archive's other mode bits are ignored: 0750
    // becomes 0755 and 0600 becomes 0644.
    const bool executable = (archive_entry_perm(entry) & 0111) != 0;
    if (auto written = write_entry(root.fd, *parts, name, folder_entry, executable, a, source); !written)
      return Error{written.error()};
    if (!folder_entry) {
      // A file has at least one part left here, because one named like the top folder itself was
      // refused above.
      std::string file = parts->front();
      for (std::size_t i = 1; i < parts->size(); ++i) file += "/" + (*parts)[i];
      files.push_back(std::move(file));
    }
    ++entries;
  }
  // Cut off right after an entry: the reader found no end marker where the archive stopped.
  if (source.ran_out && archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE) return malformed("arkivet tar slut mitt i");
  // An archive of folders alone is refused as well.
  if (files.empty()) return malformed("arkivet är tomt");
  // The order no longer depends on how the archive was packed.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vokt::shell::plugins
