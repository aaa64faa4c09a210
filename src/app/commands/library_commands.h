#pragma once
// Command bodies of the shell layer: the greeting, reading an audio file for the page, the
// recordings folder, and the library commands, each of which locks the database for one call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database_manager.h"
#include "database/locked_database.h"
#include "database/page_records.h"
#include "lib/core/app_handle.h"
#include "lib/core/result.h"

namespace vokt::commands {

inline constexpr std::string_view kStorageCleanedEvent = "storage-cleaned";

std::string greet(std::string_view name);

// Starts the refusal of a file larger than the caller's limit: "TOO_LARGE: {size} byte, högst {limit} byte".
inline constexpr std::string_view kTooLargePrefix = "TOO_LARGE: ";

inline constexpr std::string_view kNotAnAudioFileText =
    "Åtkomst nekad: bara Vokts egna ljudfiler kan läsas (inspelningarna och de tillfälliga inspelningsfilerna).";

// The whole file, after the path rule of ensure_in_data_or_temp_dir, when it is one of the
// program's own audio files: a ".wav" in the recordings folder or in "diarize_temp" (the meeting
// channel for speaker separation), or a session or segment recording in the temporary folder.
// Anything else (the library, the log, the assistant's session file) is kNotAnAudioFileText.
// With `max_bytes`, a larger file is refused by its size before any byte is read (and one that
// grows past it while being read).
Result<std::vector<std::uint8_t>> read_audio_file(const AppHandle& app, std::string_view path,
                                                  std::optional<std::uint64_t> max_bytes = std::nullopt);

// The manager's recordings folder as stored (not canonical).
Result<std::string> get_recordings_dir(LockedDatabase& db);

inline constexpr std::string_view kNotASessionRecordingText = "Åtkomst nekad: filen är ingen sessionsinspelning.";

// The page names the file to move, and only a session recording may go: a regular ".wav" file
// (not a link) in the temporary folder, or one already directly in "recordings". Never the
// library, its journal files, the log or the session file. Answers the canonical path, or the
// texts of ensure_in_data_or_temp_dir (also for what is no regular file at all), or
// kNotASessionRecordingText.
Result<std::filesystem::path> session_recording_source(const AppHandle& app, const DatabaseManager& manager,
                                                       std::string_view path);

// Moves the file of session_recording_source into the library.
Result<Recording> save_recording_to_db(const AppHandle& app, LockedDatabase& db, Recording recording,
                                       const std::vector<Segment>& segments);
// The whole library as its JSON reply, written straight from the rows.
Result<std::string> get_recordings(LockedDatabase& db);
Result<std::vector<Segment>> get_recording_segments(LockedDatabase& db, std::int64_t recording_id);
Status update_recording_segments(LockedDatabase& db, std::int64_t recording_id, const std::vector<Segment>& segments);
Status delete_recording_db(LockedDatabase& db, std::int64_t id);
Status update_recording_status(LockedDatabase& db, std::int64_t id, const std::string& status,
                               const std::optional<std::string>& cloud_job_id);
Status save_analysis_to_db(LockedDatabase& db, std::int64_t id, const std::string& analysis,
                           const std::string& template_name);
Status save_cloud_transcript_to_db(LockedDatabase& db, std::int64_t id, const std::string& transcript);
Status save_cloud_segments_to_db(LockedDatabase& db, std::int64_t id, const std::string& cloud_segments);
Status save_speaker_map_to_db(LockedDatabase& db, std::int64_t id, const std::string& speaker_map);
Result<StorageUsage> get_storage_usage(LockedDatabase& db);

// Runs retention under the lock; when something was deleted, emits "storage-cleaned" with the
// result after the lock is released and before answering.
Result<CleanupResult> cleanup_audio_storage(LockedDatabase& db, AppHandle& app,
                                            std::optional<std::uint32_t> max_age_days,
                                            std::optional<std::uint64_t> max_total_bytes);

}  // namespace vokt::commands
