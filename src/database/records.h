#pragma once
// The library's rows as the page sees them (Recording, Segment, LeftoverMarker) and their JSON
// writers. Writers produce compact JSON with every key in declaration order; absent values and
// non-finite floats are null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/json_writer.h"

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

// ---- writers -------------------------------------------------------------------------------
// write_json appends the record as one value (for composing larger documents);
// to_json gives the record's whole JSON text.

void write_json(JsonWriter& w, const Recording& r);
void write_json(JsonWriter& w, const Segment& s);
void write_json(JsonWriter& w, const LeftoverMarker& m);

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

}  // namespace vokt
