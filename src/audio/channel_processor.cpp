/*
 * Turns one channel's captured blocks into dated 16 kHz chunks and cuts speech segments out of
 * them by loudness. `run_channel_processor` reads the ring on the processor's thread and feeds
 * each piece in; `place_block` ties the running frame count to capture time, `feed_more` fills
 * fixed chunks and resamples them, and `handle_chunk` passes each one to the level display, the
 * recorder and the segment logic. `origin_` and `frames_fed_` together give a chunk its time, so a
 * block must be placed before its samples are counted.
 */
#include "audio/channel_processor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "audio/segment_dispatch.h"
#include "database/page_records.h"
#include "lib/logging/log_line.h"

namespace vokt::audio {
namespace {

std::atomic<std::uint64_t> next_processor_id{0};

std::uint64_t max_segment_ms(const AudioSettings& settings) { return settings.cloud_streaming ? 15000 : 8000; }

}  // namespace

// Fractions of a millisecond are cut off, and the negated test also turns NaN into 0. 12000
// samples give 750.
std::uint64_t samples_to_ms(std::size_t n) {
  float ms = static_cast<float>(n) / 16000.0f * 1000.0f;
  if (!(ms > 0.0f)) return 0;
  return static_cast<std::uint64_t>(ms);
}

// Input frames that make up 800 output samples (50 ms), rounded up: 1600 at 32000 Hz, 1103 at
// 22050 Hz, where the exact value is 1102.5.
std::size_t chunk_frames_for_rate(std::uint32_t input_rate) {
  return static_cast<std::size_t>(std::ceil(800.0 / (16000.0 / static_cast<double>(input_rate))));
}

void SampleRing::copy_to(std::vector<float>& out) const {
  out.clear();
  out.reserve(size_);
  // Oldest samples first, in two pieces when they wrap: with 10 slots, `start_` 7 and `size_` 5,
  // three come from the end and two from the front.
  std::size_t first = std::min(size_, data_.size() - start_);
  out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(start_),
             data_.begin() + static_cast<std::ptrdiff_t>(start_ + first));
  out.insert(out.end(), data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(size_ - first));
}

ChannelProcessor::ChannelProcessor(ProcessorInputs inputs) : in_(std::move(inputs)) {}

std::unique_ptr<ChannelProcessor> ChannelProcessor::create(ProcessorInputs inputs) {
  log_linef("DEBUG: Starting processor for {}", channel_label(inputs.channel));
  if (!inputs.clock) inputs.clock = system_clock();
  std::unique_ptr<ChannelProcessor> p(new ChannelProcessor(std::move(inputs)));
  p->id_ = next_processor_id.fetch_add(1);
  p->label_ = channel_label(p->in_.channel);
  p->last_voice_ = p->in_.clock->now();
  p->chunk_frames_ = p->in_.input_rate == 0 ? 0 : chunk_frames_for_rate(p->in_.input_rate);
  auto converter = media::SincResampler::create(p->in_.input_rate, kOutputRate, 2.0, p->chunk_frames_);
  if (!converter) {
    log_errf("ERROR: Failed to init resampler for {} (input rate {}): {}", p->label_, p->in_.input_rate,
             converter.error());
    return nullptr;  // the destructor clears the (never set) pending mark
  }
  p->converter_ = std::move(converter).value();
  p->block_.assign(p->chunk_frames_, 0.0f);
  p->converted_.reserve(p->converter_->output_frames_max());
  p->speech_.reserve(kPreRollSamples);
  p->live_frame_.reserve(2 * kLiveFrameSamples);
  return p;
}

ChannelProcessor::~ChannelProcessor() {
  if (in_.session) session_clear_speech_pending(in_.session, id_);
}

// Needs `origin_` to be set. At 48000 Hz, frame 24000 lies half a second after it.
MonoTime ChannelProcessor::frame_time(std::uint64_t frame) const {
  const auto offset = std::chrono::duration<double>(static_cast<double>(frame) / in_.input_rate);
  return *origin_ + std::chrono::duration_cast<MonoTime::duration>(offset);
}

// Within one stream the sample count is the clock: samples that merely arrive late keep their
// place. The count is tied to the capture time at the first block, at each recording's start, at
// the first block that carries a capture time when the earlier ones did not (they were placed by
// their arrival), and when the capture time has moved away from it: at once for a jump, once it
// has held for a smaller step (samples lost, a corrected timing estimate, a restarted stream).
void ChannelProcessor::place_block(std::optional<MonoTime> captured, std::optional<MonoTime> arrived) {
  // The capture time is preferred, then the arrival, and the clock's present time only when the
  // caller has neither.
  const MonoTime at = captured ? *captured : arrived.value_or(in_.clock->now());
  const bool recording = in_.is_recording->get();
  const bool starts = recording && !was_recording_;
  was_recording_ = recording;
  // Also true after a long arrival gap, which ties the count to an arrival again and so clears
  // `origin_dated_`.
  const bool dates_first = captured && !origin_dated_;
  if (origin_ && !starts && !dates_first) {
    // Positive when the block is later than the frame count predicts, as after lost samples.
    const auto deviation = at - frame_time(frames_fed_);
    if (!captured) {
      // Arrival times jitter by far more than a capture time; only a long gap counts.
      if (deviation < kArrivalGap && deviation > -kArrivalGap) return;
    } else if (deviation < kCaptureJump && deviation > -kCaptureJump) {
      // `step` returns zero until a step has held, so for most blocks `origin_` stays put and
      // chunk times advance evenly.
      origin_ = *origin_ + step(deviation);
      return;
    }
  }
  // Works the origin back from this block so that frame `frames_fed_` falls exactly on `at`: with
  // 48000 frames fed at 48000 Hz, the origin is one second before it.
  const auto elapsed = std::chrono::duration<double>(static_cast<double>(frames_fed_) / in_.input_rate);
  origin_ = at - std::chrono::duration_cast<MonoTime::duration>(elapsed);
  origin_dated_ = captured.has_value();
  // The level and a step in progress were measured against the old origin and mean nothing against
  // the new one.
  level_ = MonoTime::duration::zero();
  step_.reset();
}

// Returns how far to move the origin, zero for no move. `level_` follows the usual deviation, so
// jitter and slow drift are absorbed there; only a departure from it that reaches `kCaptureStep`
// and stays on one side counts as a step.
MonoTime::duration ChannelProcessor::step(MonoTime::duration deviation) {
  using Duration = MonoTime::duration;
  const Duration off = deviation - level_;
  if (off < kCaptureStep && off > -kCaptureStep) {
    step_.reset();
    level_ += std::chrono::duration_cast<Duration>(off * kLevelFollow);
    return Duration::zero();
  }
  // A departure to the other side starts the count again, so jitter that swings both ways never
  // adds up to a step.
  const bool same_side = step_ && ((*step_ > Duration::zero()) == (off > Duration::zero()));
  if (!same_side) {
    step_ = off;
    step_since_ = frames_fed_;
    step_blocks_ = 1;
    return Duration::zero();
  }
  // The step is as large as it has been all along.
  if (off > Duration::zero() ? off < *step_ : off > *step_) step_ = off;
  step_blocks_ += 1;
  // Measured in frames fed, not in clock time, so a backlog read in one go counts at its real
  // length.
  const auto held = std::chrono::duration<double>(static_cast<double>(frames_fed_ - step_since_) / in_.input_rate);
  if (step_blocks_ < kStepHeldBlocks || held < kStepHeld) return Duration::zero();
  // `level_` stays as it is: once the origin has moved by this much, the next deviations fall back
  // to around it.
  const Duration taken = *step_;
  step_.reset();
  return taken;
}

void ChannelProcessor::feed(std::span<const float> samples, std::optional<MonoTime> captured) {
  // Placed before `feed_more`, while `frames_fed_` still is the index of the block's first sample.
  if (!samples.empty() && in_.input_rate != 0) place_block(captured);
  feed_more(samples);
}

void ChannelProcessor::feed(std::span<const float> samples, const BlockTime& time) {
  if (!samples.empty() && in_.input_rate != 0) place_block(time.captured, time.arrived);
  feed_more(samples);
}

void ChannelProcessor::feed_more(std::span<const float> samples) {
  // A stream that begins with a piece without a time is tied to the clock; `frame_time` below
  // cannot do without an origin.
  if (!origin_ && !samples.empty() && in_.input_rate != 0) place_block(std::nullopt);
  while (!samples.empty()) {
    // A chunk can span several blocks, so its first frame is noted when filling starts.
    if (fill_ == 0) chunk_first_frame_ = frames_fed_;
    std::size_t take = std::min(samples.size(), chunk_frames_ - fill_);
    frames_fed_ += take;
    std::copy_n(samples.begin(), take, block_.begin() + static_cast<std::ptrdiff_t>(fill_));
    samples = samples.subspan(take);
    fill_ += take;
    if (fill_ < chunk_frames_) continue;
    fill_ = 0;
    converted_.clear();
    // Its frames are already counted, so the chunks after it keep their times.
    if (!converter_->process(block_, converted_)) continue;  // the chunk is lost
    // The time is worked out only now: if a block moved the origin while the chunk was filling,
    // the whole chunk takes the new one.
    handle_chunk(converted_, frame_time(chunk_first_frame_));
  }
}

static float chunk_rms(const std::vector<float>& chunk) {
  // Eight partial sums: the same value up to rounding, without one long dependency chain.
  float part[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= chunk.size(); i += 8) {
    for (std::size_t k = 0; k < 8; ++k) part[k] += chunk[i + k] * chunk[i + k];
  }
  // The samples left over when the length is no multiple of eight.
  for (; i < chunk.size(); ++i) part[0] += chunk[i] * chunk[i];
  float sum = ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
  return std::sqrt(sum / static_cast<float>(chunk.size()));
}

void ChannelProcessor::handle_chunk(std::vector<float>& chunk, MonoTime captured) {
  float rms = chunk_rms(chunk);

  // Sent whether or not a recording runs.
  in_.level_sender.send(ChannelLevel{in_.channel, rms});

  // A recording whose file could no longer be written has ended for the processors: its open
  // segment is flushed once, as at a stop, and no new one is cut.
  const bool records = in_.is_recording->get() && !in_.session->lock()->writing_failed();

  // The recorder writes a frame once both channels have reached it: it is woken when the
  // second of a pair of chunks is in (a lone channel's chunks wait for its 100 ms poll).
  if (records) in_.session_sender.send(TaggedSamples{in_.channel, chunk, captured}, 2);

  // One copy per chunk, so a change of settings cannot fall between two decisions about the same
  // chunk.
  AudioSettings settings = in_.settings->get();

  if (in_.channel == CaptureChannel::System && settings.live_diarize && records) {
    live_frame_.insert(live_frame_.end(), chunk.begin(), chunk.end());
    std::size_t taken = 0;
    // One chunk may complete no frame or several; what is left over waits for the next chunk.
    while (live_frame_.size() - taken >= kLiveFrameSamples) {
      LiveDiarizePcm frame;
      frame.samples.assign(live_frame_.begin() + static_cast<std::ptrdiff_t>(taken),
                           live_frame_.begin() + static_cast<std::ptrdiff_t>(taken + kLiveFrameSamples));
      in_.app->emit("live-diarize-pcm", to_json(frame));
      taken += kLiveFrameSamples;
    }
    live_frame_.erase(live_frame_.begin(), live_frame_.begin() + static_cast<std::ptrdiff_t>(taken));
  } else {
    // A partial frame must not be joined to audio from after a pause.
    live_frame_.clear();
  }

  if (records) {
    recording(chunk, rms, settings);
  } else {
    not_recording(settings);
  }
}

// Runs for each chunk outside a recording, but flushes only once: `speech_` is empty from the
// second chunk on.
void ChannelProcessor::not_recording(const AudioSettings& settings) {
  if (!speech_.empty()) {
    std::uint64_t ms = samples_to_ms(speech_.size());
    if (ms > kStopFlushMs) {
      log_linef("DEBUG: Recording stopped, flushing pending speech buffer on {} ({}ms)", label_, ms);
      dispatch(settings);
    } else {
      log_linef("DEBUG: Recording stopped, dropping short buffer on {} ({}ms)", label_, ms);
      session_count_short_dropped(in_.session);
    }
  }
  speech_.clear();
  in_speech_ = false;
  session_set_speech_pending(in_.session, id_, false, pending_mark_);
  // Otherwise the pre-roll of the next recording's first segment could hold the end of this one.
  ring_.clear();
}

std::uint64_t ChannelProcessor::wall_ms_minus(std::size_t samples) const {
  // The buffer's length is truncated to whole milliseconds before it is taken off.
  const auto length_ms = static_cast<std::uint64_t>(static_cast<double>(samples) / 16000.0 * 1000.0);
  const std::uint64_t now_ms = in_.clock->unix_ms();
  // Stops at 0, because the unsigned subtraction would wrap round.
  return now_ms > length_ms ? now_ms - length_ms : 0;
}

void ChannelProcessor::recording(const std::vector<float>& chunk, float rms, const AudioSettings& settings) {
  std::uint64_t generation = TRANSCRIPTION_GENERATION.load();
  // `local_max_rms_` spares the session lock for chunks that are no louder than the peak already
  // reported; a new generation has to report its peak afresh.
  if (generation != last_generation_) local_max_rms_ = 0.0f;
  if (rms > local_max_rms_) {
    {
      auto session = in_.session->lock();
      float& stored =
          in_.channel == CaptureChannel::Mic ? session->diagnostics.mic_max_rms : session->diagnostics.sys_max_rms;
      stored = std::max(stored, rms);
    }
    local_max_rms_ = rms;
  }

  // Pushed before the trigger test, so a segment copied from the ring includes the chunk that set
  // it off.
  ring_.push(chunk);

  const MonoTime now = in_.clock->now();
  const float threshold = settings.vad_threshold;
  if (in_speech_) {
    // Quiet chunks are added too, so short pauses stay inside the segment and its end carries the
    // silence that closed it.
    speech_.insert(speech_.end(), chunk.begin(), chunk.end());
    bool check_max = true;
    if (rms > threshold) {
      last_voice_ = now;
    } else {
      auto silent_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_voice_).count();
      if (silent_ms > 0 && static_cast<std::uint64_t>(silent_ms) > settings.silence_duration_ms) {
        std::uint64_t ms = samples_to_ms(speech_.size());
        // `last_voice_` stays untouched, so each further quiet chunk tests again, and the silence
        // itself adds to the length until the minimum is reached.
        if (ms < kMinSegmentMs) {
          log_linef("DEBUG: Silence detected but segment too short ({}ms < {}ms). Waiting...", ms, kMinSegmentMs);
        } else {
          log_linef("DEBUG: Speech ENDED on {} (Total Duration: {}ms, Samples: {})", label_, ms, speech_.size());
          dispatch(settings);
          speech_.clear();
          in_speech_ = false;
          check_max = false;
        }
      }
    }
    if (check_max) {
      std::uint64_t ms = samples_to_ms(speech_.size());
      // A segment of exactly the maximum goes on; the flush comes with the first chunk that takes
      // it beyond.
      if (ms > max_segment_ms(settings)) {
        log_linef("DEBUG: Max segment length reached ({}ms) on {}. Forcing flush.", ms, label_);
        dispatch(settings);
        // The tail is kept and `in_speech_` stays set: the next segment opens with the end of this
        // one, so a word cut by the flush is whole in one of them if it fits the overlap.
        std::size_t keep = std::min(kOverlapSamples, speech_.size());
        speech_.erase(speech_.begin(), speech_.end() - static_cast<std::ptrdiff_t>(keep));
        last_voice_ = now;
        // The kept tail was captured before now, so the new segment's start is set back by its
        // length.
        segment_start_ms_ = wall_ms_minus(keep);
      }
    }
  } else if (rms > threshold) {
    log_linef("DEBUG: Speech TRIGGERED on {} at RMS: {:.4f}", label_, rms);
    last_voice_ = now;
    // The segment opens with the pre-roll, which holds the quiet onset before the threshold was
    // passed. With 8000 samples in the ring it starts 500 ms before now.
    ring_.copy_to(speech_);
    segment_start_ms_ = wall_ms_minus(speech_.size());
    in_speech_ = true;
  }

  session_set_speech_pending(in_.session, id_, !speech_.empty(), pending_mark_);
  last_generation_ = generation;
}

// Leaves `speech_` to the callers: a forced flush still needs its tail, the others clear it.
void ChannelProcessor::dispatch(const AudioSettings& settings) {
  double offset = session_offset_secs(in_.session, segment_start_ms_);
  dispatch_speech_segment(speech_, label_, *in_.app, in_.settling, in_.transcriber.get(), offset,
                          settings.cloud_streaming, settings.merge_channels, *in_.clock);
}

// Flushes what is open when the stream ends, by its own limit `kStreamEndFlushMs`. The session's
// pending mark is left to the destructor.
void ChannelProcessor::end_of_input() {
  if (speech_.empty()) return;
  std::uint64_t ms = samples_to_ms(speech_.size());
  if (ms > kStreamEndFlushMs) {
    log_linef("DEBUG: Force flushing speech buffer on {} (Duration: {}ms)", label_, ms);
    dispatch(in_.settings->get());
  } else {
    log_linef("DEBUG: Dropping short buffer on stream exit on {} ({}ms)", label_, ms);
    session_count_short_dropped(in_.session);
  }
  speech_.clear();
}

void run_channel_processor(std::shared_ptr<CaptureRing> samples, ProcessorInputs inputs) {
  // However the processor ends, the capture callback stops writing for it.
  struct ReaderGone {
    // Declared before the processor and so destroyed after it; it also covers the early return
    // when `create` fails.
    CaptureRing& ring;
    ~ReaderGone() { ring.close_reader(); }
  } reader_gone{*samples};
  auto processor = ChannelProcessor::create(std::move(inputs));
  if (!processor) return;
  std::uint64_t dropped = 0;
  auto feed = [&](std::span<const float> block, const std::optional<BlockTime>& time) {
    // A piece without a time continues the one before it, so it is only counted on and not placed
    // again.
    if (time) {
      processor->feed(block, *time);
    } else {
      processor->feed_more(block);
    }
  };
  while (samples->read(processor->samples_wanted(), feed)) {
    // `dropped()` is a running total; the difference gives the samples lost since the last report.
    if (samples->dropped() != dropped) {
      log_errf("DEBUG: {}: {} samples lost, the processor fell behind", processor->label(),
               samples->dropped() - dropped);
      dropped = samples->dropped();
    }
  }
  processor->end_of_input();
}

void spawn_channel_processor(std::shared_ptr<CaptureRing> samples, ProcessorInputs inputs) {
  auto shared_in = std::make_shared<ProcessorInputs>(std::move(inputs));
  // The inputs are moved out of the shared holder when the thread starts, so this function can run
  // only once.
  spawn_engine_thread(
      std::string("processor ") + channel_label(shared_in->channel), processor_thread_name(shared_in->channel),
      [samples = std::move(samples), shared_in] { run_channel_processor(samples, std::move(*shared_in)); });
}

}  // namespace vokt::audio
