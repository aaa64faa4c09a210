#pragma once
// The records that cross the boundary to the page: library rows, event payloads and command
// results, their JSON writers, and the readers of the three records taken from command
// arguments (Recording, list of Segment, LeftoverMarker).
//
// Writers produce compact JSON with every key in declaration order; absent values and
// non-finite floats are null. Readers accept an object with exact snake_case keys (unknown keys
// ignored, a repeated key refused) or an array in field order, and answer the error texts of
// the JSON layer ("missing field `x`", "duplicate field `x`", "invalid type: ..., expected ...",
// "invalid length N, expected ...", "invalid value: ..., expected ...").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/json_writer.h"
#include "lib/core/result.h"

namespace vokt {

// One saved meeting. Field order is the key order of its JSON object.
struct Recording {
  std::optional<std::int64_t> id;
  std::string filename;
  std::string file_path;
  double duration_sec = 0.0;
  std::string created_at;   // RFC 3339, UTC
  std::string sync_status;  // "local" in every row the native side creates
  std::optional<std::string> cloud_job_id;
  std::optional<std::string> analysis_json;
  std::optional<std::string> ai_template_used;
  std::optional<std::string> cloud_transcript;
  std::optional<std::string> cloud_segments;
  std::optional<std::string> speaker_map;
  bool audio_deleted = false;
  bool has_segments = false;
  std::optional<std::string> processing_state;  // absent = complete

  bool operator==(const Recording&) const = default;
};

// Values of Recording::processing_state.
inline constexpr std::string_view kStateProcessing = "processing";
inline constexpr std::string_view kStateInterrupted = "interrupted";
inline constexpr std::string_view kStateRecovered = "recovered";

// One piece of transcript.
struct Segment {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> recording_id;
  double start_time = 0.0;
  double end_time = 0.0;
  std::string text;
  std::string speaker;

  bool operator==(const Segment&) const = default;
};

// The page's record of the last recording's start and stop (Unix milliseconds).
struct LeftoverMarker {
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> stopped_at;

  bool operator==(const LeftoverMarker&) const = default;
};

struct TranscriptionChunk {
  std::string text;
  std::string source;  // "DU" or "MÖTET"
  double start = 0.0;
  double end = 0.0;
  std::uint64_t generation = 0;
};

struct CloudChunk {
  std::vector<std::uint8_t> audio;  // a complete mono 16 kHz 16-bit WAV file
  std::string speaker;              // "DU", "MÖTET" or "MOLN"
  double start = 0.0;
  double duration = 0.0;
};

struct LiveDiarizePcm {
  std::vector<float> samples;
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

// ---- writers -------------------------------------------------------------------------------
// write_json appends the record as one value (for composing larger documents);
// to_json gives the record's whole JSON text.

void write_json(JsonWriter& w, const Recording& r);
void write_json(JsonWriter& w, const Segment& s);
void write_json(JsonWriter& w, const LeftoverMarker& m);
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

template <typename T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_json(w, item);
  w.end_array();
}

template <typename T>
std::string to_json(const T& record) {
  JsonWriter w;
  write_json(w, record);
  return std::move(w).text();
}

// ---- readers -------------------------------------------------------------------------------

// Parses JSON text into a DOM that keeps repeated object keys as separate entries, in order
// (lookups with find()/at() see the first one), so that the readers below can refuse them.
// Command arguments should be parsed with this. The error is the parser's message.
Result<nlohmann::ordered_json> parse_json_keeping_duplicates(std::string_view text);

Result<Recording> read_recording(const nlohmann::ordered_json& value);
Result<Segment> read_segment(const nlohmann::ordered_json& value);
// A JSON array whose elements are each read as a Segment.
Result<std::vector<Segment>> read_segments(const nlohmann::ordered_json& value);
Result<LeftoverMarker> read_leftover_marker(const nlohmann::ordered_json& value);
// Null (or no value at all: nullptr) reads as no marker.
Result<std::optional<LeftoverMarker>> read_optional_leftover_marker(const nlohmann::ordered_json* value);

// Scalar readers with the same error texts, for command arguments of these types.
namespace json_read {
Result<std::int64_t> i64(const nlohmann::ordered_json& v);
Result<std::int32_t> i32(const nlohmann::ordered_json& v);
Result<std::uint64_t> u64(const nlohmann::ordered_json& v);
Result<std::uint32_t> u32(const nlohmann::ordered_json& v);
Result<double> f64(const nlohmann::ordered_json& v);
Result<float> f32(const nlohmann::ordered_json& v);
Result<bool> boolean(const nlohmann::ordered_json& v);
Result<std::string> string(const nlohmann::ordered_json& v);
// "invalid type: {what v is}, expected {expected}"
std::string invalid_type(const nlohmann::ordered_json& v, std::string_view expected);
// How the JSON layer names a value in its errors: "null", "boolean `true`", "integer `5`",
// "floating point `3.5`", "string \"abc\"", "sequence", "map".
std::string describe(const nlohmann::ordered_json& v);
}  // namespace json_read

}  // namespace vokt
