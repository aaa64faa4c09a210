#pragma once
// Building blocks of the library operations, shared by their source files and the tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/records.h"
#include "database/sqlite_connection.h"
#include "lib/core/result.h"

namespace vokt::db {

// "{message} (os error {n})"
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& ec);

// Moves a file without ever replacing one at the destination: rename when possible, else
// (another file system) copy to a newly created file, then remove the source (a failure of
// that removal is logged and ignored). Fails with EEXIST when the destination is taken.
Result<Unit> move_file_no_replace(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  int* error_number = nullptr);

// Whether `path` lies inside `dir`, both canonical, compared component by component.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// `path` with the links of its folders resolved but its last component kept as it is, so that
// a link there stays the link and is never followed. None for a path without a last name
// ("", ".", ".."), or when the folder cannot be resolved (then `ec` says why).
std::optional<std::filesystem::path> entry_path(const std::filesystem::path& path, std::error_code& ec);

// Invalid UTF-8 replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

Status insert_segments(Connection& conn, std::int64_t recording_id, const std::vector<Segment>& segments);
Status replace_segments(Connection& conn, std::int64_t recording_id, const std::vector<Segment>& segments);
Status clear_interrupted_state(Connection& conn, std::int64_t recording_id);
Result<Recording> recording_from_row(const Statement& row);
// The row's record as JSON text (exactly what to_json of recording_from_row gives), appended
// to `out` without building the record; a bad row gives the same error text.
Status append_recording_row_json(const Statement& row, std::string& out);
// The same, into an existing record (fields not yet set stay as they were).
Status fill_recording_from_row(const Statement& row, Recording& r);

// Whether the recordings table hands out its ids with AUTOINCREMENT, so that no id is ever
// given twice.
Result<bool> recording_ids_unique(Connection& conn);
// Rebuilds a recordings table made without AUTOINCREMENT, in one transaction, with every row
// and id (its segments and their foreign key stay as they are). True when it was rebuilt.
// `before_commit` runs inside the transaction just before its commit.
Result<bool> make_recording_ids_unique(Connection& conn, const std::function<void()>& before_commit = {});

inline constexpr std::string_view kSelectRecordingColumns =
    "SELECT id, filename, file_path, duration_sec, created_at, sync_status, cloud_job_id, analysis_json, "
    "ai_template_used, cloud_transcript, audio_deleted, speaker_map, cloud_segments, "
    "EXISTS(SELECT 1 FROM segments WHERE segments.recording_id = recordings.id), processing_state ";

}  // namespace vokt::db
