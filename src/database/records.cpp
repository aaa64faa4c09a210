/*
 * Turns library rows into JSON objects by handing their fields one after another to a JsonWriter.
 * Each overload opens an object, writes a fixed run of keys and closes it, so the result can stand
 * alone through to_json or become an element of the array written by the vector overload. No key
 * is skipped for an empty optional, so readers can rely on the same set of keys in each object.
 */
#include "database/records.h"

namespace vokt {

// ---- writers -------------------------------------------------------------------------------

void write_json(JsonWriter& w, const Recording& r) {
  w.begin_object();
  w.key("id").opt_i64(r.id);
  w.key("filename").string(r.filename);
  w.key("file_path").string(r.file_path);
  w.key("duration_sec").f64(r.duration_sec);
  w.key("created_at").string(r.created_at);
  w.key("sync_status").string(r.sync_status);
  w.key("cloud_job_id").opt_string(r.cloud_job_id);
  w.key("analysis_json").opt_string(r.analysis_json);
  w.key("ai_template_used").opt_string(r.ai_template_used);
  w.key("cloud_transcript").opt_string(r.cloud_transcript);
  w.key("cloud_segments").opt_string(r.cloud_segments);
  w.key("speaker_map").opt_string(r.speaker_map);
  w.key("audio_deleted").boolean(r.audio_deleted);
  w.key("has_segments").boolean(r.has_segments);
  w.key("processing_state").opt_string(r.processing_state);
  w.end_object();
}

void write_json(JsonWriter& w, const Segment& s) {
  w.begin_object();
  w.key("id").opt_i64(s.id);
  w.key("recording_id").opt_i64(s.recording_id);
  w.key("start_time").f64(s.start_time);
  w.key("end_time").f64(s.end_time);
  w.key("text").string(s.text);
  w.key("speaker").string(s.speaker);
  w.end_object();
}

// Without a stop time both keys are still there: a started_at of 5 gives
// {"started_at":5,"stopped_at":null}.
void write_json(JsonWriter& w, const LeftoverMarker& m) {
  w.begin_object();
  w.key("started_at").u64(m.started_at);
  w.key("stopped_at").opt_u64(m.stopped_at);
  w.end_object();
}

}  // namespace vokt
