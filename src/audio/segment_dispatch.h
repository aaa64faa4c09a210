#pragma once
// Where a finished speech segment goes: in cloud streaming mode to the page as an in-memory WAV
// ("cloud-chunk-ready"); otherwise into a temporary mono WAV and a local transcription job.

#include <span>
#include <string>
#include <vector>

#include "audio/clock.h"
#include "audio/engine_state.h"

namespace vokt::audio {

// "whisper_{label}_{microseconds}.wav"
std::string segment_wav_name(const std::string& label, std::uint64_t unix_us);

// Runs on the calling channel processor's thread; every failure is handled inside. Without a
// transcriber a local segment ends as failed.
void dispatch_speech_segment(std::span<const float> samples, const std::string& label, AppHandle& app,
                             SharedSettling settling, LocalTranscriber* transcriber, double start_offset,
                             bool cloud_streaming, bool merge_channels, const Clock& clock);

// Emits "cloud-chunk-ready" with the samples as a mono 16 kHz 16-bit WAV.
void emit_cloud_chunk(std::span<const float> samples, const std::string& speaker, AppHandle& app, double start_offset);

}  // namespace vokt::audio
