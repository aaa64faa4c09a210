#pragma once
// Cloud chunks of the mixed signal of both channels (speaker "MOLN") in cloud streaming mode
// with merged channels, cut by the same kind of level rule as the channel processors.

#include <cstdint>
#include <vector>

#include "audio/channel_processor.h"
#include "audio/clock.h"
#include "lib/core/app_handle.h"

namespace vokt::audio {

class MergedCloudChunker {
 public:
  static constexpr std::size_t kBlock = 800;
  static constexpr std::uint64_t kMaxChunkMs = 15000;

  explicit MergedCloudChunker(MonoTime recording_start);

  // One mixed sample; may emit a chunk. The clock is read once per 800-sample block.
  void push_sample(float sample, float threshold, std::uint64_t silence_ms, AppHandle& app, const Clock& clock);

  const std::vector<float>& chunk() const { return chunk_; }
  std::uint64_t chunk_start() const { return chunk_start_; }
  void clear_chunk() { chunk_.clear(); }
  bool in_speech() const { return in_speech_; }

 private:
  void emit(AppHandle& app);

  std::vector<float> chunk_;
  std::vector<float> block_;
  SampleRing pre_roll_{kPreRollSamples};
  MonoTime last_voice_;
  std::uint64_t sample_count_ = 0;
  std::uint64_t chunk_start_ = 0;
  bool in_speech_ = false;
};

}  // namespace vokt::audio
