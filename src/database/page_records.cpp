/*
 * Writes event payloads and command results as JSON text for the page. The overloads of write_json
 * put one object into the caller's JsonWriter, with keys in the order of the calls, and binary
 * data goes out as base64 text. Two places work on finished text instead: with_session_key and the
 * writer for RecordingWithDiagnostics cut off an object's closing brace, append a member and close
 * it again.
 */
#include "database/page_records.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "lib/core/base64.h"

namespace vokt {

void write_json(JsonWriter& w, const TranscriptionChunk& c) {
  w.begin_object();
  w.key("text").string(c.text);
  w.key("source").string(c.source);
  w.key("start").f64(c.start);
  w.key("end").f64(c.end);
  w.key("generation").u64(c.generation);
  w.end_object();
}

void write_json(JsonWriter& w, const CloudChunk& c) {
  w.begin_object();
  w.key("audio").string(base64_encode(c.audio));
  w.key("speaker").string(c.speaker);
  w.key("start").f64(c.start);
  w.key("duration").f64(c.duration);
  w.end_object();
}

// Sends the samples as one base64 string instead of an array of numbers. Three samples make 12
// bytes and so 16 base64 characters.
void write_json(JsonWriter& w, const LiveDiarizePcm& p) {
  w.begin_object();
  // 32-bit little-endian floats; a sample that is not a number becomes 0.
  static_assert(std::endian::native == std::endian::little);
  std::vector<std::uint8_t> bytes(p.samples.size() * sizeof(float));
  for (std::size_t i = 0; i < p.samples.size(); ++i) {
    // The test also catches both infinities, so they become 0 as well.
    float s = std::isfinite(p.samples[i]) ? p.samples[i] : 0.0f;
    // Copies the bit pattern of the float. Sample i lands at byte offset 4 * i, so sample 2 fills
    // bytes 8 to 11.
    std::memcpy(bytes.data() + i * sizeof(float), &s, sizeof(float));
  }
  w.key("samples").string(base64_encode(bytes));
  w.end_object();
}

void write_json(JsonWriter& w, const RecordingFileRef& r) {
  w.begin_object();
  w.key("file_path").string(r.file_path);
  w.end_object();
}

void write_json(JsonWriter& w, const DiscardedRecording& d) {
  w.begin_object();
  w.key("file_path").string(d.file_path);
  w.key("duration_sec").f64(d.duration_sec);
  w.end_object();
}

void write_json(JsonWriter& w, const AudioDevice& d) {
  w.begin_object();
  w.key("name").string(d.name);
  w.key("is_default").boolean(d.is_default);
  w.end_object();
}

void write_json(JsonWriter& w, const AudioAmplitude& a) {
  w.begin_object();
  w.key("mic").f32(a.mic);
  w.key("system").f32(a.system);
  w.end_object();
}

void write_json(JsonWriter& w, const CleanupResult& c) {
  w.begin_object();
  w.key("deleted_count").u64(c.deleted_count);
  w.key("freed_bytes").u64(c.freed_bytes);
  // The array is opened and closed even when no id was deleted, so the key is present in the
  // object either way.
  w.key("deleted_ids").begin_array();
  for (std::int64_t id : c.deleted_ids) w.i64(id);
  w.end_array();
  w.end_object();
}

void write_json(JsonWriter& w, const StorageUsage& s) {
  w.begin_object();
  w.key("recordings_bytes").u64(s.recordings_bytes);
  w.key("db_bytes").u64(s.db_bytes);
  w.key("file_count").u64(s.file_count);
  w.end_object();
}

// The 32-bit counters widen to 64 bits in u64(), which loses nothing. The error text and exit code
// are optional, but their keys are written in either case.
void write_json(JsonWriter& w, const SessionDiagnostics& d) {
  w.begin_object();
  w.key("levels_measured").boolean(d.levels_measured);
  w.key("mic_peak").f32(d.mic_peak);
  w.key("sys_peak").f32(d.sys_peak);
  w.key("mic_seen").boolean(d.mic_seen);
  w.key("mic_max_rms").f32(d.mic_max_rms);
  w.key("sys_max_rms").f32(d.sys_max_rms);
  w.key("vad_threshold").f32(d.vad_threshold);
  w.key("vad_segments").u64(d.vad_segments);
  w.key("short_dropped").u64(d.short_dropped);
  w.key("whisper_text").u64(d.whisper_text);
  w.key("whisper_empty").u64(d.whisper_empty);
  w.key("whisper_failed").u64(d.whisper_failed);
  w.key("whisper_error").opt_string(d.whisper_error);
  w.key("whisper_exit_code").opt_i32(d.whisper_exit_code);
  w.key("segments_saved").u64(d.segments_saved);
  w.key("word_count").u64(d.word_count);
  w.key("flush_wait_ms").u64(d.flush_wait_ms);
  w.key("flush_timed_out").boolean(d.flush_timed_out);
  w.key("cloud_streaming").boolean(d.cloud_streaming);
  w.end_object();
}

void write_json(JsonWriter& w, const RecordingFailed& f) {
  w.begin_object();
  w.key("session_key").opt_string(f.session_key);
  w.key("stage").string(f.stage);
  w.key("reason").string(f.reason);
  w.end_object();
}

// The payload must be the text of an object with at least one member and must end in its brace,
// because the comma is added without a test. With the key "k1", {"file_path":"a.wav"} becomes
// {"file_path":"a.wav","session_key":"k1"}.
std::string with_session_key(std::string payload_object, const std::optional<std::string>& session_key) {
  // A writer of its own holds just the bare value, so that the key gets the same quoting as other
  // strings.
  JsonWriter key;
  key.opt_string(session_key);
  payload_object.pop_back();  // the closing brace
  payload_object += ",\"session_key\":";
  payload_object += std::move(key).text();
  payload_object.push_back('}');
  return payload_object;
}

// The record holds the recording by reference, so that Recording must outlive this call.
void write_json(JsonWriter& w, const RecordingWithDiagnostics& r) {
  // The recording's own object, reopened to append "diagnostics" at the top level.
  JsonWriter inner;
  write_json(inner, r.recording);
  std::string text = std::move(inner).text();
  text.pop_back();  // the closing brace
  text += ",\"diagnostics\":";
  text += to_json(r.diagnostics);
  text.push_back('}');
  // The joined text goes to the outer writer as one finished value.
  w.raw(text);
}

}  // namespace vokt
