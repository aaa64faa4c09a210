/*
 * Keeps the transcribed segments of a running recording in an append-only text file, so that they
 * outlive the process. The append side opens the file anew for each segment, writes one line and
 * closes it, so no descriptor or other state is held between calls. The read side loads the whole
 * file and passes over what does not parse instead of failing. Both sides meet only through the
 * file name, built from a key or from the name of the WAV beside it.
 */
#include "audio/session_segments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "audio/session_files.h"
#include "database/record_args.h"
#include "lib/core/fd_io.h"

namespace vokt::audio {
namespace {

constexpr std::string_view kPrefix = "session_";
constexpr std::string_view kSuffix = ".segments.jsonl";

// Opens the file for appending; creates it exclusively when it is not there yet.
Result<int> open_for_append(const std::filesystem::path& file) {
  // The second round covers a file that appears between the two opens: the exclusive create then
  // fails with EEXIST and the plain open is tried again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT) return Error{errno_text(errno)};
    // With O_EXCL even a dangling link at this path fails the create; 0600 keeps the transcript
    // readable by its owner only.
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return Error{errno_text(errno)};
  }
  return Error{errno_text(EEXIST)};
}

// Whether the file's last byte ends a line (an empty file does).
bool ends_with_newline(int fd, off_t size) {
  if (size == 0) return true;
  char last = 0;
  return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

}  // namespace

std::filesystem::path session_segments_path(const std::filesystem::path& folder, std::uint64_t key) {
  return folder / fmt::format("{}{}{}", kPrefix, key, kSuffix);
}

std::optional<std::filesystem::path> segments_beside(const std::filesystem::path& session_wav) {
  const std::string name = session_wav.filename().string();
  if (!parse_session_file_timestamp(name)) return std::nullopt;
  // The 4 is the length of ".wav". The digits are copied as text, so "session_1700000000000.wav"
  // gives "session_1700000000000.segments.jsonl".
  const std::string_view digits = std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - 4);
  return session_wav.parent_path() / fmt::format("{}{}{}", kPrefix, digits, kSuffix);
}

std::optional<std::uint64_t> parse_segments_file_key(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  // The prefix ends in "_", which the suffix lacks, so the two cannot overlap and the length
  // cannot wrap below zero.
  const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Seventeen digits stay far below the 64-bit limit, so the sum below cannot overflow.
  if (digits.size() < 10 || digits.size() > 17) return std::nullopt;
  std::uint64_t key = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    key = key * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return key;
}

Status append_session_segment(const std::filesystem::path& file, const Segment& segment) {
  Result<int> opened = open_for_append(file);
  if (!opened) return Error{opened.error()};
  const int fd = opened.value();
  struct stat st {};
  Status written = ok_status();
  if (::fstat(fd, &st) != 0) {
    written = Error{errno_text(errno)};
  } else {
    std::string line = ends_with_newline(fd, st.st_size) ? std::string() : std::string("\n");
    line += to_json(segment);
    line += '\n';
    // The rollback cuts to the size read before this write, so appends to one file must not
    // overlap.
    written = write_all(fd, line.data(), line.size());
    if (!written) {
      // A line that did not reach the file whole is taken back; where even that fails, the
      // next append closes it and the reader leaves it out.
      const int taken_back = ::ftruncate(fd, st.st_size);
      static_cast<void>(taken_back);
    }
  }
  ::close(fd);
  return written;
}

std::vector<Segment> read_session_segments(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Segment> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a last line without its end was cut off
    auto parsed = parse_json_keeping_duplicates(std::string_view(text).substr(start, end - start));
    // Moved on before the checks, since a skipped line would otherwise be read again forever.
    start = end + 1;
    if (!parsed) continue;
    auto segment = read_segment(parsed.value());
    if (!segment) continue;
    // Ids found in a line are dropped; the caller gets segments tied to no row.
    segment.value().id.reset();
    segment.value().recording_id.reset();
    segments.push_back(std::move(segment).value());
  }
  return segments;
}

void remove_session_segments(const std::filesystem::path& file) {
  // The error_code form does not throw, and its result is ignored.
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace vokt::audio
