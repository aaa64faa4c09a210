#pragma once
// The session WAV as later readers see it: the name "session_{microseconds}.wav", the check and
// header repair of a file that was cut off, and saving one file as a library recording.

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

struct SessionWavCheck {
  bool is_recording = false;   // RIFF/WAVE with an accepted 16 kHz 16-bit 4-byte-frame format
  std::uint64_t data_bytes = 0;  // N: whole stereo frames in the data chunk
  bool repaired = false;       // the size fields were rewritten (and stray bytes cut off)
  double duration_sec() const { return static_cast<double>(data_bytes) / 64000.0; }
};

// Checks the file and, when its size fields do not match its length, truncates it to whole
// frames and rewrites both fields. Error: the I/O error text (the file may be partly repaired).
// A file that is not in the recording format is left untouched (is_recording false).
Result<SessionWavCheck> check_and_repair_session_wav(const std::filesystem::path& path);

// Saves one file as a library recording with no segments (the manager moves it into
// "recordings"), then sets its last-write time to now. Call under the database mutex.
Result<Recording> save_recovered_recording(const DatabaseManager& db, const std::filesystem::path& path,
                                           std::uint64_t created_unix_ms, double duration_sec,
                                           const std::string& processing_state);

}  // namespace vokt::audio
