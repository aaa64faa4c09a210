#pragma once
// Recovery of interrupted recordings at start: rows left "processing" become "interrupted",
// and leftover session WAVs in the temporary folder are repaired and saved as "recovered".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "audio/engine_state.h"
#include "database/database_manager.h"
#include "database/locked_database.h"
#include "database/records.h"

namespace vokt::recovery {

struct RecoveryReport {
  std::uint32_t recovered = 0;
  double recovered_seconds = 0.0;
  std::uint32_t interrupted = 0;
  std::uint32_t discarded_short = 0;
  bool marker_matched = false;
  bool marker_stopped = false;

  bool operator==(const RecoveryReport&) const = default;
};

std::string to_json(const RecoveryReport& report);

// Body of the command recover_recordings (blocking; run it as the command's task). Runs at
// most once per engine (the program has one), except that a run skipped for a busy session or stopped by a
// database failure lets a later call try again.
RecoveryReport recover_recordings(audio::AudioEngineState& monitor, LockedDatabase& db,
                                  const std::optional<LeftoverMarker>& marker);

// The scan of one folder; adds to the report. A recording gets the segments kept beside its
// audio (recover_kept_segments runs last). Answers whether any library operation failed.
bool recover_leftover_session_files(const DatabaseManager& db, const std::filesystem::path& folder,
                                    const std::optional<LeftoverMarker>& marker, RecoveryReport& report);

// The segments files in `folder` whose session WAV is gone from it (its recording was saved or
// deleted, or is cut off): an unfinished library row of that recording gets the segments it
// lacks, then the file goes. Answers whether a library operation failed (the file then stays).
bool recover_kept_segments(const DatabaseManager& db, const std::filesystem::path& folder);

// The entry's path and start time in milliseconds when it is a leftover session file.
std::optional<std::pair<std::filesystem::path, std::uint64_t>> list_session_files(
    const std::filesystem::directory_entry& entry);

// Removes the segment WAVs "whisper_{DU|MÖTET}_{micros}.wav" in `folder` that an earlier run
// left behind: regular files whose name and last-write time both lie before `started`. Answers
// how many went.
std::uint32_t remove_stale_segment_files(const std::filesystem::path& folder,
                                         std::chrono::system_clock::time_point started);

}  // namespace vokt::recovery
