/*
 * Reads a 16-bit WAV in 20 ms frames, encodes them with libopus and writes the packets as an Ogg
 * stream. encode_wav_to_ogg_opus checks the input and sets up the encoder before it creates the
 * output, then sends two header packets and the audio packets through OggPageWriter, which groups
 * them into pages. Once the samples run out, silence pushes the encoder's delayed sound out, and
 * the last granule position tells a decoder where the real sound ends. The file is closed before
 * its size is read.
 */
#include "media/ogg_opus.h"

#include <fcntl.h>
#include <ogg/ogg.h>
#include <opus/opus_multistream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "lib/core/fd_io.h"
#include "media/wav.h"

namespace vokt::media {

namespace {

// Lets EncoderPtr free the encoder on the many early returns.
struct EncoderDeleter {
  void operator()(OpusMSEncoder* enc) const { opus_multistream_encoder_destroy(enc); }
};
using EncoderPtr = std::unique_ptr<OpusMSEncoder, EncoderDeleter>;

// Normal leaves the packet waiting until a page fills up. The other two force it out at once, and
// EndsStream also sets the end-of-stream flag.
enum class PacketEnd { Normal, EndsPage, EndsStream };

// Writes RFC 3533 pages: one page per "ends page"/"ends stream" packet, or earlier when the
// page's segment table is full. libogg's own flush also splits pages after 4 KiB, which is
// why every flush goes through ogg_stream_flush_fill with an unlimited fill.
class OggPageWriter {
 public:
  OggPageWriter(std::uint32_t serial, BufferedFdWriter& out) : out_(out) {
    ogg_stream_init(&os_, static_cast<int>(serial));
  }
  ~OggPageWriter() { ogg_stream_clear(&os_); }
  // The stream state owns heap buffers that the destructor clears, so a copy would free them
  // twice.
  OggPageWriter(const OggPageWriter&) = delete;
  OggPageWriter& operator=(const OggPageWriter&) = delete;

  Status write_packet(const unsigned char* data, std::size_t size, std::int64_t granule, PacketEnd end) {
    ogg_packet packet{};
    // libogg's field lacks const, but ogg_stream_packetin copies the bytes, so the caller may
    // reuse its buffer right after the call.
    packet.packet = const_cast<unsigned char*>(data);
    packet.bytes = static_cast<long>(size);
    packet.b_o_s = packetno_ == 0 ? 1 : 0;
    packet.e_o_s = end == PacketEnd::EndsStream ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = packetno_++;
    if (ogg_stream_packetin(&os_, &packet) != 0) return Error{"Ogg stream error"};
    if (end != PacketEnd::Normal) {
      return flush_pages(false);
    }
    return flush_pages(true);
  }

 private:
  Status flush_pages(bool only_full) {
    ogg_page page;
    // A page's table holds 255 segments. With only_full set, pages go out while at least that many
    // wait; otherwise the loop runs until libogg has nothing left.
    while (!only_full || os_.lacing_fill >= 255) {
      if (ogg_stream_flush_fill(&os_, &page, INT_MAX) == 0) break;
      auto st = out_.write(page.header, static_cast<std::size_t>(page.header_len));
      if (st) st = out_.write(page.body, static_cast<std::size_t>(page.body_len));
      if (!st) return st;
    }
    return ok_status();
  }

  // Borrowed: the file writer must outlive this object.
  BufferedFdWriter& out_;
  ogg_stream_state os_;
  std::int64_t packetno_ = 0;
};

// These rates divide 48000 and give a whole 20 ms frame, so the granule and frame-size divisions
// below leave no remainder.
bool supported_rate(std::uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

}  // namespace

std::string opus_error(std::string_view step, int code) {
  return fmt::format("Opus-kodningen misslyckades ({}, kod {})", step, code);
}

// Numbers go least significant byte first: a pre-skip of 312 (0x0138) becomes 38 01. Mono takes 19
// bytes. Stereo takes 23, since family 0 would mean one coupled stream while the encoder makes two
// separate ones; this mapping must match the one given to the encoder.
std::vector<std::uint8_t> opus_head_packet(std::uint8_t channels, std::uint16_t pre_skip, std::uint32_t input_rate) {
  std::vector<std::uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
  head.push_back(static_cast<std::uint8_t>(pre_skip));
  head.push_back(static_cast<std::uint8_t>(pre_skip >> 8));
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(input_rate >> (8 * i)));
  head.push_back(0);  // output gain
  head.push_back(0);
  if (channels == 1) {
    head.push_back(0);  // mapping family 0
  } else {
    head.push_back(1);         // mapping family 1
    head.push_back(channels);  // streams
    head.push_back(0);         // coupled streams
    for (std::uint8_t c = 0; c < channels; ++c) head.push_back(c);
  }
  return head;
}

// The vendor string follows its 4-byte length, and the last four zeros say that no comments come
// after it.
std::vector<std::uint8_t> opus_tags_packet() {
  return {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0, 'v', 'o', 'k', 't', 0, 0, 0, 0};
}

Result<OpusEncodeResult> encode_wav_to_ogg_opus(const std::filesystem::path& input, const std::filesystem::path& output,
                                                std::uint32_t bitrate_per_channel, const OpusEncodeOptions& options) {
  int in_fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) return Error{fmt::format("Kunde inte öppna ljudfilen: {}", errno_text(errno))};
  auto opened = WavReader::from_fd(in_fd);
  if (!opened) return Error{fmt::format("UNSUPPORTED: ljudfilen är inte en läsbar WAV: {}", opened.error())};
  WavReader& reader = *opened.value();
  const WavFormat wav = reader.wav_format();
  // Refusals of the input's format start with "UNSUPPORTED:", which sets them apart from read,
  // write and codec errors.
  if (wav.format != SampleFormat::Int || wav.bits_per_sample != 16) {
    return Error{"UNSUPPORTED: bara 16-bitars WAV kan kodas"};
  }
  if (wav.channels != 1 && wav.channels != 2) return Error{fmt::format("UNSUPPORTED: {} kanaler", wav.channels)};
  if (!supported_rate(wav.sample_rate)) return Error{fmt::format("UNSUPPORTED: {} Hz", wav.sample_rate)};

  const int channels = wav.channels;
  const auto rate = static_cast<opus_int32>(wav.sample_rate);
  unsigned char mapping[2] = {0, 1};
  int err = 0;
  EncoderPtr enc(opus_multistream_encoder_create(rate, channels, channels, 0, mapping, OPUS_APPLICATION_VOIP, &err));
  if (err != OPUS_OK || !enc) return Error{opus_error("skapa", err)};
  // libopus takes the bitrate of all streams together: 24000 per channel gives 48000 for stereo.
  // The product is made in 64 bits and capped before it is narrowed.
  std::int64_t total_bitrate = static_cast<std::int64_t>(bitrate_per_channel) * channels;
  int rc = opus_multistream_encoder_ctl(
      enc.get(), OPUS_SET_BITRATE(static_cast<opus_int32>(std::min<std::int64_t>(total_bitrate, INT32_MAX))));
  if (rc != OPUS_OK) return Error{opus_error("bitrate", rc)};
  rc = opus_multistream_encoder_ctl(enc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  if (rc != OPUS_OK) return Error{opus_error("signal", rc)};
  if (options.complexity) {
    rc = opus_multistream_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(*options.complexity));
    if (rc != OPUS_OK) return Error{opus_error("complexity", rc)};
  }
  opus_int32 lookahead = 0;
  rc = opus_multistream_encoder_ctl(enc.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  if (rc != OPUS_OK) return Error{opus_error("lookahead", rc)};
  if (lookahead < 0) return Error{opus_error("lookahead", 0)};
  // libopus reports its delay at the input rate, while Ogg Opus counts at 48 kHz: 104 samples at
  // 16 kHz become 312.
  const auto pre_skip = static_cast<std::uint16_t>(static_cast<std::int64_t>(lookahead) * 48000 / rate);

  // Opened after the format checks and the encoder setup, so a failure there leaves an existing
  // file as it was.
  int out_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out_fd < 0) return Error{fmt::format("Kunde inte skapa Opus-filen: {}", errno_text(errno))};
  BufferedFdWriter out(out_fd);
  auto write_failed = [](const Status& st) {
    return Error{fmt::format("Kunde inte skriva Opus-filen: {}", st.error())};
  };

  std::uint64_t total_frames = 0;
  {
    OggPageWriter pages(kOggSerial, out);
    auto head = opus_head_packet(static_cast<std::uint8_t>(channels), pre_skip, wav.sample_rate);
    // RFC 7845 wants both headers to finish their page, so that the audio starts on a fresh one.
    auto st = pages.write_packet(head.data(), head.size(), 0, PacketEnd::EndsPage);
    if (!st) return write_failed(st);
    auto tags = opus_tags_packet();
    st = pages.write_packet(tags.data(), tags.size(), 0, PacketEnd::EndsPage);
    if (!st) return write_failed(st);

    const std::size_t frame_size = static_cast<std::size_t>(rate / 50);
    const std::size_t frame_samples = frame_size * static_cast<std::size_t>(channels);
    std::vector<opus_int16> pcm(frame_samples);
    std::vector<unsigned char> packet(1500 * static_cast<std::size_t>(channels));

    std::uint64_t packets_written = 0;
    bool input_ended = false;
    // Silent frames still to be fed after the input's end, at the input rate, before the encoder
    // has given out its delayed sound.
    std::int64_t flush_remaining = 0;

    for (;;) {
      std::size_t n = 0;
      if (input_ended) {
        if (flush_remaining == 0) break;
      } else {
        // A read may return fewer samples than asked for; a count of 0 is what marks the end.
        while (n < frame_samples) {
          auto got = reader.read_i16(pcm.data() + n, frame_samples - n);
          if (!got) return Error{fmt::format("Kunde inte läsa ljudfilen: {}", got.error())};
          if (got.value() == 0) break;
          n += got.value();
        }
        total_frames += n / static_cast<std::size_t>(channels);
        if (n < frame_samples) flush_remaining = lookahead;
      }
      if (n < frame_samples) {
        auto k = static_cast<std::int64_t>(n / static_cast<std::size_t>(channels));
        // Padding in the short frame already counts as flushing. At 16 kHz with 104 to flush, 200
        // of 320 frames leave room for 120 silent ones and this packet is the last; 300 leave room
        // for 20, so 84 remain and one more silent packet follows. An empty input gives a single
        // silent packet.
        flush_remaining = std::max<std::int64_t>(flush_remaining - (static_cast<std::int64_t>(frame_size) - k), 0);
        input_ended = true;
      }
      // Overwrites what the previous frame left in the rest of the buffer.
      std::fill(pcm.begin() + static_cast<std::ptrdiff_t>(n), pcm.end(), opus_int16{0});
      opus_int32 bytes = opus_multistream_encode(enc.get(), pcm.data(), static_cast<int>(frame_size), packet.data(),
                                                 static_cast<opus_int32>(packet.size()));
      if (bytes < 0) return Error{opus_error("koda", bytes)};

      const bool last = input_ended && flush_remaining == 0;
      std::int64_t granule;
      PacketEnd end;
      if (last) {
        // Real frames plus pre-skip, without the padding, so that a decoder cuts the tail: 16000
        // frames at 16 kHz with a pre-skip of 312 give 48312.
        granule = static_cast<std::int64_t>(total_frames * 48000 / static_cast<std::uint64_t>(rate)) + pre_skip;
        end = PacketEnd::EndsStream;
      } else {
        // A packet is 960 samples at 48 kHz whatever the input rate. After 50 packets, one second
        // of sound, the page is closed.
        granule = static_cast<std::int64_t>(packets_written + 1) * 960;
        end = (packets_written + 1) % 50 == 0 ? PacketEnd::EndsPage : PacketEnd::Normal;
      }
      st = pages.write_packet(packet.data(), static_cast<std::size_t>(bytes), granule, end);
      if (!st) return write_failed(st);
      ++packets_written;
      if (last) break;
    }
  }

  // A failure to close is reported as a write failure, and the size is taken afterwards, when it
  // is final.
  auto st = out.close();
  if (!st) return write_failed(st);
  struct stat info {};
  if (::stat(output.c_str(), &info) != 0) return write_failed(Error{errno_text(errno)});

  OpusEncodeResult result;
  result.duration_secs = static_cast<double>(total_frames) / wav.sample_rate;
  result.size_bytes = static_cast<std::uint64_t>(info.st_size);
  result.sample_rate = wav.sample_rate;
  result.channels = wav.channels;
  return result;
}

}  // namespace vokt::media
