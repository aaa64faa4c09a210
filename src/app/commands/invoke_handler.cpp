/*
 * Carries a named command from the page to the function that does the work, and its result back as
 * a CommandReply. invoke_handler looks the name up in a fixed table and runs the body at once or
 * on the task pool; either way run_body builds the ArgReader and turns exceptions into error
 * replies. A body first takes its shared states and arguments, where the first failure answers the
 * call, and only then calls into the library, audio, cloud or recovery code. The answer helpers
 * turn the results into JSON text.
 */
#include "app/commands/invoke_handler.h"

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "app/commands/command_args.h"
#include "app/commands/library_commands.h"
#include "audio/audio_commands.h"
#include "audio/engine_state.h"
#include "audio/transcription/kill_switch.h"
#include "cloud_upload/cloud_upload.h"
#include "database/locked_database.h"
#include "database/record_args.h"
#include "lib/logging/log_line.h"
#include "mcp/desktop_session.h"
#include "recovery/recovery.h"

namespace vokt {

namespace {

using commands::ArgReader;

// Takes one argument or state; the first failure answers the call and the body does not run.
#define VOKT_TAKE(name, expr)                                          \
  auto name##_taken = (expr);                                          \
  if (!name##_taken) return CommandReply::error(name##_taken.error()); \
  auto name = std::move(name##_taken).value()

// ---- answers -------------------------------------------------------------------------------

std::string json_text(std::string_view text) {
  // Gives the text as a JSON string, quoted and escaped. CommandReply::value is handed finished
  // JSON here, so plain text has to pass through this first.
  std::string out;
  append_json_string(out, text);
  return out;
}

// For commands with nothing to return: success is answered with null, failure with the error's own
// text.
CommandReply answer(const Status& status) {
  if (!status) return CommandReply::error(status.error());
  return CommandReply::null();
}

// The to_json overload for T is chosen at compile time, so a new record type needs one that is
// visible here.
template <typename T>
CommandReply answer_record(const Result<T>& result) {
  if (!result) return CommandReply::error(result.error());
  return CommandReply::value(to_json(result.value()));
}

CommandReply answer_text(const Result<std::string>& result) {
  if (!result) return CommandReply::error(result.error());
  return CommandReply::value(json_text(result.value()));
}

// ---- arguments that are records --------------------------------------------------------------

Result<Recording> take_recording(ArgReader& args, std::string_view key) {
  // Without the optional flag a successful answer is never a null pointer, so it can be
  // dereferenced below. A reader's error lacks the command and key, and wrap adds them.
  auto v = args.value(key, false);
  if (!v) return Error{v.error()};
  auto record = read_recording(*v.value());
  if (!record) return args.wrap(key, record.error());
  return record;
}

// Works as take_recording does: one segment that the reader refuses fails the whole argument, and
// the command's body does not run.
Result<std::vector<Segment>> take_segments(ArgReader& args, std::string_view key) {
  auto v = args.value(key, false);
  if (!v) return Error{v.error()};
  auto list = read_segments(*v.value());
  if (!list) return args.wrap(key, list.error());
  return list;
}

// Absent and null both reach the reader as a null pointer, which is why the pointer itself is
// passed on and not what it points to.
Result<std::optional<LeftoverMarker>> take_marker(ArgReader& args, std::string_view key) {
  auto v = args.value(key, true);
  if (!v) return Error{v.error()};
  auto marker = read_optional_leftover_marker(v.value());
  if (!marker) return args.wrap(key, marker.error());
  return marker;
}

// ---- the bodies as the table calls them -----------------------------------------------------

CommandReply cmd_greet(ArgReader& a) {
  VOKT_TAKE(name, a.text("name"));
  return CommandReply::value(json_text(commands::greet(name)));
}

using audio::AudioEngineState;

CommandReply cmd_get_audio_devices(ArgReader& a) {
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  return CommandReply::value(to_json(audio::get_audio_devices(*state)));
}

// Every transcription job of an earlier recording is stale, and its recogniser gone, before the
// new session starts.
CommandReply cmd_start_recording(ArgReader& a) {
  // Both states are taken before anything is stopped, so a state that is not there answers the
  // call and leaves running jobs alone.
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  VOKT_TAKE(proc, a.state<TranscriptionProcess>("proc"));
  raise_transcription_generation();
  (void)kill_all_sidecars(*proc);
  // The result of the kill is dropped above: a recogniser that could not be ended does not keep
  // the new session from starting. The text that comes back is sent as a JSON string.
  return answer_text(audio::start_recording_session(*state, a.app()));
}

CommandReply cmd_stop_recording(ArgReader& a) {
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  return answer(audio::stop_recording(*state));
}

// States are found by their type; the key only appears in the error text. "monitor" here and
// "state" in the commands around it therefore give the same AudioEngineState.
CommandReply cmd_session_busy(ArgReader& a) {
  VOKT_TAKE(monitor, a.state<AudioEngineState>("monitor"));
  // The bare words are JSON already and must not go through json_text, which would make strings of
  // them.
  return CommandReply::value(audio::session_busy(*monitor) ? "true" : "false");
}

CommandReply cmd_start_mic_preview(ArgReader& a) {
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  audio::set_mic_preview(*state, true);
  return CommandReply::null();
}

CommandReply cmd_stop_mic_preview(ArgReader& a) {
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  audio::set_mic_preview(*state, false);
  return CommandReply::null();
}

CommandReply cmd_stop_audio_listener(ArgReader& a) {
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  audio::stop_audio_listener(*state);
  return CommandReply::null();
}

// Both values are read before either is applied, so a bad silenceMs does not leave a new threshold
// behind.
CommandReply cmd_update_audio_settings(ArgReader& a) {
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  VOKT_TAKE(threshold, a.f32("threshold"));
  VOKT_TAKE(silence_ms, a.u64("silenceMs"));
  audio::update_audio_settings(*state, threshold, silence_ms);
  return CommandReply::null();
}

// As with the audio settings, the two switches are applied in one call once both have been read.
CommandReply cmd_set_cloud_mode(ArgReader& a) {
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  VOKT_TAKE(cloud_streaming, a.boolean("cloudStreaming"));
  VOKT_TAKE(merge_channels, a.boolean("mergeChannels"));
  audio::set_cloud_mode(*state, cloud_streaming, merge_channels);
  return CommandReply::null();
}

CommandReply cmd_init_audio_engine(ArgReader& a) {
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  // No device and a null device look the same to the engine: both arrive as an empty optional.
  VOKT_TAKE(device, a.optional_text("device"));
  return answer(audio::init_audio_engine(*state, device, a.app()));
}

CommandReply cmd_set_live_diarize_mode(ArgReader& a) {
  VOKT_TAKE(state, a.state<AudioEngineState>("state"));
  VOKT_TAKE(enabled, a.boolean("enabled"));
  audio::set_live_diarize_mode(*state, enabled);
  return CommandReply::null();
}

CommandReply cmd_cancel_transcription(ArgReader& a) {
  // The key is "state" although the variable is proc: the name in the error text is the argument's
  // name as the page's call has it.
  VOKT_TAKE(proc, a.state<TranscriptionProcess>("state"));
  VOKT_TAKE(monitor, a.state<AudioEngineState>("monitor"));
  // The digits of a number are valid JSON as they stand, so no quoting is needed.
  return CommandReply::value(std::to_string(cancel_transcription(a.app(), *proc, *monitor)));
}

// The bytes go back as a binary reply and not as JSON; only a failure is text. Without maxBytes
// the body gets an empty optional.
CommandReply cmd_read_audio_file(ArgReader& a) {
  VOKT_TAKE(path, a.text("path"));
  VOKT_TAKE(max_bytes, a.optional_u64("maxBytes"));
  auto bytes = commands::read_audio_file(a.app(), path, max_bytes);
  if (!bytes) return CommandReply::error(bytes.error());
  return CommandReply::binary(std::move(bytes).value());
}

CommandReply cmd_save_recording_to_db(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  // Read in the order of the call, so when both records are bad the error names the recording. It
  // is moved into the save, and must not be used here afterwards.
  VOKT_TAKE(recording, take_recording(a, "recording"));
  VOKT_TAKE(segments, take_segments(a, "segments"));
  return answer_record(commands::save_recording_to_db(a.app(), *db, std::move(recording), segments));
}

// The library hands over the list as finished JSON text, so it is moved straight into the reply.
// answer_text would quote it, and the page would get one long string instead of a list.
CommandReply cmd_get_recordings(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  auto reply = commands::get_recordings(*db);
  if (!reply) return CommandReply::error(reply.error());
  return CommandReply::value(std::move(reply).value());
}

CommandReply cmd_get_recording_segments(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  VOKT_TAKE(recording_id, a.i64("recordingId"));
  return answer_record(commands::get_recording_segments(*db, recording_id));
}

// The identifier is checked before the segments are read, so a call with a bad recordingId is
// refused without going through the list.
CommandReply cmd_update_recording_segments(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  VOKT_TAKE(recording_id, a.i64("recordingId"));
  VOKT_TAKE(segments, take_segments(a, "segments"));
  return answer(commands::update_recording_segments(*db, recording_id, segments));
}

CommandReply cmd_delete_recording_db(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  VOKT_TAKE(id, a.i64("id"));
  return answer(commands::delete_recording_db(*db, id));
}

CommandReply cmd_update_recording_status(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  VOKT_TAKE(id, a.i64("id"));
  VOKT_TAKE(status, a.text("status"));
  // Leaving the key out and sending null cannot be told apart by the body: both mean an empty
  // optional.
  VOKT_TAKE(cloud_job_id, a.optional_text("cloudJobId"));
  return answer(commands::update_recording_status(*db, id, status, cloud_job_id));
}

CommandReply cmd_save_analysis_to_db(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  VOKT_TAKE(id, a.i64("id"));
  VOKT_TAKE(analysis, a.text("analysis"));
  // The page's key is "template", a reserved word in C++, hence the longer variable name.
  VOKT_TAKE(template_name, a.text("template"));
  return answer(commands::save_analysis_to_db(*db, id, analysis, template_name));
}

CommandReply cmd_save_cloud_transcript_to_db(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  VOKT_TAKE(id, a.i64("id"));
  VOKT_TAKE(transcript, a.text("transcript"));
  return answer(commands::save_cloud_transcript_to_db(*db, id, transcript));
}

CommandReply cmd_save_cloud_segments_to_db(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  VOKT_TAKE(id, a.i64("id"));
  // Taken as a string: the page has to serialise the segments itself, and an array sent directly
  // is refused as a wrong type.
  VOKT_TAKE(cloud_segments, a.text("cloudSegments"));
  return answer(commands::save_cloud_segments_to_db(*db, id, cloud_segments));
}

CommandReply cmd_save_speaker_map_to_db(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  VOKT_TAKE(id, a.i64("id"));
  // A string here too, so an object sent as it is gives an argument error.
  VOKT_TAKE(speaker_map, a.text("speakerMap"));
  return answer(commands::save_speaker_map_to_db(*db, id, speaker_map));
}

CommandReply cmd_get_storage_usage(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  return answer_record(commands::get_storage_usage(*db));
}

CommandReply cmd_get_recordings_dir(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  return answer_text(commands::get_recordings_dir(*db));
}

CommandReply cmd_cleanup_audio_storage(ArgReader& a) {
  VOKT_TAKE(db, a.state<LockedDatabase>("state"));
  // Each limit may be left out on its own. The bytes need 64 bits: 5 GiB are 5,368,709,120, more
  // than the 4,294,967,295 that u32 can hold.
  VOKT_TAKE(max_age_days, a.optional_u32("maxAgeDays"));
  VOKT_TAKE(max_total_bytes, a.optional_u64("maxTotalBytes"));
  return answer_record(commands::cleanup_audio_storage(*db, a.app(), max_age_days, max_total_bytes));
}

// Reads no argument, so even an argument text that is not JSON goes unnoticed; only the data
// folder is needed.
CommandReply cmd_mcp_clear_session(ArgReader& a) { return answer(mcp::mcp_clear_session(a.app().app_data_dir())); }

CommandReply cmd_mcp_write_session(ArgReader& a) {
  VOKT_TAKE(session, a.text("session"));
  return answer(mcp::mcp_write_session(a.app().app_data_dir(), session));
}

CommandReply cmd_mcp_server_command(ArgReader&) { return answer_text(mcp::mcp_server_command()); }

CommandReply cmd_recover_recordings(ArgReader& a) {
  VOKT_TAKE(monitor, a.state<audio::AudioEngineState>("monitor"));
  VOKT_TAKE(db, a.state<LockedDatabase>("db"));
  // Taken last, so a marker that cannot be read stops the call before recovery has begun.
  VOKT_TAKE(marker, take_marker(a, "marker"));
  return CommandReply::value(recovery::to_json(recovery::recover_recordings(*monitor, *db, marker)));
}

// The arguments of upload_cloud_audio in their order, into the body's own argument record.
Result<cloud_upload::UploadArgs> take_upload_args(ArgReader& a) {
  // Filled field by field, and the first argument that fails ends the function with its error. A
  // half-filled record is never returned.
  cloud_upload::UploadArgs u;
#define VOKT_UPLOAD_ARG(field, expr)         \
  {                                          \
    auto taken = (expr);                     \
    if (!taken) return Error{taken.error()}; \
    u.field = std::move(taken).value();      \
  }
  VOKT_UPLOAD_ARG(path, a.text("path"));
  VOKT_UPLOAD_ARG(url, a.text("url"));
  VOKT_UPLOAD_ARG(token, a.text("token"));
  VOKT_UPLOAD_ARG(fields, a.text_pairs("fields"));
  VOKT_UPLOAD_ARG(max_bytes, a.u64("maxBytes"));
  // May carry a fraction, unlike the integer arguments around it: 90.5 is accepted here and would
  // be refused for maxBytes.
  VOKT_UPLOAD_ARG(max_minutes, a.optional_f64("maxMinutes"));
  VOKT_UPLOAD_ARG(opus_bitrate_per_channel, a.u32("opusBitratePerChannel"));
  VOKT_UPLOAD_ARG(wav_when_fits, a.boolean("wavWhenFits"));
  VOKT_UPLOAD_ARG(idempotency_key, a.optional_text("idempotencyKey"));
  VOKT_UPLOAD_ARG(request_timeout_secs, a.optional_u64("requestTimeoutSecs"));
#undef VOKT_UPLOAD_ARG
  return u;
}

CommandReply cmd_upload_cloud_audio(ArgReader& a) {
  // The error that comes out is already the full text with command and key, so it becomes the
  // reply without another wrap.
  VOKT_TAKE(args, take_upload_args(a));
  auto outcome = cloud_upload::upload_cloud_audio(a.app().app_data_dir(), args);
  if (!outcome) return CommandReply::error(outcome.error());
  // Written on one line without indentation. Bytes that are not valid UTF-8 are replaced; with the
  // default handler dump would throw, and a finished upload would be answered as an internal
  // error.
  return CommandReply::value(cloud_upload::upload_outcome_json(outcome.value())
                                 .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

CommandReply cmd_delete_diarize_temp(ArgReader& a) {
  VOKT_TAKE(path, a.text("path"));
  // The data folder comes from the app and only the path from the call; the same holds for the
  // extraction below.
  return answer(cloud_upload::delete_diarize_temp(a.app().app_data_dir(), path));
}

CommandReply cmd_extract_meeting_channel(ArgReader& a) {
  VOKT_TAKE(path, a.text("path"));
  return answer_text(cloud_upload::extract_meeting_channel(a.app().app_data_dir(), path));
}

#undef VOKT_TAKE

// ---- the table ------------------------------------------------------------------------------

using Body = CommandReply (*)(ArgReader&);

// How one command is run: its body, and whether the caller waits for it. A body may block for long
// only when task is set, since the others run on the thread that delivered the call.
struct Entry {
  Body body;
  bool task;  // runs on the task pool and answers from there
};

// Built once, on the first call, and only read after that, so several threads may use it together.
// The keys are views of string literals, which live as long as the program. A command that has no
// entry here is answered as not found.
const std::unordered_map<std::string_view, Entry>& command_table() {
  static const std::unordered_map<std::string_view, Entry> table = {
      {"greet", {cmd_greet, false}},
      {"get_audio_devices", {cmd_get_audio_devices, false}},
      {"start_recording", {cmd_start_recording, true}},  // may wait for the previous hand-over
      {"stop_recording", {cmd_stop_recording, false}},
      {"session_busy", {cmd_session_busy, false}},
      {"start_mic_preview", {cmd_start_mic_preview, false}},
      {"stop_mic_preview", {cmd_stop_mic_preview, false}},
      {"stop_audio_listener", {cmd_stop_audio_listener, false}},
      {"update_audio_settings", {cmd_update_audio_settings, false}},
      {"set_cloud_mode", {cmd_set_cloud_mode, false}},
      {"init_audio_engine", {cmd_init_audio_engine, false}},
      {"set_live_diarize_mode", {cmd_set_live_diarize_mode, false}},
      {"read_audio_file", {cmd_read_audio_file, false}},
      {"save_recording_to_db", {cmd_save_recording_to_db, false}},
      {"get_recordings", {cmd_get_recordings, false}},
      {"get_recording_segments", {cmd_get_recording_segments, false}},
      {"update_recording_segments", {cmd_update_recording_segments, false}},
      {"delete_recording_db", {cmd_delete_recording_db, false}},
      {"update_recording_status", {cmd_update_recording_status, false}},
      {"save_analysis_to_db", {cmd_save_analysis_to_db, false}},
      {"save_cloud_transcript_to_db", {cmd_save_cloud_transcript_to_db, false}},
      {"save_cloud_segments_to_db", {cmd_save_cloud_segments_to_db, false}},
      {"save_speaker_map_to_db", {cmd_save_speaker_map_to_db, false}},
      {"get_storage_usage", {cmd_get_storage_usage, false}},
      {"get_recordings_dir", {cmd_get_recordings_dir, false}},
      {"cleanup_audio_storage", {cmd_cleanup_audio_storage, false}},
      {"mcp_clear_session", {cmd_mcp_clear_session, false}},
      {"mcp_write_session", {cmd_mcp_write_session, false}},
      {"mcp_server_command", {cmd_mcp_server_command, false}},
      {"recover_recordings", {cmd_recover_recordings, true}},
      {"cancel_transcription", {cmd_cancel_transcription, true}},
      {"upload_cloud_audio", {cmd_upload_cloud_audio, true}},
      {"delete_diarize_temp", {cmd_delete_diarize_temp, true}},
      {"extract_meeting_channel", {cmd_extract_meeting_channel, true}},
  };
  return table;
}

// A body that throws still answers its call; the database lock it held (if any) is marked.
CommandReply run_body(Body body, AppHandle& app, std::string_view command, std::string_view args_json) {
  try {
    // Made inside the try, so that a throw while parsing is answered too. It lives until the body
    // returns, which keeps the pointers that the body got from it good.
    ArgReader args(app, command, args_json);
    return body(args);
  } catch (const std::exception& e) {
    // The same cause goes to the log and to the page, so a report from a user can be matched with
    // the log.
    log_errf("ERROR: kommandot {} avbröts: {}", command, e.what());
    return CommandReply::error(fmt::format("Kommandot {} avbröts av ett internt fel: {}", command, e.what()));
  } catch (...) {
    // Something thrown that is not a std::exception has no text to show, so only the command is
    // named.
    log_errf("ERROR: kommandot {} avbröts", command);
    return CommandReply::error(fmt::format("Kommandot {} avbröts av ett internt fel.", command));
  }
}

}  // namespace

// Each path answers once: an unknown name at once with an error, a direct command before this
// returns, and a task later from the pool.
void invoke_handler(AppHandle& app, std::string_view command, std::string_view args_json, ReplyFn reply) {
  const auto& table = command_table();
  auto it = table.find(command);
  if (it == table.end()) {
    reply(CommandReply::error(fmt::format("Command {} not found", command)));
    return;
  }
  const Entry entry = it->second;
  if (!entry.task) {
    // Runs on the calling thread and needs no copies, because the views stay good until this
    // returns.
    reply(run_body(entry.body, app, command, args_json));
    return;
  }
  // Only the address is captured, so the app must outlive the tasks it has started.
  AppHandle* handle = &app;
  // Name and arguments are copied into strings because the job may run after the caller's buffers
  // are gone. The reply is moved along and called there, on the pool's thread; run_body has by
  // then turned an exception from the body into an ordinary answer.
  app.spawn_blocking([handle, body = entry.body, name = std::string(command), args = std::string(args_json),
                      reply = std::move(reply)]() { reply(run_body(body, *handle, name, args)); });
}

}  // namespace vokt
