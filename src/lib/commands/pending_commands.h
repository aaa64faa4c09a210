#pragma once
// Bodies of commands whose subsystems are not in this build yet. Each answers
// kNotAvailableText; the command table already takes and checks their arguments and hands
// them over parsed, so putting a real body in place is a change of one call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/records.h"
#include "lib/core/app_handle.h"
#include "lib/core/result.h"

namespace vokt::commands::pending {

inline constexpr std::string_view kNotAvailableText = "Funktionen är inte tillgänglig ännu.";

// The arguments of `upload_cloud_audio`, in the order the command takes them.
struct UploadCloudAudioArgs {
  std::string path;
  std::string url;
  std::string token;
  std::vector<std::pair<std::string, std::string>> fields;
  std::uint64_t max_bytes = 0;
  std::optional<double> max_minutes;
  std::uint32_t opus_bitrate_per_channel = 0;
  bool wav_when_fits = false;
  std::optional<std::string> idempotency_key;
  std::optional<std::uint64_t> request_timeout_secs;
};

// Audio engine (state: AudioEngineState under the key given in the comment).
Result<std::vector<AudioDevice>> get_audio_devices();                      // state
// The part after the kill switch: raising the transcription generation, ending the
// registered recognisers (proc: TranscriptionProcess) and starting the session.
Status start_recording(AppHandle& app);                                    // state, proc
Status stop_recording();                                                   // state
Result<bool> session_busy();                                               // monitor
Status start_mic_preview();                                                // state
Status stop_mic_preview();                                                 // state
Status stop_audio_listener();                                              // state
Status update_audio_settings(float threshold, std::uint64_t silence_ms);   // state
Status set_cloud_mode(bool cloud_streaming, bool merge_channels);          // state
Status init_audio_engine(AppHandle& app, const std::optional<std::string>& device);  // state
Status set_live_diarize_mode(bool enabled);                                // state

// Assistant (MCP) session file and server command.
Status mcp_clear_session(AppHandle& app);
Status mcp_write_session(AppHandle& app, const std::string& session);
Result<std::string> mcp_server_command();

// Task commands. Results that are records of other subsystems come as their JSON text.
Result<std::string> recover_recordings(const std::optional<LeftoverMarker>& marker);  // monitor, db
Result<std::uint64_t> cancel_transcription(AppHandle& app);                           // state, monitor
Result<std::string> upload_cloud_audio(AppHandle& app, const UploadCloudAudioArgs& args);
Status delete_diarize_temp(AppHandle& app, const std::string& path);
Result<std::string> extract_meeting_channel(AppHandle& app, const std::string& path);

}  // namespace vokt::commands::pending
