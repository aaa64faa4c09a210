/*
 * Turns session files left in the temporary directory into library recordings: it reads the start
 * time from the name, decides whether the file is worth keeping and writes the row. Text comes
 * from the segments file beside the audio, both for the decision and for the row.
 */
#include "audio/session_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "audio/session_finalize.h"
#include "audio/session_segments.h"
#include "audio/temp_files.h"

namespace vokt::audio {

std::optional<std::uint64_t> parse_session_file_timestamp(std::string_view name) {
  constexpr std::string_view prefix = "session_";
  constexpr std::string_view suffix = ".wav";
  // Keeps the two lengths from overlapping, so the subtraction for the digits below cannot wrap
  // around.
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // At most 17 digits also means that the sum below cannot overflow 64 bits.
  if (digits.size() < 10 || digits.size() > 17) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Microseconds to milliseconds, rounded down: 1700000000123456 gives 1700000000123.
  return value / 1000;
}

bool keep_session_file(const std::filesystem::path& wav, double duration_sec) {
  if (duration_sec >= 3.0) return true;
  // Read for files under 3 s only; a missing or empty list of segments means the file is not kept.
  auto segments_file = segments_beside(wav);
  return segments_file && !read_session_segments(*segments_file).empty();
}

Result<Recording> save_recovered_recording(const DatabaseManager& db, const std::filesystem::path& path,
                                           std::uint64_t created_unix_ms, double duration_sec,
                                           const std::string& processing_state) {
  const auto segments_file = segments_beside(path);
  const std::vector<Segment> segments = segments_file ? read_session_segments(*segments_file) : std::vector<Segment>{};
  Recording row;
  row.filename = path_text(path.filename());
  row.file_path = path_text(path);
  row.duration_sec = duration_sec;
  row.created_at = rfc3339_utc_ms(created_unix_ms);
  row.sync_status = "local";
  row.processing_state = processing_state;
  row.has_segments = !segments.empty();
  auto saved = db.save_recording(row, segments);
  if (!saved) return saved;
  // Reached only after a successful save, so a failed one leaves the text on disk for another try.
  if (segments_file) remove_session_segments(*segments_file);
  // Age-based retention reads the last-write time.
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; only the write time changes. The call uses the stored path,
  // because saving may have moved the file, and its failure does not undo the save.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  (void)::utimensat(AT_FDCWD, saved.value().file_path.c_str(), times, 0);
  return saved;
}

}  // namespace vokt::audio
