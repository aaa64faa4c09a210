#pragma once
// One channel processor per capture stream: resamples the stream's mono samples to 16 kHz in
// chunks of 50 ms of input, reports each chunk's level, feeds the session recorder while
// recording, emits live speaker-separation frames of the meeting channel, and cuts speech
// segments by an RMS threshold (2 s pre-roll, 3000 ms minimum before a pause may end a
// segment, a maximum length with 1.5 s overlap).

#include <algorithm>
#include <atomic>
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
  // The channel's clock was set at this chunk (a new stream, or a gap in its samples): the chunk
  // goes to its place exactly, leaving silence or losing an overlap. Otherwise it follows the
  // channel's last sample and its place only nudges the channel, a frame at a time.
  bool resync = false;
};

// Each stream's sample count is its clock: a sample is never thrown away and no silence is put
// in because its capture times wander. They place the stream's first sample (they come from the
// sound server's own timing figures) and, slowly, follow the drift of the device's clock against
// the system's. On a loaded machine the times of one stream wander against its count by up to
// some 10 ms over tens of seconds and hold 10-20 ms off for a second at a time, with no sample
// lost (measured in bench/audio_alignment, whose traces the tests replay). So:
// - the count is set again only where the times part from it by more than kCaptureJump for
//   kJumpHeldBlocks blocks in a row: the server lost samples it did not report (PipeWire's
//   monitor of a sink delivers nothing while its player starves), or the device restarted its
//   clock. That is twice what a single timing answer is off and four times the most the median
//   wandered within a recording (times taken at arrival: kArrivalGap);
// - within kDriftBand of the count the times move nothing; beyond it the place follows what lies
//   outside the band, by the block's share of kDriftTime and never faster than kMaxDrift, so that
//   a real drift (a device's crystal is off by up to some 100 ppm) settles at the band's edge
//   while held noise moves a channel by a fraction of a millisecond.
inline constexpr auto kCaptureJump = std::chrono::milliseconds(40);
inline constexpr auto kArrivalGap = std::chrono::milliseconds(250);
inline constexpr int kJumpHeldBlocks = 3;
inline constexpr auto kDriftBand = std::chrono::milliseconds(10);
inline constexpr auto kDriftTime = std::chrono::seconds(20);
inline constexpr double kMaxDrift = 0.0005;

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
  // While set, the processor only keeps its stream's count: a device that stands by to take over
  // from the one in use sends no levels, no chunks and cuts no speech. Null: never.
  std::shared_ptr<const std::atomic<bool>> standby;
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
  void place_block(std::size_t frames, std::optional<MonoTime> captured,
                   std::optional<MonoTime> arrived = std::nullopt);
  void anchor(MonoTime at, bool dated);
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
  // Capture time of input frame 0 as the sample count reckons it: set by the stream's first block,
  // at each recording's start and after a real gap, moved slowly by the drift follow.
  std::optional<MonoTime> origin_;
  // The origin comes from a capture time (not from an arrival).
  bool origin_dated_ = false;
  // Blocks in a row whose times parted from the count by more than the limit.
  int parted_blocks_ = 0;
  // The next chunk sent carries `resync`.
  bool resync_ = false;
  bool was_recording_ = false;
  std::uint64_t frames_fed_ = 0;
  std::uint64_t chunk_first_frame_ = 0;
};

// The processor thread's body: runs until the writer of `samples` is gone and all is read; wakes
// once per chunk.
void run_channel_processor(std::shared_ptr<CaptureRing> samples, ProcessorInputs inputs);

// Starts run_channel_processor on a new detached engine thread.
void spawn_channel_processor(std::shared_ptr<CaptureRing> samples, ProcessorInputs inputs);

}  // namespace vokt::audio
