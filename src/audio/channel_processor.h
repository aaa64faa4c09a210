#pragma once
// One channel processor per capture stream: resamples the stream's mono samples to 16 kHz in
// chunks of 50 ms of input, reports each chunk's level, feeds the session recorder while
// recording, emits live speaker-separation frames of the meeting channel, and cuts speech
// segments by an RMS threshold (2 s pre-roll, 3000 ms minimum before a pause may end a
// segment, a maximum length with 1.5 s overlap).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture_channel.h"
#include "audio/capture_ring.h"
#include "audio/channel.h"
#include "audio/engine_state.h"
#include "media/sinc_resampler.h"

namespace vokt::audio {

struct ChannelLevel {
  CaptureChannel channel = CaptureChannel::Mic;
  float rms = 0.0f;
};

struct TaggedSamples {
  CaptureChannel channel = CaptureChannel::Mic;
  std::vector<float> samples;  // one converter output chunk at 16 kHz
  // When the chunk's first sample was captured (engine clock); absent: right after the
  // channel's previous chunk.
  std::optional<MonoTime> captured;
};

// A stream whose capture times move this far from what its sample count says has jumped (samples
// lost, as the sound server skips at a stream's start, or a device that restarted its clock): its
// count is anchored again at once. Times taken at arrival need a wide margin.
inline constexpr auto kCaptureJump = std::chrono::milliseconds(30);
inline constexpr auto kArrivalGap = std::chrono::milliseconds(250);
// A step of the capture times against the count, this large and held on the same side for at
// least this much audio and this many blocks, is followed by its size: a short skip, or the
// server's first timing estimate corrected a second after a stream's start. A slow drift, which
// moves both channels of one sound server alike, is left to the count (up to a jump); the
// jitter of single times moves nothing. On a busy machine the times of one stream stay off by up
// to 7 ms for a while without any sample lost, so a smaller step is left alone: following it
// would cut a hole into the sound.
inline constexpr auto kCaptureStep = std::chrono::milliseconds(10);
inline constexpr auto kStepHeld = std::chrono::milliseconds(100);
inline constexpr int kStepHeldBlocks = 5;
// How much of each block's deviation the level a step is measured from takes up.
inline constexpr double kLevelFollow = 0.05;

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::size_t kPreRollSamples = 32000;
inline constexpr std::size_t kLiveFrameSamples = 1600;
inline constexpr std::uint64_t kMinSegmentMs = 3000;
inline constexpr std::size_t kOverlapSamples = 24000;
inline constexpr std::uint64_t kStopFlushMs = 100;
inline constexpr std::uint64_t kStreamEndFlushMs = 500;

// Duration of n samples at 16 kHz in whole milliseconds, computed in 32-bit float.
std::uint64_t samples_to_ms(std::size_t n);

// Input frames per converter chunk: ceil(800 / (16000 / rate)).
std::size_t chunk_frames_for_rate(std::uint32_t input_rate);

// Where a processor sends and what it reads: the same for both channels of an engine generation.
struct ProcessorWiring {
  AppHandle* app = nullptr;
  Sender<ChannelLevel> level_sender;
  Sender<TaggedSamples> session_sender;
  SharedCell<AudioSettings> settings;
  SharedCell<bool> is_recording;
  SharedSession session;
  SharedSettling settling;                        // of `session`: where the local segments' ends settle it
  std::shared_ptr<LocalTranscriber> transcriber;  // null: local segments end as failed
  std::shared_ptr<Clock> clock;
};

// What a processor is given when its thread starts.
struct ProcessorInputs : ProcessorWiring {
  std::uint32_t input_rate = 0;
  CaptureChannel channel = CaptureChannel::Mic;
};

// Fixed-size ring of the last samples, oldest first.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : data_(capacity) {}
  void push(float sample) {
    data_[next_] = sample;
    if (++next_ == data_.size()) next_ = 0;
    if (size_ < data_.size()) {
      ++size_;
    } else {
      start_ = next_;
    }
  }
  void push(std::span<const float> samples) {
    if (samples.size() >= data_.size()) samples = samples.subspan(samples.size() - data_.size());
    std::size_t first = std::min(samples.size(), data_.size() - next_);
    std::copy_n(samples.begin(), first, data_.begin() + static_cast<std::ptrdiff_t>(next_));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), data_.begin());
    next_ = (next_ + samples.size()) % data_.size();
    size_ = std::min(data_.size(), size_ + samples.size());
    start_ = size_ < data_.size() ? 0 : next_;
  }
  std::size_t size() const { return size_; }
  void clear() { start_ = next_ = size_ = 0; }
  void copy_to(std::vector<float>& out) const;

 private:
  std::vector<float> data_;
  std::size_t start_ = 0;  // oldest sample
  std::size_t next_ = 0;   // where the next sample goes
  std::size_t size_ = 0;
};

// The processor's state and per-chunk rules. run_channel_processor drives it from the sample
// channel; tests drive it directly.
class ChannelProcessor {
 public:
  // Logs the start line and takes the next processor id. Fails (after logging the ERROR line)
  // when the converter cannot be set up.
  static std::unique_ptr<ChannelProcessor> create(ProcessorInputs inputs);
  ~ChannelProcessor();  // removes the id from the session's speech-pending set

  // Queues samples and handles every chunk that is complete. `captured`: when the first of
  // them was captured (absent: now, as they arrive).
  void feed(std::span<const float> samples, std::optional<MonoTime> captured = std::nullopt);
  // A block from the capture ring: placed by its capture time, else by its arrival.
  void feed(std::span<const float> samples, const BlockTime& time);
  // Queues samples that continue the block fed before them.
  void feed_more(std::span<const float> samples);
  // Input samples that complete the chunk being filled.
  std::size_t samples_wanted() const { return chunk_frames_ > fill_ ? chunk_frames_ - fill_ : 1; }
  // The input has ended: flush or drop an unfinished segment.
  void end_of_input();

  std::uint64_t id() const { return id_; }
  const char* label() const { return label_; }
  bool in_speech() const { return in_speech_; }
  std::size_t speech_buffer_size() const { return speech_.size(); }

 private:
  explicit ChannelProcessor(ProcessorInputs inputs);
  void handle_chunk(std::vector<float>& chunk, MonoTime captured);
  void place_block(std::optional<MonoTime> captured, std::optional<MonoTime> arrived = std::nullopt);
  // How far a dated block `deviation` away from the count moves the count now (zero: not).
  MonoTime::duration step(MonoTime::duration deviation);
  MonoTime frame_time(std::uint64_t frame) const;
  void not_recording(const AudioSettings& settings);
  void recording(const std::vector<float>& chunk, float rms, const AudioSettings& settings);
  void dispatch(const AudioSettings& settings);
  std::uint64_t wall_ms_minus(std::size_t samples) const;

  ProcessorInputs in_;
  std::uint64_t id_ = 0;
  const char* label_ = "";
  std::size_t chunk_frames_ = 0;
  std::vector<float> block_;  // the input chunk being filled
  std::size_t fill_ = 0;
  std::unique_ptr<media::SincResampler> converter_;
  std::vector<float> converted_;
  SampleRing ring_{kPreRollSamples};
  std::vector<float> speech_;
  bool in_speech_ = false;
  MonoTime last_voice_;
  std::uint64_t segment_start_ms_ = 0;
  std::vector<float> live_frame_;
  float local_max_rms_ = 0.0f;
  std::uint64_t last_generation_ = ~std::uint64_t{0};
  bool pending_mark_ = false;
  // Capture time of input frame 0 as the sample count reckons it; anchored again at each
  // recording's start and after a real gap.
  std::optional<MonoTime> origin_;
  // The origin comes from a capture time (not from an arrival).
  bool origin_dated_ = false;
  // Where the capture times lie against the count when nothing happens (they wander slowly), and a
  // step away from it that has not held long enough yet: its smallest size so far (signed), since
  // which input frame, over how many blocks.
  MonoTime::duration level_{};
  std::optional<MonoTime::duration> step_;
  std::uint64_t step_since_ = 0;
  int step_blocks_ = 0;
  std::uint64_t frames_fed_ = 0;
  std::uint64_t chunk_first_frame_ = 0;
  bool was_recording_ = false;
};

// The processor thread's body: runs until the writer of `samples` is gone and all is read; wakes
// once per chunk.
void run_channel_processor(std::shared_ptr<CaptureRing> samples, ProcessorInputs inputs);

// Starts run_channel_processor on a new detached engine thread.
void spawn_channel_processor(std::shared_ptr<CaptureRing> samples, ProcessorInputs inputs);

}  // namespace vokt::audio
