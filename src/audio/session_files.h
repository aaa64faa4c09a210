#pragma once
// Session files as later readers see them: the name "session_{microseconds}.wav" and saving one
// file as a library recording (the header check and repair is media/wav.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "database/database_manager.h"
#include "database/records.h"
#include "lib/core/result.h"

namespace vokt::audio {

// "session_" + 10 to 17 ASCII digits + ".wav": the start in milliseconds (digits / 1000).
std::optional<std::uint64_t> parse_session_file_timestamp(std::string_view file_name);

// Whether a session file that was not saved the usual way becomes a recording: 3 s of audio or
// more, or text transcribed beside it (a shorter file without text is deleted).
bool keep_session_file(const std::filesystem::path& wav, double duration_sec);

// Saves one file as a library recording with the segments kept beside it (the manager moves it
// into "recordings"; the segments file goes once the row holds them), then sets its last-write
// time to now. Call under the database mutex.
Result<Recording> save_recovered_recording(const DatabaseManager& db, const std::filesystem::path& path,
                                           std::uint64_t created_unix_ms, double duration_sec,
                                           const std::string& processing_state);

}  // namespace vokt::audio
