/*
 * Command bodies that answer the page's calls. A path from the page is first resolved by
 * ensure_in_data_or_temp_dir, and the canonical result is then checked against the program's own
 * folders and file names before it is read or handed on for a move. The library commands wrap a
 * manager call in with_lock and return its answer as it comes. Saving runs its file check inside
 * that same locked call, while cleanup emits its event once the locked call has returned.
 */
#include "app/commands/library_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/paths/folders.h"
#include "lib/paths/path_rules.h"

namespace vokt::commands {

namespace fs = std::filesystem;

std::string greet(std::string_view name) { return fmt::format("Hello, {}! Welcome to Vokt.", name); }

namespace {

// Takes the errno value as an argument so that a caller can keep it across calls that would
// overwrite errno.
std::string errno_text(int error) { return os_error_text(std::error_code(error, std::system_category())); }

// For a file that grew during reading, the size is the number of bytes read so far, not the final
// length.
Error too_large(std::uint64_t size, std::uint64_t max_bytes) {
  return Error{fmt::format("{}{} byte, högst {} byte", kTooLargePrefix, size, max_bytes)};
}

// The limit is inclusive: with a limit of 1000, a file of 1000 bytes is returned and one of 1001
// is refused. Without a limit the file is read to its end, whatever its size.
Result<std::vector<std::uint8_t>> read_whole_file(const fs::path& path, std::optional<std::uint64_t> max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{errno_text(errno)};
  std::vector<std::uint8_t> data;
  struct stat info {};
  // A failed fstat or a reported size of 0 is no error here. It skips the early refusal and the
  // reservation, and the loop below still applies the limit.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (max_bytes && size > *max_bytes) {
      ::close(fd);
      return too_large(size, *max_bytes);
    }
    // With the room reserved, a file that keeps its size is appended without reallocating.
    data.reserve(static_cast<std::size_t>(size));
  }
  // 65536 bytes at a time, so a file of 150000 bytes needs at least three reads with data and a
  // last one that returns 0.
  std::uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything, so the same read is tried
      // again.
      if (errno == EINTR) continue;
      // Kept before close, which may set errno itself.
      int error = errno;
      ::close(fd);
      return Error{errno_text(error)};
    }
    // A short read is not the end of the file; a read of 0 bytes is.
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
    // Checked after each chunk, so the data exceeds the limit by at most one buffer before it is
    // refused.
    if (max_bytes && data.size() > *max_bytes) {  // the file grew while it was read
      ::close(fd);
      return too_large(data.size(), *max_bytes);
    }
  }
  ::close(fd);
  return data;
}

// Setting bit 0x20 folds ASCII case: 'W' is 0x57 and becomes 0x77, 'w'. So ".WAV" and ".Wav" match
// too. A file named just ".wav" does not, because std::filesystem gives such a name no extension.
bool has_wav_extension(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext.size() == 4 && ext[0] == '.' && (ext[1] | 0x20) == 'w' && (ext[2] | 0x20) == 'a' && (ext[3] | 0x20) == 'v';
}

// Resolves links so that the folder can be compared with a canonical file path. A folder that
// failed to be found, or that does not exist, becomes nullopt, which the callers treat as no
// match.
std::optional<fs::path> canonical_folder(const Result<fs::path>& folder) {
  if (!folder) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::canonical(folder.value(), ec);
  if (ec) return std::nullopt;
  return resolved;
}

// "session_<digits>.wav" (a session recording) or "whisper_<label>_<digits>.wav" (a segment for
// the recogniser), as the audio engine names its files in the temporary folder.
bool is_temporary_recording_name(std::string_view name) {
  // For "12.wav" dot is 2, the tail is ".wav" and "12" is all digits. A bare ".wav" gives dot 0
  // and is refused, as there must be at least one digit. Unlike has_wav_extension, this is
  // case-sensitive.
  const auto digits_then_wav = [](std::string_view rest) {
    const std::size_t dot = rest.size() >= 4 ? rest.size() - 4 : 0;
    if (dot == 0 || rest.substr(dot) != ".wav") return false;
    return rest.substr(0, dot).find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Both prefixes are 8 characters long, hence the same substr(8) here and below.
  if (name.starts_with("session_")) return digits_then_wav(name.substr(8));
  if (!name.starts_with("whisper_")) return false;
  const std::string_view rest = name.substr(8);
  // The last underscore separates the digits, so a label may hold underscores itself.
  // "whisper_a_b_12.wav" leaves "a_b_12.wav", cut is 3 and "12.wav" is tested. "whisper_12.wav"
  // has no label and is refused, as is "whisper__12.wav", where cut is 0.
  const std::size_t cut = rest.rfind('_');
  return cut != std::string_view::npos && cut > 0 && digits_then_wav(rest.substr(cut + 1));
}

// One of the program's own audio files: a ".wav" directly in the recordings folder or in the
// folder of the meeting channel extracted for speaker separation, or a session or segment
// recording directly in the temporary folder.
bool is_own_audio_file(const AppHandle& app, const fs::path& canonical) {
  std::error_code ec;
  if (!fs::is_regular_file(canonical, ec)) return false;
  const fs::path folder = canonical.parent_path();
  // In the temporary folder the name alone decides: the function returns here, and a ".wav" with
  // another name never reaches the folder rules below.
  if (const auto temp = canonical_folder(temp_dir_path()); temp && folder == *temp)
    return is_temporary_recording_name(canonical.filename().string());
  const auto data = canonical_data_dir(app.app_data_dir());
  if (!data || !has_wav_extension(canonical)) return false;
  for (const char* own : {"recordings", "diarize_temp"}) {
    // The parent must equal the folder, so files in subfolders are refused. A folder that does not
    // exist yet is passed over and the next one is tried.
    if (const auto allowed = canonical_folder(Result<fs::path>(data.value() / own)); allowed && folder == *allowed)
      return true;
  }
  return false;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_audio_file(const AppHandle& app, std::string_view path,
                                                  std::optional<std::uint64_t> max_bytes) {
  auto canonical = ensure_in_data_or_temp_dir(app.app_data_dir(), path);
  if (!canonical) return Error{canonical.error()};
  // Judged by the canonical path, so a link in the recordings folder counts as the file it points
  // to.
  if (!is_own_audio_file(app, canonical.value())) return Error{std::string(kNotAnAudioFileText)};
  return read_whole_file(canonical.value(), max_bytes);
}

Result<std::string> get_recordings_dir(LockedDatabase& db) {
  return db.with_lock(
      [](DatabaseManager& manager) -> Result<std::string> { return manager.recordings_dir().string(); });
}

// Needs the manager for its recordings folder, so save_recording_to_db calls it with the database
// lock already held.
Result<fs::path> session_recording_source(const AppHandle& app, const DatabaseManager& manager, std::string_view path) {
  auto canonical = ensure_in_data_or_temp_dir(app.app_data_dir(), path);
  if (!canonical) return canonical;
  // Only a plain file may be moved: never a folder such as the data or temporary folder.
  std::error_code ec;
  if (!fs::is_regular_file(canonical.value(), ec)) return Error{std::string(kOutsideDataDirText)};
  // The name the page gave must itself be the file: a link is refused, wherever it points.
  struct stat given {};
  // The canonical path has its links resolved and cannot show that a link was given. lstat looks
  // at the name as the page wrote it and does not follow a link in its last part.
  if (::lstat(std::string(path).c_str(), &given) != 0 || !S_ISREG(given.st_mode) ||
      !has_wav_extension(canonical.value())) {
    return Error{std::string(kNotASessionRecordingText)};
  }
  const auto temp = canonical_folder(temp_dir_path());
  const auto recordings = canonical_folder(Result<fs::path>(manager.recordings_dir()));
  const bool in_temp = temp && path_is_within(canonical.value(), *temp);
  // Compares the direct parent, so a file in a subfolder of the recordings folder is refused,
  // whereas the temporary folder is tested with path_is_within.
  const bool in_recordings = recordings && canonical.value().parent_path() == *recordings;
  if (!in_temp && !in_recordings) return Error{std::string(kNotASessionRecordingText)};
  return canonical;
}

Result<Recording> save_recording_to_db(const AppHandle& app, LockedDatabase& db, Recording recording,
                                       const std::vector<Segment>& segments) {
  return db.with_lock([&](DatabaseManager& manager) -> Result<Recording> {
    auto source = session_recording_source(app, manager, recording.file_path);
    if (!source) return Error{source.error()};
    // The canonical path replaces the page's spelling, so the manager works on the very path that
    // was checked. A refused source returns before the manager is asked to save.
    recording.file_path = source.value().string();
    return manager.save_recording(std::move(recording), segments);
  });
}

Result<std::string> get_recordings(LockedDatabase& db) {
  return db.with_lock([](DatabaseManager& m) { return m.list_recordings_json(); });
}

// This command and the ones below up to get_storage_usage check neither ids nor texts themselves;
// the manager's answer, error or not, is the command's answer.
Result<std::vector<Segment>> get_recording_segments(LockedDatabase& db, std::int64_t recording_id) {
  return db.with_lock([&](DatabaseManager& m) { return m.get_segments(recording_id); });
}

Status update_recording_segments(LockedDatabase& db, std::int64_t recording_id, const std::vector<Segment>& segments) {
  return db.with_lock([&](DatabaseManager& m) { return m.update_segments(recording_id, segments); });
}

Status delete_recording_db(LockedDatabase& db, std::int64_t id) {
  return db.with_lock([&](DatabaseManager& m) { return m.delete_recording(id); });
}

Status update_recording_status(LockedDatabase& db, std::int64_t id, const std::string& status,
                               const std::optional<std::string>& cloud_job_id) {
  return db.with_lock([&](DatabaseManager& m) { return m.update_sync_status(id, status, cloud_job_id); });
}

Status save_analysis_to_db(LockedDatabase& db, std::int64_t id, const std::string& analysis,
                           const std::string& template_name) {
  return db.with_lock([&](DatabaseManager& m) { return m.save_analysis(id, analysis, template_name); });
}

Status save_cloud_transcript_to_db(LockedDatabase& db, std::int64_t id, const std::string& transcript) {
  return db.with_lock([&](DatabaseManager& m) { return m.save_cloud_transcript(id, transcript); });
}

Status save_cloud_segments_to_db(LockedDatabase& db, std::int64_t id, const std::string& cloud_segments) {
  return db.with_lock([&](DatabaseManager& m) { return m.save_cloud_segments(id, cloud_segments); });
}

Status save_speaker_map_to_db(LockedDatabase& db, std::int64_t id, const std::string& speaker_map) {
  return db.with_lock([&](DatabaseManager& m) { return m.save_speaker_map(id, speaker_map); });
}

Result<StorageUsage> get_storage_usage(LockedDatabase& db) {
  return db.with_lock([](DatabaseManager& m) { return m.storage_usage(); });
}

Result<CleanupResult> cleanup_audio_storage(LockedDatabase& db, AppHandle& app,
                                            std::optional<std::uint32_t> max_age_days,
                                            std::optional<std::uint64_t> max_total_bytes) {
  auto result = db.with_lock([&](DatabaseManager& m) { return m.cleanup_audio_files(max_age_days, max_total_bytes); });
  // A failed cleanup, or one that deleted nothing, emits no event.
  if (result && !result.value().deleted_ids.empty()) {
    try {
      // Building the JSON is inside the try as well, so an exception from it cannot turn a
      // finished cleanup into a failure.
      app.emit(kStorageCleanedEvent, to_json(result.value()));
    } catch (const std::exception&) {
      // The page may be gone; the caller still gets the result.
    }
  }
  return result;
}

}  // namespace vokt::commands
