#pragma once
// A timing trace: what the sound server told each record stream of one engine while a signal
// with a burst every second played into both channels. The alignment benchmark records it on a
// loaded machine; the engine's tests replay it. Text, a record a line, times in microseconds from
// the trace's start:
//   S id source rate channels float          a stream opened (float: 1 for F32, 0 for S16)
//   A id at write_index read_index source sink transport   a timing answer (bytes, microseconds)
//   R id arrived read_index bytes hole latency    a piece read (hole 0/1; latency "-" if none)
//   B id frame                                   a burst starts at this frame of the stream's count
//   M start|stop at                              the recording started or stopped

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vokt::testing {

struct TraceAnswer {
  std::int64_t at_us = 0;
  std::int64_t write_index = 0;
  std::int64_t read_index = 0;
  std::int64_t source_us = 0;
  std::int64_t sink_us = 0;
  std::int64_t transport_us = 0;
};

struct TraceRead {
  std::int64_t arrived_us = 0;
  std::int64_t read_index = 0;
  std::int64_t bytes = 0;
  bool hole = false;
  std::optional<std::int64_t> latency_us;
};

// What a stream was told, in the order it was told: each read comes after the answers that had
// arrived by then.
struct TraceEvent {
  enum class Kind { Answer, Read } kind = Kind::Read;
  std::size_t index = 0;  // into answers or reads
};

struct TracedStreamRecord {
  int id = 0;
  std::string source;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  bool float_samples = false;
  std::vector<TraceAnswer> answers;
  std::vector<TraceRead> reads;
  std::vector<TraceEvent> events;
  std::vector<std::int64_t> bursts;  // frames of the stream's count
  std::uint32_t frame_bytes() const { return channels * (float_samples ? 4u : 2u); }
  std::uint32_t bytes_per_second() const { return rate * frame_bytes(); }
};

struct TimingTraceFile {
  std::vector<TracedStreamRecord> streams;
  std::vector<std::pair<std::int64_t, std::int64_t>> recordings;  // start, stop (microseconds)
  // The streams on `source`, oldest first.
  std::vector<const TracedStreamRecord*> on(const std::string& source) const {
    std::vector<const TracedStreamRecord*> out;
    for (const auto& s : streams) {
      if (s.source == source) out.push_back(&s);
    }
    return out;
  }
};

inline std::optional<TimingTraceFile> read_timing_trace(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  TimingTraceFile file;
  std::map<int, std::size_t> by_id;
  std::string line;
  auto stream_of = [&](int id) -> TracedStreamRecord* {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &file.streams[it->second];
  };
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind;
    if (!(f >> kind)) continue;
    if (kind == "S") {
      TracedStreamRecord s;
      int is_float = 0;
      f >> s.id >> s.source >> s.rate >> s.channels >> is_float;
      s.float_samples = is_float != 0;
      by_id[s.id] = file.streams.size();
      file.streams.push_back(std::move(s));
    } else if (kind == "A" || kind == "R" || kind == "B") {
      int id = 0;
      f >> id;
      TracedStreamRecord* s = stream_of(id);
      if (s == nullptr) continue;
      if (kind == "A") {
        TraceAnswer a;
        f >> a.at_us >> a.write_index >> a.read_index >> a.source_us >> a.sink_us >> a.transport_us;
        s->events.push_back({TraceEvent::Kind::Answer, s->answers.size()});
        s->answers.push_back(a);
      } else if (kind == "R") {
        TraceRead r;
        int hole = 0;
        std::string latency;
        f >> r.arrived_us >> r.read_index >> r.bytes >> hole >> latency;
        r.hole = hole != 0;
        if (!latency.empty() && latency != "-") r.latency_us = std::stoll(latency);
        s->events.push_back({TraceEvent::Kind::Read, s->reads.size()});
        s->reads.push_back(r);
      } else {
        std::int64_t frame = 0;
        f >> frame;
        s->bursts.push_back(frame);
      }
    } else if (kind == "M") {
      std::string what;
      std::int64_t at = 0;
      f >> what >> at;
      if (what == "start") file.recordings.emplace_back(at, at);
      if (what == "stop" && !file.recordings.empty()) file.recordings.back().second = at;
    }
  }
  return file;
}

}  // namespace vokt::testing
