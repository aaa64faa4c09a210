#include "audio/session_recorder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "audio/channel_aligner.h"
#include "audio/merged_chunker.h"
#include "audio/segment_dispatch.h"
#include "audio/session_files.h"
#include "audio/session_finalize.h"
#include "audio/session_segments.h"
#include "audio/temp_files.h"
#include "database/json_writer.h"
#include "database/locked_database.h"
#include "lib/core/debug_text.h"
#include "lib/logging/log_line.h"
#include "media/wav.h"

namespace vokt::audio {

using media::check_and_repair_session_wav;
using media::to_i16_finite;
using media::WavFileWriter;

RecorderInputs recorder_inputs(AppHandle& app, std::uint64_t generation, const AudioEngineState& state,
                               Receiver<TaggedSamples> receiver, std::shared_ptr<Clock> clock) {
  RecorderInputs in;
  in.receiver = std::move(receiver);
  in.app = &app;
  in.engine_generation = generation;
  in.current_generation = state.engine_generation;
  in.settling = state.settling;
  in.is_recording = state.is_recording;
  in.session = state.session;
  in.settings = state.settings;
  in.clock = std::move(clock);
  if (state.bell) in.bell_token = state.bell->listen(in.receiver.waker());
  return in;
}

std::string json_string(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);
// Between recordings the recorder has nothing to do: it sleeps until the bell rings (a start, a
// new generation), looking at the cells this often all the same.
constexpr auto kIdlePoll = std::chrono::seconds(1);
// What has been written reaches the file at least this often, so that a crash loses little.
constexpr auto kFlushEvery = std::chrono::milliseconds(100);
// A channel that has delivered nothing for this long is written as silence beside the other.
constexpr auto kQuietChannel = std::chrono::milliseconds(500);

class Recorder {
 public:
  explicit Recorder(RecorderInputs in) : in_(std::move(in)), clock_(in_.clock ? in_.clock : system_clock()) {}

  void run() {
    log_linef("DEBUG: Session recorder thread started (generation {})", in_.engine_generation);
    while (true) {
      if (generation_changed()) return;
      if (in_.is_recording->get() || in_.session->lock()->start_untaken()) {
        if (!record_one()) return;
        continue;
      }
      discard_one(in_.bell_token ? kIdlePoll : kPoll);
    }
  }

 private:
  bool generation_changed() const { return in_.current_generation->load() != in_.engine_generation; }

  // Waits up to `timeout` for one message and throws it away, unless a recording has started
  // meanwhile: then it is the recording's first message.
  void discard_one(std::chrono::milliseconds timeout) {
    TaggedSamples message;
    RecvStatus status = in_.receiver.recv_for(timeout, message);
    if (status == RecvStatus::Closed) std::this_thread::sleep_for(std::min(timeout, kPoll));
    if (status == RecvStatus::Message && in_.is_recording->get()) carried_ = std::move(message);
  }

  std::int64_t frame_of(MonoTime t) const {
    return std::llround(std::chrono::duration<double>(t - origin_).count() * static_cast<double>(kOutputRate));
  }

  void queue(TaggedSamples& message, bool count_mic) {
    const CaptureChannel channel = message.channel;
    if (channel == CaptureChannel::Mic && count_mic) mic_seen_ = true;
    std::optional<std::int64_t> position;
    if (message.captured) position = frame_of(*message.captured);
    aligner_.add(channel, message.samples, position, message.resync);
    heard_[channel_index(channel)] = clock_->now();
  }

  Status write_frame(WavFileWriter& writer, float left, float right) {
    if (!std::isfinite(left)) left = 0.0f;
    if (!std::isfinite(right)) right = 0.0f;
    if (merged_) {
      chunker_->push_sample(std::clamp(left + right, -1.0f, 1.0f), threshold_, silence_ms_, *in_.app, *clock_);
    }
    auto status = writer.write_sample(to_i16_finite(left));
    if (status) status = writer.write_sample(to_i16_finite(right));
    if (!status) return status;
    mic_peak_ = std::max(mic_peak_, std::fabs(left));
    sys_peak_ = std::max(sys_peak_, std::fabs(right));
    return ok_status();
  }

  Status write_frames(WavFileWriter& writer, std::size_t n) {
    if (n == 0) return ok_status();
    aligner_.take(n, left_, right_);
    for (std::size_t i = 0; i < n; ++i) {
      auto status = write_frame(writer, left_[i], right_[i]);
      if (!status) return status;
    }
    return ok_status();
  }

  // Writes every frame both channels have reached; a channel that has gone quiet counts as
  // silence up to where its samples would have arrived by now.
  Status write_ready(WavFileWriter& writer) {
    const MonoTime now = clock_->now();
    std::optional<std::int64_t> silent_until;
    if (now - heard_[channel_index(aligner_.lagging())] >= kQuietChannel) silent_until = frame_of(now - kQuietChannel);
    const std::size_t ready = aligner_.ready(silent_until);
    auto status = write_frames(writer, ready);
    if (ready > 0 && !flush_due_) flush_due_ = now + kFlushEvery;
    if (status && flush_due_ && now >= *flush_due_) {
      status = writer.write_out();
      flush_due_.reset();
    }
    return status;
  }

  // How long the loop may wait for the next message: never past the moment the oldest
  // unflushed audio is due on disk, so a quiet or slow stretch cannot hold it back.
  std::chrono::nanoseconds receive_wait() const {
    if (!flush_due_) return kPoll;
    const auto left = *flush_due_ - clock_->now();
    return std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), kPoll);
  }

  // One recording from its start to the hand-over. False when the thread is to end.
  bool record_one() {
    if (generation_changed()) return false;
    auto dir = system_temp_dir();
    std::filesystem::path path;
    std::optional<WavFileWriter> writer;
    std::string create_error;
    if (dir) {
      std::uint64_t stamp = 0;
      {
        auto s = in_.session->lock();
        stamp = s->next_file_stamp(clock_->unix_us());
        file_key_ = s->session_key.value_or(stamp);
      }
      path = dir.value() / fmt::format("session_{}.wav", stamp);
      auto created = WavFileWriter::create(path, 2);
      if (created) {
        writer.emplace(std::move(created).value());
      } else {
        create_error = created.error();
      }
    } else {
      create_error = dir.error();
    }
    if (!writer) {
      {
        auto s = in_.session->lock();
        s->taken_serial = s->recording_serial;
      }
      log_errf("ERROR: Failed to create session wav writer: {}", create_error);
      in_.app->emit("audio-error",
                    json_string(fmt::format("Inspelningen kunde inte skapas på disk: {}. Kontrollera ledigt utrymme.",
                                            create_error)));
      while (in_.is_recording->get()) {
        if (generation_changed()) return false;
        discard_one(kPoll);
      }
      return true;
    }

    log_linef("DEBUG: Session recorder Started Writing: {}", debug_quoted(path_text(path)));
    {
      auto s = in_.session->lock();
      s->open_file();
      origin_ = s->recording_start_mono.value_or(clock_->now());
      serial_ = s->recording_serial;
      s->taken_serial = serial_;
    }
    aligner_ = ChannelAligner{};
    heard_ = {origin_, origin_};
    flush_due_.reset();
    AudioSettings settings = in_.settings->get();
    merged_ = settings.cloud_streaming && settings.merge_channels;
    threshold_ = settings.vad_threshold;
    silence_ms_ = settings.silence_duration_ms;
    chunker_.emplace(clock_->now());
    mic_peak_ = sys_peak_ = 0.0f;
    mic_seen_ = false;
    if (carried_) {
      queue(*carried_, true);
      carried_.reset();
    }

    while (true) {
      if (!in_.is_recording->get() || generation_changed()) break;
      TaggedSamples message;
      RecvStatus status = in_.receiver.recv_for(receive_wait(), message);
      if (status == RecvStatus::Closed) break;
      if (status == RecvStatus::Message) {
        queue(message, true);
        while (in_.receiver.try_recv(message) == RecvStatus::Message) queue(message, true);
      }
      auto written = write_ready(*writer);
      if (!written) return give_up(std::move(*writer), path, written.error());
    }
    stop(std::move(*writer), path, false);
    return true;
  }

  // Writing failed while the recording runs (a full disk, say): the file keeps what reached
  // it, finished at once, and nothing more is written or cut into speech segments for this
  // recording. It is handed over like any other when the recording stops, so the stop is told
  // as always; a file the library cannot take stays for the recovery at the next start.
  bool give_up(WavFileWriter writer, const std::filesystem::path& path, const std::string& error) {
    log_errf("ERROR: Session WAV write failed, recording stopped: {}", error);
    auto finalized = writer.finalize();
    if (!finalized) {
      auto repaired = check_and_repair_session_wav(path);
      if (!repaired) log_errf("ERROR: Failed to repair session WAV header: {}", repaired.error());
    }
    in_.session->lock()->fail_writing();
    in_.app->emit("recording-failed",
                  to_json(RecordingFailed{session_key_text(file_key_), "writing",
                                          "Ljudet kunde inte skrivas till disken. Kontrollera ledigt utrymme."}));
    aligner_ = ChannelAligner{};
    while (in_.is_recording->get() && in_.session->lock()->recording_serial == serial_ && !generation_changed()) {
      TaggedSamples message;
      if (in_.receiver.recv_for(kPoll, message) == RecvStatus::Closed) break;
    }
    StopContext stop = begin_stop(true);
    TaggedSamples message;
    while (in_.receiver.try_recv(message) == RecvStatus::Message) {
    }
    emit_last_cloud_chunk();
    wait_for_last_speech(stop);
    hand_over(path, stop);
    return true;
  }

  // What the stop carries from one step to the next.
  struct StopContext {
    MonoTime stop_time;
    std::uint64_t stop_generation = 0;
    // A start is waiting for this hand-over: the recording keeps the generation it ran under.
    bool restart_waiting = false;
    bool write_failed = false;
    std::uint32_t waited_ms = 0;
    bool timed_out = false;
  };

  void stop(WavFileWriter writer, const std::filesystem::path& path, bool write_failed) {
    StopContext stop = begin_stop(write_failed);
    write_remaining(writer, stop);
    emit_last_cloud_chunk();
    finish_file(std::move(writer), path, stop);
    wait_for_last_speech(stop);
    hand_over(path, stop);
  }

  StopContext begin_stop(bool write_failed) {
    StopContext stop;
    stop.stop_time = clock_->now();
    stop.stop_generation = TRANSCRIPTION_GENERATION.load();
    stop.write_failed = write_failed;
    // A start waiting for this hand-over has already raised the generation; the recording
    // still owns the generation it ran under.
    auto s = in_.session->lock();
    if (s->start_waiting()) {
      stop.restart_waiting = true;
      stop.stop_generation = s->recording_generation;
    }
    return stop;
  }

  // Everything still on its way is written, the channels' ends padded with silence.
  void write_remaining(WavFileWriter& writer, StopContext& stop) {
    TaggedSamples message;
    while (in_.receiver.try_recv(message) == RecvStatus::Message) queue(message, false);
    if (!stop.write_failed && !write_frames(writer, aligner_.buffered())) stop.write_failed = true;
    aligner_ = ChannelAligner{};
  }

  void emit_last_cloud_chunk() {
    if (merged_ && !chunker_->chunk().empty() && samples_to_ms(chunker_->chunk().size()) > kStreamEndFlushMs) {
      emit_cloud_chunk(chunker_->chunk(), "MOLN", *in_.app, static_cast<double>(chunker_->chunk_start()) / 16000.0);
    }
    chunker_->clear_chunk();
  }

  // The silence pad, the size fields (repaired when finishing failed) and the one warning that
  // applies.
  void finish_file(WavFileWriter writer, const std::filesystem::path& path, const StopContext& stop) {
    for (std::size_t i = 0; i < kSilencePadFrames; ++i) {
      (void)writer.write_sample(0);
      (void)writer.write_sample(0);
    }
    log_linef("DEBUG: Session recorder flushed buffers and added silence pad.");
    auto finalized = writer.finalize();
    if (finalized) {
      log_linef("DEBUG: Session WAV finalized.");
    } else {
      log_errf("ERROR: Failed to finalize session WAV: {}", finalized.error());
    }
    const bool damaged = !finalized || stop.write_failed;
    if (damaged) {
      // The library must never hold a file whose size fields are still zero.
      auto repaired = check_and_repair_session_wav(path);
      if (!repaired) log_errf("ERROR: Failed to repair session WAV header: {}", repaired.error());
    }
    warn_about_file(damaged);
  }

  void warn_about_file(bool damaged) {
    if (damaged) {
      in_.app->emit("audio-error",
                    json_string("Inspelningen kunde inte skrivas färdigt till disk — ljudfilen kan vara avkortad. "
                                "Kontrollera ledigt utrymme."));
    } else if (mic_peak_ == 0.0f && sys_peak_ == 0.0f) {
      log_errf("AUDIO: sessionen innehöll inget ljud alls (mic_seen={})", mic_seen_);
      in_.app->emit("audio-error",
                    json_string("Inspelningen innehåller inget ljud. Kontrollera att rätt mikrofon är vald i "
                                "Inställningar och att den inte är avstängd — inspelningen sparas, men den går inte "
                                "att transkribera."));
    } else if (mic_peak_ == 0.0f && mic_seen_) {
      log_errf("AUDIO: mikrofonkanalen var digitalt tyst hela sessionen");
      in_.app->emit("audio-error", json_string("Din mikrofonkanal spelade inte in något ljud — bara mötesljudet "
                                               "finns med. Kontrollera att mikrofonen inte är avstängd."));
    }
  }

  // The processors flush a speech buffer that was open at the stop; wait briefly for it.
  void wait_for_last_speech(StopContext& stop) {
    std::chrono::nanoseconds elapsed{0};
    while (true) {
      elapsed = clock_->now() - stop.stop_time;
      if (in_.is_recording->get()) break;
      if (!stop.restart_waiting && TRANSCRIPTION_GENERATION.load() != stop.stop_generation) break;
      std::size_t pending = in_.session->lock()->speech_pending.size();
      if (elapsed < std::chrono::milliseconds(250)) {
        clock_->sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (pending == 0) break;
      if (elapsed >= std::chrono::seconds(2)) {
        stop.timed_out = true;
        log_errf("AUDIO: gav upp väntan på sista talbufferten efter {} ms", waited_ms(elapsed));
        break;
      }
      clock_->sleep_for(std::chrono::milliseconds(10));
    }
    stop.waited_ms = waited_ms(elapsed);
  }

  // The file goes to the session state and its finalization, or, when a new recording has
  // started meanwhile, is taken over as an interrupted recording of its own.
  void hand_over(const std::filesystem::path& path, StopContext& stop) {
    const std::string path_string = path_text(path);
    AudioSettings settings = in_.settings->get();
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    const bool size_read = !ec;
    const double duration = size_read && size >= 45 ? static_cast<double>(size - 44) * 0.25 / 16000.0 : 0.0;

    std::unique_lock session_guard(in_.settling->lock);
    if (TRANSCRIPTION_GENERATION.load() != stop.stop_generation && in_.is_recording->get()) {
      take_over(path, duration);
      return;
    }
    {
      auto s = in_.session->lock();
      if (s->start_waiting() && !stop.restart_waiting) {
        // The start came after the stop time (its generation may already have been read
        // above): the recording still belongs to the generation it ran under.
        stop.restart_waiting = true;
        stop.stop_generation = s->recording_generation;
      }
      if (stop.restart_waiting || TRANSCRIPTION_GENERATION.load() == stop.stop_generation) {
        auto& d = s->diagnostics;
        d.levels_measured = true;
        d.mic_peak = mic_peak_;
        d.sys_peak = sys_peak_;
        d.mic_seen = mic_seen_;
        d.flush_wait_ms = stop.waited_ms;
        d.flush_timed_out = stop.timed_out;
        d.vad_threshold = settings.vad_threshold;
        d.cloud_streaming = settings.cloud_streaming;
      }
      s->hand_over(path_string, size_read ? std::optional<double>(duration) : std::nullopt, stop.stop_generation);
    }
    finalize_session(*in_.app, *in_.settling, false, "history-updated");
    session_guard.unlock();
    in_.app->emit("session-complete", json_string(path_string));
    log_linef("DEBUG: Session complete event emitted.");
  }

  static std::uint32_t waited_ms(std::chrono::nanoseconds elapsed) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = (elapsed - secs).count();
    return static_cast<std::uint32_t>(secs.count() * 1000 + nanos / 1'000'000);
  }

  // A new recording started while this one was being finished: the file no longer belongs to
  // the session state. Called under the session lock.
  void take_over(const std::filesystem::path& path, double duration) {
    in_.session->lock()->drop_file();
    std::string name = path.has_filename() ? path.filename().string() : std::string();
    auto started = parse_session_file_timestamp(name);
    if (started && keep_session_file(path, duration)) {
      const auto& db = in_.settling->database;
      Result<Recording> saved = Error{"Databasen är inte tillgänglig."};
      if (db) {
        saved = db->with_lock(
            [&](DatabaseManager& m) { return save_recovered_recording(m, path, *started, duration, "interrupted"); });
      }
      if (saved) {
        in_.app->emit("recording-settled", with_session_key(to_json(saved.value()), session_key_text(file_key_)));
      } else {
        log_errf("ERROR: kunde inte spara den övertagna inspelningen: {}", saved.error());
        report_save_failed(*in_.app, session_key_text(file_key_), saved.error());
      }
    } else {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      if (auto segments_file = segments_beside(path)) remove_session_segments(*segments_file);
    }
  }

  RecorderInputs in_;
  std::shared_ptr<Clock> clock_;
  ChannelAligner aligner_;
  std::vector<float> left_;
  std::vector<float> right_;
  MonoTime origin_{};
  std::array<MonoTime, 2> heard_{};
  // When the oldest audio written since the last flush must be on disk; absent: all is.
  std::optional<MonoTime> flush_due_;
  std::uint64_t serial_ = 0;
  // The key of the recording the open file belongs to.
  std::optional<std::uint64_t> file_key_;
  std::optional<TaggedSamples> carried_;
  bool merged_ = false;
  float threshold_ = 0.0f;
  std::uint64_t silence_ms_ = 0;
  std::optional<MergedCloudChunker> chunker_;
  float mic_peak_ = 0.0f;
  float sys_peak_ = 0.0f;
  bool mic_seen_ = false;
};

}  // namespace

void session_recorder_thread_main(RecorderInputs inputs) {
  SharedSession session = inputs.session;
  try {
    Recorder recorder(std::move(inputs));
    recorder.run();
  } catch (...) {
    // The file this recorder held is not being written any more; a later start or the
    // recovery must not wait for it.
    if (session) {
      auto s = session->lock();
      if (s->wav_writing()) s->drop_file();
    }
    throw;  // logged by the thread's top
  }
}

void spawn_session_recorder(RecorderInputs inputs) {
  auto shared = std::make_shared<RecorderInputs>(std::move(inputs));
  spawn_engine_thread("session recorder", "vokt-recorder",
                      [shared] { session_recorder_thread_main(std::move(*shared)); });
}

}  // namespace vokt::audio
