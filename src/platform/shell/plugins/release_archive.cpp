#include "platform/shell/plugins/release_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/core/fd_io.h"

namespace vokt::shell::plugins {

namespace {

constexpr std::size_t kBlock = 512;

Error malformed(std::string_view why) { return Error{fmt::format("Uppdateringsarkivet har fel form: {}", why)}; }

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string_view field(const std::uint8_t* header, std::size_t offset, std::size_t length) {
  const char* start = reinterpret_cast<const char*>(header + offset);
  return {start, strnlen(start, length)};
}

std::optional<std::uint64_t> octal(const std::uint8_t* header, std::size_t offset, std::size_t length) {
  std::uint64_t value = 0;
  bool digits = false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(header[offset + i]);
    if (c == '\0' || c == ' ') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return value;
}

bool checksum_matches(const std::uint8_t* header) {
  const auto stored = octal(header, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
  return sum == *stored;
}

// The parts of an entry's name, or nothing when the name could leave the folder.
std::optional<std::vector<std::string>> name_parts(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.size() > 255) return std::nullopt;
    for (char c : part) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// The folder that holds the entry's last part, made where missing; never through a link.
Result<Fd> open_parent(int root, const std::vector<std::string>& parts, const std::string& name) {
  Fd current(::dup(root));
  if (current.fd < 0) return Error{fmt::format("Uppdateringen kunde inte packas upp: {}", std::strerror(errno))};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (::mkdirat(current.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST)
      return Error{fmt::format("Uppdateringen kunde inte packas upp ({}): {}", name, std::strerror(errno))};
    Fd next(::openat(current.fd, parts[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    if (next.fd < 0) return malformed(fmt::format("{} ligger inte i en mapp", name));
    current = std::move(next);
  }
  return current;
}

Status write_entry(int root, const std::vector<std::string>& parts, const std::string& name, bool folder,
                   bool executable, std::span<const std::uint8_t> data) {
  if (parts.empty()) return ok_status();  // the archive's own top folder
  auto parent = open_parent(root, parts, name);
  if (!parent) return Error{parent.error()};
  const int dir = parent.value().fd;
  const char* last = parts.back().c_str();
  if (folder) {
    struct stat seen {};
    if (::mkdirat(dir, last, 0755) != 0 &&
        !(errno == EEXIST && ::fstatat(dir, last, &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(seen.st_mode)))
      return malformed(fmt::format("mappen {} kunde inte skapas", name));
    return ok_status();
  }
  Fd file(::openat(dir, last, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
  if (file.fd < 0) {
    if (errno == EEXIST) return malformed(fmt::format("{} finns två gånger", name));
    return Error{fmt::format("Uppdateringen kunde inte packas upp ({}): {}", name, std::strerror(errno))};
  }
  // The mode is set outright: the creation mode passes through the user's umask.
  int error = ::fchmod(file.fd, executable ? 0755 : 0644) != 0 ? errno : 0;
  if (error == 0) error = write_all_or_errno(file.fd, data.data(), data.size());
  if (error != 0) return Error{fmt::format("Uppdateringen kunde inte packas upp ({}): {}", name, errno_text(error))};
  return ok_status();
}

}  // namespace

Status unpack_release_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& folder) {
  Fd root(::open(folder.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
  if (root.fd < 0) return Error{fmt::format("Uppdateringen kunde inte packas upp: {}", std::strerror(errno))};
  std::optional<std::string> long_name;
  std::size_t at = 0;
  std::size_t entries = 0;
  while (true) {
    if (archive.size() - at < kBlock) return malformed("arkivet tar slut mitt i");
    const std::uint8_t* header = archive.data() + at;
    if (std::all_of(header, header + kBlock, [](std::uint8_t b) { return b == 0; })) break;
    if (!checksum_matches(header)) return malformed("ett huvud har fel kontrollsumma");
    const std::string_view magic = field(header, 257, 6);
    if (!magic.starts_with("ustar")) return malformed("inte ett tar-arkiv");
    const auto size = octal(header, 124, 12);
    if (!size) return malformed("en storlek kan inte läsas");
    at += kBlock;
    if (*size > archive.size() - at) return malformed("arkivet tar slut mitt i");
    const std::span<const std::uint8_t> data = archive.subspan(at, *size);
    at += (*size + kBlock - 1) / kBlock * kBlock;
    if (at > archive.size()) return malformed("arkivet tar slut mitt i");

    const char type = static_cast<char>(header[156]);
    if (type == 'L') {  // GNU tar: the next entry's full name
      long_name = std::string(reinterpret_cast<const char*>(data.data()),
                              strnlen(reinterpret_cast<const char*>(data.data()), data.size()));
      continue;
    }
    std::string name;
    if (long_name) {
      name = std::move(*long_name);
      long_name.reset();
    } else {
      const std::string_view prefix = field(header, 345, 155);
      name = prefix.empty() || magic != "ustar" ? std::string(field(header, 0, 100))
                                                : fmt::format("{}/{}", prefix, field(header, 0, 100));
    }
    const bool folder_entry = type == '5';
    if (!folder_entry && type != '0' && type != '\0')
      return malformed(fmt::format("{} är varken en fil eller en mapp", name));
    const auto parts = name_parts(name);
    if (!parts) return malformed(fmt::format("namnet {} pekar ut ur mappen", name));
    const auto mode = octal(header, 100, 8).value_or(0644);
    if (auto written = write_entry(root.fd, *parts, name, folder_entry, (mode & 0111) != 0, data); !written)
      return written;
    ++entries;
  }
  if (entries == 0) return malformed("arkivet är tomt");
  // Every file and every folder entry on disk before the folder can take the program's place.
  if (::syncfs(root.fd) != 0)
    return Error{fmt::format("Uppdateringen kunde inte packas upp: {}", std::strerror(errno))};
  return ok_status();
}

}  // namespace vokt::shell::plugins
