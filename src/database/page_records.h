#pragma once
// The records that cross the boundary to the page besides the library rows: event payloads and
// command results, with their JSON writers (same rules as in records.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/records.h"

namespace vokt {

struct TranscriptionChunk {
  std::string text;
  std::string source;  // "DU" or "MÖTET"
  double start = 0.0;
  double end = 0.0;
  std::uint64_t generation = 0;
};

// Binary fields go to the page as base64 text.
struct CloudChunk {
  std::vector<std::uint8_t> audio;  // a complete mono 16 kHz 16-bit WAV file
  std::string speaker;              // "DU", "MÖTET" or "MOLN"
  double start = 0.0;
  double duration = 0.0;
};

struct LiveDiarizePcm {
  std::vector<float> samples;  // as 32-bit little-endian floats
};

struct RecordingFileRef {
  std::string file_path;
};

struct DiscardedRecording {
  std::string file_path;
  double duration_sec = 0.0;
};

struct AudioDevice {
  std::string name;
  bool is_default = false;
};

struct AudioAmplitude {
  float mic = 0.0f;
  float system = 0.0f;
};

struct CleanupResult {
  std::uint32_t deleted_count = 0;
  std::uint64_t freed_bytes = 0;
  std::vector<std::int64_t> deleted_ids;

  bool operator==(const CleanupResult&) const = default;
};

struct StorageUsage {
  std::uint64_t recordings_bytes = 0;
  std::uint64_t db_bytes = 0;
  std::uint32_t file_count = 0;

  bool operator==(const StorageUsage&) const = default;
};

// Figures about one recording session (reset to zero, false and absent at each start).
struct SessionDiagnostics {
  bool levels_measured = false;
  float mic_peak = 0.0f;
  float sys_peak = 0.0f;
  bool mic_seen = false;
  float mic_max_rms = 0.0f;
  float sys_max_rms = 0.0f;
  float vad_threshold = 0.0f;
  std::uint32_t vad_segments = 0;
  std::uint32_t short_dropped = 0;
  std::uint32_t whisper_text = 0;
  std::uint32_t whisper_empty = 0;
  std::uint32_t whisper_failed = 0;
  std::optional<std::string> whisper_error;  // code of the first failed job
  std::optional<std::int32_t> whisper_exit_code;
  std::uint32_t segments_saved = 0;
  std::uint32_t word_count = 0;
  std::uint32_t flush_wait_ms = 0;
  bool flush_timed_out = false;
  bool cloud_streaming = false;
};

// The 15 keys of the recording at the top level, then "diagnostics".
struct RecordingWithDiagnostics {
  const Recording& recording;
  SessionDiagnostics diagnostics;
};

// "recording-failed": the recording `session_key` could not be written during the recording
// (stage "writing") or saved after its stop (stage "saving"); `reason` tells the user the cause (the
// page says what became of the meeting).
struct RecordingFailed {
  std::optional<std::string> session_key;
  std::string stage;
  std::string reason;
};

// ---- writers -------------------------------------------------------------------------------

void write_json(JsonWriter& w, const TranscriptionChunk& c);
void write_json(JsonWriter& w, const CloudChunk& c);
void write_json(JsonWriter& w, const LiveDiarizePcm& p);
void write_json(JsonWriter& w, const RecordingFileRef& r);
void write_json(JsonWriter& w, const DiscardedRecording& d);
void write_json(JsonWriter& w, const AudioDevice& d);
void write_json(JsonWriter& w, const AudioAmplitude& a);
void write_json(JsonWriter& w, const CleanupResult& c);
void write_json(JsonWriter& w, const StorageUsage& s);
void write_json(JsonWriter& w, const SessionDiagnostics& d);
void write_json(JsonWriter& w, const RecordingWithDiagnostics& r);
void write_json(JsonWriter& w, const RecordingFailed& f);

// The event of a saved (or discarded) recording: the payload object's own keys, then
// "session_key", the key of the recording it comes from (null when that is not known).
std::string with_session_key(std::string payload_object, const std::optional<std::string>& session_key);

}  // namespace vokt
