#pragma once
// Turning a finished recording session into one library row exactly once: wait, save early as
// "processing" and append late segments, save the final row, finish a row saved early, or
// discard a short recording without text. Every caller holds the session lock (settling.lock).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine_state.h"
#include "audio/local_transcriber.h"
#include "database/records.h"
#include "lib/core/app_handle.h"

namespace vokt::audio {

void finalize_session(AppHandle& app, SessionSettling& settling, bool force, const std::string& event);

// Tells the page that the recording `session_key` could not be stored in the library and that
// its audio and segments stay for the recovery at the next start ("recording-failed", stage
// "saving", with the cause for the user; `error_text`, already logged, only chooses it).
void report_save_failed(AppHandle& app, const std::optional<std::string>& session_key, const std::string& error_text);

// The session key as the page sees it (decimal text).
std::optional<std::string> session_key_text(const std::optional<std::uint64_t>& key);

// Where the segments of the recording `key` are kept while it is not saved (the temporary
// folder); none without a key or a temporary folder.
std::optional<std::filesystem::path> session_segments_file(const std::optional<std::uint64_t>& key);

// The end of every local transcription job (PendingTranscription calls it).
void on_segment_transcribed(const PendingTranscription& done);

Recording build_session_recording_row(const SessionState& session, const std::string& wav_path, bool has_segments,
                                      const std::optional<std::string>& processing_state, std::uint64_t now_ms);
std::vector<Segment> clone_session_segments(const std::vector<Segment>& segments, std::size_t from, std::size_t to);

// RFC 3339 in UTC with "+00:00"; three fraction digits only when the milliseconds are not 0.
std::string rfc3339_utc_ms(std::uint64_t unix_ms);

// Words: maximal runs of characters that are not Unicode white space.
std::uint32_t count_words(const std::string& text);

}  // namespace vokt::audio
