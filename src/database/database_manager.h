#pragma once
// The meeting library: "whisper.db" and the folder "recordings" in the data folder.
//
// The manager holds no open connection: every operation opens its own (read-write, created
// when missing, extended result codes, 5000 ms busy time-out, foreign keys on), runs its
// statements and closes it before returning. It is not locked internally: the application
// keeps the one instance behind the database mutex, and every caller holds that mutex for the
// whole operation, file moves and deletions included.
//
// Every operation answers its value or one error text: for a full disk, a read-only, missing
// or damaged library and the like a Swedish text (SQLite's own message goes to the log, see
// library_failure.h), else SQLite's message; "Query returned no rows", "Invalid column type {}
// at index: {}, name: {}", or the file texts of the operation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/page_records.h"
#include "lib/core/app_handle.h"
#include "lib/core/result.h"

namespace vokt {

// The fatal texts of a failed opening, each followed by ": " and what went wrong.
inline constexpr std::string_view kNoDataDirFailure = "Failed to get app data dir";
inline constexpr std::string_view kDataDirFailure = "Failed to create app data dir";
inline constexpr std::string_view kRecordingsDirFailure = "Failed to create recordings dir";
inline constexpr std::string_view kInitDbFailure = "Failed to init DB";

class DatabaseManager {
 public:
  // Creates the data folder and "recordings" when missing, opens "whisper.db" and creates or
  // migrates the schema. Errors ("Failed to create app data dir: ...", "Failed to create
  // recordings dir: ...", "Failed to init DB: ...") are fatal for start-up: the caller ends it.
  static Result<DatabaseManager> open(const std::filesystem::path& data_dir);
  // Same, asking the application for its data folder first ("Failed to get app data dir: ...").
  static Result<DatabaseManager> create(const AppHandle& app);

  const std::filesystem::path& db_path() const { return db_path_; }
  const std::filesystem::path& recordings_dir() const { return recordings_dir_; }

  // ---- saving and the processing state ----

  // Moves the audio file at recording.file_path into "recordings" (never replacing a file
  // there, nor taking a name that a row holds: such a name gets a numeric suffix before its
  // extension), then inserts the row and its segments in one transaction. One file never gets
  // two rows: a file already in "recordings" that a row holds is refused ("Filen finns redan i
  // biblioteket: {}"). A path with a NUL byte is refused (kNulInPathText). On a database
  // failure the row is rolled back and the file moved back. Answers the record with id,
  // filename and file_path set; every other field, has_segments included, as given.
  Result<Recording> save_recording(Recording recording, const std::vector<Segment>& segments) const;
  // Replaces the recording's segments and clears an "interrupted" state, in one transaction.
  Status update_segments(std::int64_t recording_id, const std::vector<Segment>& segments) const;
  // Only for a row that is still "processing": sets its state to `new_state` (absent =
  // complete), replaces its segments and answers the re-read row. No value when the row is not
  // "processing" or is gone.
  Result<std::optional<Recording>> finish_processing(std::int64_t recording_id, const std::vector<Segment>& segments,
                                                     const std::optional<std::string>& new_state) const;
  // Appends the segments while the row is "processing": true; otherwise false, nothing written.
  Result<bool> append_segments_if_processing(std::int64_t recording_id, const std::vector<Segment>& segments) const;
  // For the unfinished row (processing_state set) named `filename`: the segments of `segments`
  // past the number it holds are appended, in one transaction, so that it holds every one of
  // them in their order. Answers how many were appended (0 without such a row, or when none is
  // missing). The recovery gives a recording the segments kept beside its audio with it.
  Result<std::size_t> append_missing_segments(const std::string& filename, const std::vector<Segment>& segments) const;
  // Every "processing" row becomes "interrupted"; answers the number of rows changed.
  Result<std::uint64_t> mark_processing_as_interrupted() const;

  // ---- reading, updating, deleting ----

  // The whole library, newest created_at first.
  Result<std::vector<Recording>> list_recordings() const;
  // The same list as its JSON reply (to_json of list_recordings), written straight from the rows.
  Result<std::string> list_recordings_json() const;
  Result<Recording> get_recording(std::int64_t id) const;
  // In start_time order; an unknown id gives an empty list.
  Result<std::vector<Segment>> get_segments(std::int64_t recording_id) const;
  Status save_analysis(std::int64_t id, const std::string& analysis, const std::string& template_name) const;
  Status save_speaker_map(std::int64_t id, const std::string& speaker_map) const;
  // Without a cloud job id the stored one is cleared.
  Status update_sync_status(std::int64_t id, const std::string& status,
                            const std::optional<std::string>& cloud_job_id) const;
  // These two also clear an "interrupted" state (a failure of that is only logged).
  Status save_cloud_segments(std::int64_t id, const std::string& cloud_segments) const;
  Status save_cloud_transcript(std::int64_t id, const std::string& transcript) const;
  // Deletes the row (its segments go by cascade), then its audio file when that lies inside
  // "recordings"; "Failed to delete file: {}" when the file stays.
  Status delete_recording(std::int64_t id) const;
  // Whether at least one row has exactly this filename (case-sensitive).
  Result<bool> count_by_filename(const std::string& filename) const;

  // ---- retention and storage figures ----

  // Deletes audio files of the oldest recordings (never "processing" ones, never files outside
  // "recordings") while the total exceeds max_total_bytes, and those last written more than
  // max_age_days ago; marks their rows audio_deleted. Rows whose file is really gone are
  // marked too (not counted).
  Result<CleanupResult> cleanup_audio_files(std::optional<std::uint32_t> max_age_days,
                                            std::optional<std::uint64_t> max_total_bytes) const;
  // Regular files directly in "recordings" and the sizes of "whisper.db", "-wal" and "-shm".
  Result<StorageUsage> storage_usage() const;

 private:
  DatabaseManager(std::filesystem::path db_path, std::filesystem::path recordings_dir)
      : db_path_(std::move(db_path)), recordings_dir_(std::move(recordings_dir)) {}

  std::filesystem::path db_path_;
  std::filesystem::path recordings_dir_;
};

}  // namespace vokt
