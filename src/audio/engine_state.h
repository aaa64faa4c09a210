#pragma once
// The audio engine's shared state: six separately locked cells, the session bookkeeping of one
// recording, and the process-wide engine generation and session lock.
//
// Lock order: SESSION_LOCK, then the is_recording cell, then the session cell. The database
// mutex is never taken while a cell is held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/clock.h"
#include "audio/local_transcriber.h"
#include "database/page_records.h"

namespace vokt::platform {
class AudioBackend;
}

namespace vokt::audio {

// A value behind its own mutex, shared between threads through a shared pointer.
template <typename T>
class Cell {
 public:
  Cell() = default;
  explicit Cell(T value) : value_(std::move(value)) {}

  class Guard {
   public:
    explicit Guard(Cell& cell) : lock_(cell.mutex_), value_(&cell.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guard lock() { return Guard(*this); }
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

template <typename T>
using SharedCell = std::shared_ptr<Cell<T>>;

struct AudioSettings {
  float vad_threshold = 0.008f;
  std::uint64_t silence_duration_ms = 800;
  bool cloud_streaming = false;
  bool merge_channels = false;
  bool live_diarize = false;
};

// "AudioSettings { vad_threshold: 0.008, silence_duration_ms: 800, cloud_streaming: false, ... }"
std::string debug_text(const AudioSettings& settings);

// Unix time in milliseconds (the session keeps 128-bit values; 64 bits last far enough).
using UnixMillis = std::uint64_t;

// Bookkeeping of the current or last recording. Stays after the recording ends; the next
// start_recording_session resets it.
struct SessionState {
  std::optional<UnixMillis> recording_start_ms;
  std::vector<Segment> live_segments;
  std::uint64_t pending_transcriptions = 0;
  std::optional<std::int64_t> saved_recording_id;
  std::size_t segments_written = 0;
  std::optional<std::string> wav_path;
  double wav_duration = 0.0;
  bool wav_ready = false;
  bool wav_writing = false;
  std::set<std::uint64_t> speech_pending;
  std::uint64_t session_generation = 0;
  std::optional<std::uint64_t> settled_generation;
  bool interrupted = false;
  bool cancelled = false;
  SessionDiagnostics diagnostics;
  // The transcription generation this recording's segments run under (set at its start,
  // moved on by a cancel).
  std::uint64_t recording_generation = 0;
  // A new start waits for the recorder to hand this recording over. Meanwhile the recorder
  // treats the recording as still current, and the last speech flushed by the processors is
  // dispatched under recording_generation (stale: the start has stopped its transcriptions).
  bool start_waiting = false;
  // The recording's start on the engine's monotonic clock: frame 0 of its session WAV.
  std::optional<MonoTime> recording_start_mono;
  // Counts the starts, so that the recorder can tell a new recording from the same one.
  std::uint64_t recording_serial = 0;

  // Seconds from the recording start to `now_ms` (0 when earlier or without a start).
  double offset_secs(UnixMillis now_ms) const;
};

// The SessionState operations that lock the session for their own length.
double session_offset_secs(const SharedSession& session, UnixMillis now_ms);
void session_count_short_dropped(const SharedSession& session);
// Locks only when `pending` differs from `mark`; updates the mark.
void session_set_speech_pending(const SharedSession& session, std::uint64_t processor_id, bool pending, bool& mark);
void session_clear_speech_pending(const SharedSession& session, std::uint64_t processor_id);

// Raised by init_audio_engine (when it starts a loop) and by stop_audio_listener; engine
// threads end when it differs from the value they started with.
inline std::atomic<std::uint64_t> ENGINE_GENERATION{0};

// Serialises every settle or save of a recording session. Guards no data.
std::mutex& session_lock();

struct AudioEngineState;

class CaptureRing;
// The sample rings of the capture streams an engine has opened, so that one can tell when
// every processor has taken what was captured.
struct CaptureRegistry {
  std::mutex mutex;
  std::vector<std::weak_ptr<CaptureRing>> rings;
};

// What the engine runs on, injected so tests can swap every piece.
struct AudioServices {
  std::shared_ptr<platform::AudioBackend> backend;  // may be null: no devices at all
  std::shared_ptr<Clock> clock;                     // system clock when null
  // The monitor loop started by init_audio_engine (the program runs the PulseAudio one).
  // Arguments: the application, the loop's generation, the engine state (its cells and services).
  std::function<void(AppHandle&, std::uint64_t, std::shared_ptr<AudioEngineState>)> monitor_loop;
};

struct AudioEngineState : std::enable_shared_from_this<AudioEngineState> {
  SharedCell<bool> engine_running = std::make_shared<Cell<bool>>(false);
  SharedCell<bool> is_recording = std::make_shared<Cell<bool>>(false);
  SharedCell<AudioSettings> settings = std::make_shared<Cell<AudioSettings>>();
  SharedSession session = std::make_shared<Cell<SessionState>>();
  SharedCell<std::optional<std::string>> input_device = std::make_shared<Cell<std::optional<std::string>>>();
  SharedCell<bool> mic_preview = std::make_shared<Cell<bool>>(false);
  // The sample channels of the capture streams opened for this engine.
  std::shared_ptr<CaptureRegistry> captures = std::make_shared<CaptureRegistry>();

  std::shared_ptr<platform::AudioBackend> backend;
  std::shared_ptr<Clock> clock;
  std::function<void(AppHandle&, std::uint64_t, std::shared_ptr<AudioEngineState>)> monitor_loop;

  // AudioEngineState::new. Always held by a shared pointer (threads keep it alive).
  static std::shared_ptr<AudioEngineState> create(AudioServices services = {});
};

// Engine threads (monitor loop, recorder, channel processors) that have not ended yet, counted
// under `mutex`; `changed` is notified under it each time one ends. Lives for the whole process
// (detached threads may still be ending while it exits).
struct EngineThreads {
  std::mutex mutex;
  std::condition_variable changed;
  int alive = 0;
};
EngineThreads& engine_threads();

// Runs `body` on a new detached thread counted by live_engine_threads. No exception leaves
// it: one that escapes `body` is logged with `what` and the thread ends.
void spawn_engine_thread(std::string what, std::function<void()> body);

}  // namespace vokt::audio
