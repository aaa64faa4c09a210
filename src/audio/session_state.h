#pragma once
// The bookkeeping of the current or last recording, and the one place that moves it from phase
// to phase. Every step checks the phase it finds; a step that is not part of a recording's life
// ends the process (the session WAV stays in the temporary folder for the recovery).
//
//   Idle ──open_file──▶ Recording ──hand_over──▶ HandedOver ──saved_early──▶ Processing
//    ▲  ▲                 │                          │                            │
//    │  └────drop_file────┘                          └──────────settle────────────┤
//    │                                                                            ▼
//    └───────────────────────────── start ◀──────────────────────────────────── Settled
//
// Recording says only that the recorder has a file open. A Settled session opens the next file
// directly when the recorder sees the recording flag raised again without a new start. When an
// engine is restarted during a recording, the new recorder opens its file while the last one may
// not be settled yet: that file stays the session's wav_path (saved early or not) and is
// settled on its own meanwhile; the phase stays Recording until the new file is handed over.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/clock.h"
#include "database/page_records.h"

namespace vokt::audio {

// Unix time in milliseconds (the session keeps 128-bit values; 64 bits last far enough).
using UnixMillis = std::uint64_t;

enum class SessionPhase : std::uint8_t {
  Idle,        // no session WAV: before the first recording, after a start's reset, after a failed or taken-over file
  Recording,   // the recorder has the session WAV open: it writes it, or finishes it after the stop
  HandedOver,  // the finished WAV is the session's (wav_path) and waits to be settled
  Processing,  // saved early as "processing" (saved_recording_id) while transcriptions still run
  Settled,     // saved once as the final row, or discarded; a late result only warns
};

// What the user made of the recording, for its final save.
enum class SessionOutcome : std::uint8_t {
  Completed,    // stopped as usual
  Cancelled,    // the transcription was cancelled: the final save is told as "recording-settled"
  Interrupted,  // cancelled while transcriptions ran: the row is saved as "interrupted"
};

const char* phase_name(SessionPhase phase);

// Stays after the recording ends (late transcriptions and the finalization work on it); the next
// start_recording_session resets it.
class SessionState {
 public:
  std::optional<UnixMillis> recording_start_ms;
  std::vector<Segment> live_segments;
  std::uint64_t pending_transcriptions = 0;
  // How many of live_segments the row saved early already holds.
  std::size_t segments_written = 0;
  // The finished file's length from its size; absent while no size could be read.
  std::optional<double> wav_duration;
  std::set<std::uint64_t> speech_pending;
  SessionDiagnostics diagnostics;
  // The transcription generation this recording's segments run under (set at its start,
  // moved on by a cancel).
  std::uint64_t recording_generation = 0;
  // The recording's start on the engine's monotonic clock: frame 0 of its session WAV.
  std::optional<MonoTime> recording_start_mono;
  // Counts the starts, so that the recorder can tell a new recording from the same one.
  std::uint64_t recording_serial = 0;
  // The last start the recorder has taken up (opened its file, or failed to): a start whose stop
  // came before the recorder looked is still taken up, so that it ends in its events too.
  std::uint64_t taken_serial = 0;
  bool start_untaken() const { return recording_serial != taken_serial; }
  // The recording's key, the start's Unix time in microseconds: it names the recording's session
  // WAV "session_{key}.wav" and its segments file, start_recording answers it, and the saved
  // row's events carry it. Absent before the first start.
  std::optional<std::uint64_t> session_key;

  SessionPhase phase() const { return phase_; }
  SessionOutcome outcome() const { return outcome_; }
  // The recorder has the file open (session_busy, and what a start waits for).
  bool wav_writing() const { return phase_ == SessionPhase::Recording; }
  // The open file could not be written any more: the recording's audio ends there, and the
  // processors cut no more speech segments for it, although the recording flag may still be set.
  bool writing_failed() const { return writing_failed_; }
  bool wav_ready() const { return wav_duration.has_value(); }
  bool cancelled() const { return outcome_ != SessionOutcome::Completed; }
  bool interrupted() const { return outcome_ == SessionOutcome::Interrupted; }
  // Present from the hand-over until the session is settled.
  const std::optional<std::string>& wav_path() const { return wav_path_; }
  const std::optional<std::int64_t>& saved_recording_id() const { return saved_recording_id_; }
  // The transcription generation seen at the stop.
  std::uint64_t session_generation() const { return session_generation_; }
  // The session_generation of the last session that was saved or discarded.
  const std::optional<std::uint64_t>& settled_generation() const { return settled_generation_; }
  // A new start waits for the recorder to hand this recording over. Meanwhile the recorder
  // treats the recording as still current, and the last speech flushed by the processors is
  // dispatched under recording_generation (stale: the start has stopped its transcriptions).
  // The wait belongs to the next start, not to this recording's phase: it outlasts the
  // hand-over until the start stops waiting.
  bool start_waiting() const { return start_waiting_; }

  // Seconds from the recording start to `now_ms` (0 when earlier or without a start).
  double offset_secs(UnixMillis now_ms) const;

  // start_recording_session: the session begins anew under `key`. A recorder still finishing the
  // last file keeps it (Recording) until it takes it over.
  void start(UnixMillis start_ms, MonoTime start_mono, std::uint64_t generation,
             std::optional<std::uint64_t> key = std::nullopt);
  // A stamp for a new key or file name: `now_us`, or one past the last stamp given when the
  // clock has not moved on since, so that no two files of this run share a name.
  std::uint64_t fresh_stamp(std::uint64_t now_us);
  // The stamp that names the next session WAV the recorder opens: the recording's key for its
  // first file, else a fresh one (a restarted engine opens a second file for the recording).
  std::uint64_t next_file_stamp(std::uint64_t now_us);
  // The recorder opened the session WAV.
  void open_file();
  // Writing the open file failed; it is handed over at the recording's stop.
  void fail_writing();
  // The recorder let go of its file without handing it over: a new recording took it over, or
  // the recorder itself failed.
  void drop_file();
  // The recorder finished the file: it becomes the session's. `duration` is absent when the
  // file's size could not be read.
  void hand_over(std::string path, std::optional<double> duration, std::uint64_t generation);
  // The row was saved early as "processing"; the file now lies at `path`.
  void saved_early(std::optional<std::int64_t> id, std::size_t written, std::string path);
  // Saved as the final row, or discarded: at most once per file.
  void settle();
  // cancel_transcription: the outcome, the pending count and the generation move on.
  void cancel(std::uint64_t generation);
  void begin_start_wait();
  void end_start_wait() { start_waiting_ = false; }

 private:
  // Where the session rests when the recorder has no file open.
  SessionPhase file_phase() const;

  SessionPhase phase_ = SessionPhase::Idle;
  SessionOutcome outcome_ = SessionOutcome::Completed;
  std::optional<std::string> wav_path_;
  std::optional<std::int64_t> saved_recording_id_;
  std::uint64_t session_generation_ = 0;
  std::optional<std::uint64_t> settled_generation_;
  bool start_waiting_ = false;
  bool writing_failed_ = false;
  // The key has named a file already.
  bool key_used_ = false;
  std::uint64_t last_stamp_ = 0;
};

}  // namespace vokt::audio
