#pragma once
// How segment dispatch hands a local speech segment to the transcription queue, and how the
// segment's end comes back to the recording session.
//
// Dispatch writes the segment WAV, raises the session's pending count and builds one
// TranscriptionJob. The queue (a LocalTranscriber, brought in by AudioServices) takes the job
// over: it deletes the WAV when it is done with it and ends
// the job's PendingTranscription exactly once. Ending it (complete() or destruction) lowers
// the pending count and settles the session under the session lock (on_segment_transcribed).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/app_handle.h"

namespace vokt::audio {

class SessionState;
template <typename T>
class Cell;
using SessionCell = Cell<SessionState>;
using SharedSession = std::shared_ptr<SessionCell>;
struct SessionSettling;

// Raised by start_recording and cancel_transcription; long work compares it with the value it
// started under. All accesses sequentially consistent.
inline std::atomic<std::uint64_t> TRANSCRIPTION_GENERATION{0};

enum class TranscriptionOutcome : int { Text = 0, Empty = 1, Failed = 2 };

// Move-only record of one dispatched segment. Starts as Failed with error code "unknown".
// The first of complete() or the destructor reports the outcome to the session; a moved-from
// value reports nothing.
class PendingTranscription {
 public:
  PendingTranscription(AppHandle& app, std::shared_ptr<SessionSettling> settling, std::uint64_t generation);
  PendingTranscription(PendingTranscription&& other) noexcept;
  PendingTranscription& operator=(PendingTranscription&& other) noexcept;
  PendingTranscription(const PendingTranscription&) = delete;
  PendingTranscription& operator=(const PendingTranscription&) = delete;
  ~PendingTranscription();

  void set_outcome(TranscriptionOutcome outcome) { outcome_ = outcome; }
  // `code` must be a string with static storage ("timeout", "exit_nonzero", ...).
  void set_error_code(const char* code) { error_code_ = code; }
  void set_exit_code(std::optional<std::int32_t> code) { exit_code_ = code; }

  TranscriptionOutcome outcome() const { return outcome_; }
  const char* error_code() const { return error_code_; }
  std::optional<std::int32_t> exit_code() const { return exit_code_; }
  std::uint64_t generation() const { return generation_; }
  AppHandle& app() const { return *app_; }
  const std::shared_ptr<SessionSettling>& settling() const { return settling_; }
  SharedSession session() const;  // null once moved from

  // Reports now (takes the session lock; call without holding any engine lock). Idempotent.
  void complete();

 private:
  AppHandle* app_ = nullptr;
  std::shared_ptr<SessionSettling> settling_;
  std::uint64_t generation_ = 0;
  TranscriptionOutcome outcome_ = TranscriptionOutcome::Failed;
  const char* error_code_ = "unknown";
  std::optional<std::int32_t> exit_code_;
  bool done_ = false;
};

// Everything one local transcription job is given.
struct TranscriptionJob {
  PendingTranscription pending;
  AppHandle* app = nullptr;        // outlives the job
  std::filesystem::path wav_path;  // mono 16 kHz 16-bit segment WAV, complete on disk
  std::string wav_path_text;       // the same path as text (lossy UTF-8)
  std::string label;               // "DU" or "MÖTET"
  SharedSession session;
  std::uint64_t generation = 0;  // TRANSCRIPTION_GENERATION read at dispatch
  double duration_sec = 0.0;     // samples / 16000
  double start_sec = 0.0;        // offset of the segment in the recording
};

class LocalTranscriber {
 public:
  virtual ~LocalTranscriber() = default;
  // Takes the job over and returns at once (the caller is a channel processor thread).
  virtual void start(TranscriptionJob job) = 0;
};

// A recogniser run that produced text adds it to the session's live transcript with this
// (locks the session for the append only).
struct LiveSegment {
  double start_time = 0.0;  // start offset
  double end_time = 0.0;    // start offset + duration
  std::string text;         // trimmed
  std::string speaker;      // the channel label
};
// `generation` is the one the segment's job was dispatched under: a segment whose recording is no
// longer the session's (a start came between the recogniser's answer and this append) is dropped
// here, under the session lock, so it never lands in the next recording.
void append_live_segment(const SharedSession& session, LiveSegment segment, std::uint64_t generation);

}  // namespace vokt::audio
