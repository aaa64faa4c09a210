/*
 * Cuts a running stream of samples into speech chunks and hands them to emit_cloud_chunk. Each
 * sample goes through the counter, the pre-roll ring and the block, but decisions fall only when a
 * block is full, from its RMS level. Speech opens with the pre-roll and ends on silence, while
 * overlong speech is cut with an overlap and goes on.
 */
#include "audio/merged_chunker.h"

#include <cmath>

#include "audio/segment_dispatch.h"

namespace vokt::audio {

MergedCloudChunker::MergedCloudChunker(MonoTime recording_start) : last_voice_(recording_start) {
  block_.reserve(kBlock);
}

void MergedCloudChunker::emit(AppHandle& app) {
  emit_cloud_chunk(chunk_, "MOLN", app, static_cast<double>(chunk_start_) / 16000.0);
}

void MergedCloudChunker::push_sample(float sample, float threshold, std::uint64_t silence_ms, AppHandle& app,
                                     const Clock& clock) {
  ++sample_count_;
  pre_roll_.push(sample);
  if (in_speech_) chunk_.push_back(sample);
  block_.push_back(sample);
  if (block_.size() < kBlock) return;

  float sum = 0.0f;
  for (float s : block_) sum += s * s;
  float level = std::sqrt(sum / static_cast<float>(kBlock));
  block_.clear();
  const MonoTime now = clock.now();

  if (in_speech_) {
    if (level > threshold) {
      last_voice_ = now;
    } else {
      auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_voice_).count();
      // The sign test must come before the cast, which would turn a negative duration into a huge
      // one.
      if (silent > 0 && static_cast<std::uint64_t>(silent) > silence_ms &&
          samples_to_ms(chunk_.size()) >= kMinSegmentMs) {
        in_speech_ = false;
        emit(app);
        chunk_.clear();
      }
    }
    if (in_speech_ && samples_to_ms(chunk_.size()) > kMaxChunkMs) {
      emit(app);
      std::size_t keep = std::min(kOverlapSamples, chunk_.size());
      chunk_.erase(chunk_.begin(), chunk_.end() - static_cast<std::ptrdiff_t>(keep));
      last_voice_ = now;
      // The kept tail is already counted, so the next chunk starts behind the counter: 320000
      // samples with 8000 kept give 312000, or 19.5 s.
      chunk_start_ = sample_count_ >= keep ? sample_count_ - keep : 0;
    }
  } else if (level > threshold) {
    in_speech_ = true;
    last_voice_ = now;
    pre_roll_.copy_to(chunk_);
    chunk_start_ = sample_count_ >= chunk_.size() ? sample_count_ - chunk_.size() : 0;
  }
}

}  // namespace vokt::audio
