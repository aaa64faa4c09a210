/*
 * Answers a group of application commands with one fixed error. No body reads its arguments or
 * touches any state, so calls may come in any order and leave nothing behind.
 */
#include "lib/commands/pending_commands.h"

namespace vokt::commands::pending {

namespace {
// One Error serves all the bodies because it converts to Status as well as to Result of any value
// type used here.
Error not_available() { return Error{std::string(kNotAvailableText)}; }
}  // namespace

Result<std::vector<AudioDevice>> get_audio_devices() { return not_available(); }
Status start_recording(AppHandle&) { return not_available(); }
Status stop_recording() { return not_available(); }
// This is an error, not false: callers must check ok() before reading a value, or "unknown" would
// pass for "idle".
Result<bool> session_busy() { return not_available(); }
Status start_mic_preview() { return not_available(); }
Status stop_mic_preview() { return not_available(); }
Status stop_audio_listener() { return not_available(); }
Status update_audio_settings(float, std::uint64_t) { return not_available(); }
Status set_cloud_mode(bool, bool) { return not_available(); }
Status init_audio_engine(AppHandle&, const std::optional<std::string>&) { return not_available(); }
Status set_live_diarize_mode(bool) { return not_available(); }

Status mcp_clear_session(AppHandle&) { return not_available(); }
Status mcp_write_session(AppHandle&, const std::string&) { return not_available(); }
Result<std::string> mcp_server_command() { return not_available(); }

Result<std::string> recover_recordings(const std::optional<LeftoverMarker>&) { return not_available(); }
// Likewise an error and not a count of 0, which would say that a cancel had run and found nothing.
Result<std::uint64_t> cancel_transcription(AppHandle&) { return not_available(); }
Result<std::string> upload_cloud_audio(AppHandle&, const UploadCloudAudioArgs&) { return not_available(); }
Status delete_diarize_temp(AppHandle&, const std::string&) { return not_available(); }
Result<std::string> extract_meeting_channel(AppHandle&, const std::string&) { return not_available(); }

}  // namespace vokt::commands::pending
