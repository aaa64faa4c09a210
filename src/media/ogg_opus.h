#pragma once
// Re-encoding of a 16-bit PCM WAV into Ogg Opus (RFC 7845), tuned for speech: voice-over-IP
// application, voice signal hint, 20 ms frames, every channel a stream of its own.
// Streaming: memory use does not depend on the recording's length.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace vokt::media {

struct OpusEncodeResult {
  double duration_secs = 0;      // input frames / sample rate
  std::uint64_t size_bytes = 0;  // size of the finished Ogg file
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The Ogg stream serial number: the bytes of "VOKT", most significant first.
inline constexpr std::uint32_t kOggSerial = 0x564F4B54u;

// Tuning beyond the fixed settings; the upload uses the defaults.
struct OpusEncodeOptions {
  std::optional<int> complexity;  // none: libopus's default
};

// Blocking. Accepts 1 or 2 channels of 16-bit integer samples at 8, 12, 16, 24 or 48 kHz.
// `output` is created or truncated (a link there is never followed). On failure after the
// output was created, the partial file is left for the caller to remove.
Result<OpusEncodeResult> encode_wav_to_ogg_opus(const std::filesystem::path& input, const std::filesystem::path& output,
                                                std::uint32_t bitrate_per_channel,
                                                const OpusEncodeOptions& options = {});

std::vector<std::uint8_t> opus_head_packet(std::uint8_t channels, std::uint16_t pre_skip, std::uint32_t input_rate);
std::vector<std::uint8_t> opus_tags_packet();
// "Opus-kodningen misslyckades ({step}, kod {code})"
std::string opus_error(std::string_view step, int code);

}  // namespace vokt::media
