#pragma once
// The audio engine's shared state: six separately locked cells, the session bookkeeping of one
// recording, the engine generation and the session lock. Nothing of it is process-wide, so
// engines can run side by side.
//
// Lock order: the session lock (SessionSettling::lock, SESSION_LOCK), then the is_recording
// cell, then the session cell. The database mutex is never taken while a cell is held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/clock.h"
#include "audio/engine_bell.h"
#include "audio/local_transcriber.h"
#include "audio/session_state.h"
#include "database/locked_database.h"
#include "database/page_records.h"

namespace vokt::platform {
class AudioBackend;
}
namespace vokt::audio_meter {
class EndpointMeter;
}

namespace vokt::audio {

// A value behind its own mutex, shared between threads through a shared pointer. A cell that
// rings a bell does so after every set() and every Guard, once its lock is released.
template <typename T>
class Cell {
 public:
  Cell() = default;
  explicit Cell(T value) : value_(std::move(value)) {}

  class Guard {
   public:
    explicit Guard(Cell& cell) : cell_(&cell), lock_(cell.mutex_), value_(&cell.value_) {}
    ~Guard() {
      if (cell_ == nullptr) return;
      lock_.unlock();
      if (cell_->bell_) cell_->bell_->ring();
    }
    Guard(Guard&& other) noexcept
        : cell_(std::exchange(other.cell_, nullptr)), lock_(std::move(other.lock_)), value_(other.value_) {}
    Guard& operator=(Guard&&) = delete;
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    Cell* cell_;
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guard lock() { return Guard(*this); }
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
    }
    if (bell_) bell_->ring();
  }
  // Before the cell is shared: its changes ring `bell`.
  void ring_on_change(std::shared_ptr<EngineBell> bell) { bell_ = std::move(bell); }

 private:
  std::mutex mutex_;
  T value_{};
  std::shared_ptr<EngineBell> bell_;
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

// The SessionState operations that lock the session for their own length.
double session_offset_secs(const SharedSession& session, UnixMillis now_ms);
void session_count_short_dropped(const SharedSession& session);
// Locks only when `pending` differs from `mark`; updates the mark.
void session_set_speech_pending(const SharedSession& session, std::uint64_t processor_id, bool pending, bool& mark);
void session_clear_speech_pending(const SharedSession& session, std::uint64_t processor_id);

// ENGINE_GENERATION: raised by init_audio_engine (when it starts a loop) and by
// stop_audio_listener; engine threads end when it differs from the value they started with.
// Only changed by an atomic add; all accesses sequentially consistent.
using EngineGeneration = std::atomic<std::uint64_t>;

// What every settle or save of the recording session works with, shared by the engine state,
// the session recorder and each pending transcription.
struct SessionSettling {
  SharedSession session;
  // SESSION_LOCK: held for the whole of every settle or save of a recording (a start, a cancel,
  // the recorder's hand-over, the end of a transcription, the start-up recovery), so that at
  // most one runs at a time. Guards no data.
  std::mutex lock;
  // The row time of a recording without a start.
  std::shared_ptr<Clock> clock;
  // Where the rows go; null: no library (a save fails and the file stays for the recovery).
  std::shared_ptr<LockedDatabase> database;
};
using SharedSettling = std::shared_ptr<SessionSettling>;

// A settling of `session` (a fresh session when null).
SharedSettling make_settling(SharedSession session = nullptr, std::shared_ptr<Clock> clock = nullptr,
                             std::shared_ptr<LockedDatabase> database = nullptr);

// Makes the monitor loop's endpoint meter, on the loop's thread, once per loop.
using MeterFactory = std::function<std::unique_ptr<audio_meter::EndpointMeter>()>;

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
  std::shared_ptr<LockedDatabase> database;       // null: no library
  std::shared_ptr<LocalTranscriber> transcriber;  // null: local segments end as failed
  MeterFactory make_meter;                        // null: no endpoint meter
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
  std::shared_ptr<EngineGeneration> engine_generation = std::make_shared<EngineGeneration>(0);
  // Rung by every change of is_recording and mic_preview, and by the commands that change the
  // microphone or the generation, so that the engine's idle threads need not look for changes
  // every few milliseconds.
  std::shared_ptr<EngineBell> bell = std::make_shared<EngineBell>();

  AudioEngineState() {
    is_recording->ring_on_change(bell);
    mic_preview->ring_on_change(bell);
  }
  // The session lock with what a settle needs (its session is the session cell above).
  SharedSettling settling;
  // The start-up recovery has run for this engine (it runs at most once).
  std::atomic<bool> recovery_done{false};

  std::shared_ptr<platform::AudioBackend> backend;
  std::shared_ptr<Clock> clock;
  std::function<void(AppHandle&, std::uint64_t, std::shared_ptr<AudioEngineState>)> monitor_loop;
  std::shared_ptr<LocalTranscriber> transcriber;
  MeterFactory make_meter;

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

// Runs `body` on a new detached thread named `thread_name` (lib/core/thread_name.h), counted by
// live_engine_threads. No exception leaves it: one that escapes `body` is logged with `what`
// and the thread ends.
void spawn_engine_thread(std::string what, std::string thread_name, std::function<void()> body);

}  // namespace vokt::audio
