#pragma once
// Replays a timing trace (support/timing_trace.h) into the two channel processors and the
// aligner, as the engine would have met it: each stream's reads in the order they arrived, each
// dated as the record stream dates it, the recording's flag raised and lowered at its marks. The
// streams carry a synthetic form of the benchmark's signal (a quiet tone with a loud burst where
// the trace saw one), so that what the aligner makes of them reads like a recorded session WAV.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/channel_aligner.h"
#include "audio/channel_processor.h"
#include "support/fake_clock.h"
#include "support/timing_trace.h"

// Dating by the stream's clock needs the PulseAudio back end: its users define
// VOKT_TRACE_REPLAY_STREAM_CLOCK and link it.
#ifdef VOKT_TRACE_REPLAY_STREAM_CLOCK
#include "platform/audio/pulse/stream_clock.h"
#endif

namespace vokt::testing {

// How a record stream dates a read: libpulse's latency estimate at the read (`Latency`), or the
// stream's own clock of the server's timing answers (`StreamClock`).
enum class Dating { Latency, StreamClock };

// One recording as the aligner wrote it (16 kHz, microphone left, meeting right), and what the
// sound server itself lost meanwhile.
struct ReplayedRecording {
  std::vector<float> left;
  std::vector<float> right;
  int source_holes = 0;  // holes and jumps of the read index in the traced streams
};

using ProcessorMaker = std::function<std::unique_ptr<audio::ChannelProcessor>(audio::CaptureChannel, std::uint32_t)>;

namespace replay_detail {

// The signal at one frame of a stream's count: a 440 Hz tone at 0.05, at 0.6 for 100 ms from
// each burst (which starts at its peak, so that it is found at its first frame).
inline float signal_at(const TracedStreamRecord& s, std::int64_t frame) {
  constexpr double kPi = 3.14159265358979323846;
  auto next = std::upper_bound(s.bursts.begin(), s.bursts.end(), frame);
  if (next != s.bursts.begin()) {
    const std::int64_t since = frame - *(next - 1);
    if (since < static_cast<std::int64_t>(s.rate / 10)) {
      return static_cast<float>(0.6 * std::cos(2 * kPi * 440.0 * static_cast<double>(since) / s.rate));
    }
  }
  return static_cast<float>(0.05 * std::sin(2 * kPi * 440.0 * static_cast<double>(frame) / s.rate + 0.1));
}

inline bool is_monitor(const TracedStreamRecord& s) {
  return s.source.size() >= 8 && s.source.compare(s.source.size() - 8, 8, ".monitor") == 0;
}

// The stream of each channel that delivered most during [from, to].
inline const TracedStreamRecord* busiest(const TimingTraceFile& trace, bool monitor, std::int64_t from,
                                         std::int64_t to) {
  const TracedStreamRecord* best = nullptr;
  std::size_t most = 0;
  for (const auto& s : trace.streams) {
    if (is_monitor(s) != monitor) continue;
    const auto n = static_cast<std::size_t>(std::count_if(s.reads.begin(), s.reads.end(), [&](const TraceRead& r) {
      return r.arrived_us >= from && r.arrived_us <= to;
    }));
    if (n > most) {
      most = n;
      best = &s;
    }
  }
  return best;
}

}  // namespace replay_detail

// Replays every recording of `trace` in turn through fresh processors (one per traced stream, as
// the engine keeps one per stream) on `clock`, raising `recording` at each start.
inline std::vector<ReplayedRecording> replay_trace(const TimingTraceFile& trace, Dating dating,
                                                   const ProcessorMaker& make, audio::FakeClock& clock,
                                                   const std::function<void(bool)>& set_recording,
                                                   audio::Receiver<audio::TaggedSamples>& chunks) {
  using namespace replay_detail;
  using audio::CaptureChannel;
  using audio::MonoTime;
  std::vector<ReplayedRecording> out;
  const MonoTime base = clock.now();
  auto at = [&](std::int64_t us) { return base + std::chrono::microseconds(us); };

  // The streams the recordings used, each fed from its opening on.
  struct Fed {
    const TracedStreamRecord* stream = nullptr;
    CaptureChannel channel = CaptureChannel::Mic;
    std::unique_ptr<audio::ChannelProcessor> processor;
    std::size_t next_event = 0;
    std::int64_t expected_index = -1;
#ifdef VOKT_TRACE_REPLAY_STREAM_CLOCK
    platform::pulse::StreamClock stream_clock;
#endif
  };
  std::map<const TracedStreamRecord*, Fed> fed;
  for (const auto& [from, to] : trace.recordings) {
    for (bool monitor : {false, true}) {
      const TracedStreamRecord* s = busiest(trace, monitor, from, to);
      if (s == nullptr || fed.count(s) != 0) continue;
      Fed f;
      f.stream = s;
      f.channel = monitor ? CaptureChannel::System : CaptureChannel::Mic;
      f.processor = make(f.channel, s->rate);
      fed.emplace(s, std::move(f));
    }
  }

  // Every read of those streams, in the order of arrival, and the recordings' marks among them.
  struct Step {
    Fed* fed = nullptr;  // null: a mark
    std::size_t event = 0;
    bool start = false;
  };
  std::multimap<std::int64_t, Step> steps;
  for (auto& [s, f] : fed) {
    for (std::size_t e = 0; e < s->events.size(); ++e) {
      if (s->events[e].kind == TraceEvent::Kind::Read)
        steps.emplace(s->reads[s->events[e].index].arrived_us, Step{&f, e});
    }
  }
  for (const auto& [from, to] : trace.recordings) {
    steps.emplace(from, Step{nullptr, 0, true});
    steps.emplace(to, Step{nullptr, 0, false});
  }

  std::optional<MonoTime> origin;
  audio::ChannelAligner aligner;
  ReplayedRecording current;
  auto frame_of = [&](MonoTime t) {
    return std::llround(std::chrono::duration<double>(t - *origin).count() * static_cast<double>(audio::kOutputRate));
  };
  auto take_chunks = [&] {
    audio::TaggedSamples message;
    while (chunks.try_recv(message) == audio::RecvStatus::Message) {
      if (!origin) continue;
      std::optional<std::int64_t> position;
      if (message.captured) position = frame_of(*message.captured);
      if constexpr (requires { message.resync; }) {
        aligner.add(message.channel, message.samples, position, message.resync);
      } else {
        aligner.add(message.channel, message.samples, position);
      }
    }
  };
  std::vector<float> samples;
  for (const auto& [time, step] : steps) {
    if (at(time) > clock.now()) clock.advance(at(time) - clock.now());
    if (step.fed == nullptr) {
      take_chunks();
      if (step.start) {
        origin = clock.now();
        aligner = audio::ChannelAligner{};
        current = ReplayedRecording{};
        set_recording(true);
      } else {
        set_recording(false);
        take_chunks();
        aligner.take(aligner.buffered(), current.left, current.right);
        out.push_back(std::move(current));
        origin.reset();
      }
      continue;
    }
    Fed& f = *step.fed;
    const TracedStreamRecord& s = *f.stream;
    // The answers that had come in before this read.
    for (; f.next_event < step.event; ++f.next_event) {
      const TraceEvent& e = s.events[f.next_event];
      if (e.kind != TraceEvent::Kind::Answer) continue;
#ifdef VOKT_TRACE_REPLAY_STREAM_CLOCK
      const TraceAnswer& a = s.answers[e.index];
      platform::pulse::TimingFigures figures;
      figures.at = at(a.at_us);
      figures.write_index = a.write_index;
      figures.read_index = a.read_index;
      figures.source = std::chrono::microseconds(a.source_us);
      figures.sink = std::chrono::microseconds(a.sink_us);
      figures.transport = std::chrono::microseconds(a.transport_us);
      f.stream_clock.add(platform::pulse::anchor_of(figures, s.bytes_per_second()));
#endif
    }
    f.next_event = step.event + 1;
    const TraceRead& r = s.reads[s.events[step.event].index];
    if (origin && (r.hole || (f.expected_index >= 0 && r.read_index != f.expected_index))) ++current.source_holes;
    f.expected_index = r.read_index + r.bytes;
    std::optional<MonoTime> captured;
    if (dating == Dating::Latency) {
      if (r.latency_us) captured = at(r.arrived_us - *r.latency_us);
    } else {
#ifdef VOKT_TRACE_REPLAY_STREAM_CLOCK
      const auto bps = s.bytes_per_second();
      if (bps != 0) {
        captured = f.stream_clock.time_of(std::chrono::microseconds(r.read_index * 1'000'000 / bps));
      }
#endif
    }
    const std::int64_t first = r.read_index / s.frame_bytes();
    samples.resize(static_cast<std::size_t>(r.bytes / s.frame_bytes()));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = r.hole ? 0.0f : signal_at(s, first + static_cast<std::int64_t>(i));
    }
    f.processor->feed(samples, audio::BlockTime{captured, clock.now()});
    take_chunks();
  }
  return out;
}

}  // namespace vokt::testing
