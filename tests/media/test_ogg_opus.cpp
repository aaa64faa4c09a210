// The Ogg Opus encoder, checked by reading its files back with libogg, opusinfo and libopus.

#include <ogg/ogg.h>
#include <opus_multistream.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "cloud_upload/test_support.h"
#include "media/ogg_opus.h"

namespace vokt::media {
namespace {

using namespace cloud_upload::testing;

// One Ogg page as read back. serial_bytes keeps the four raw header bytes beside the decoded
// serial, so the byte order in the file can be checked separately.
struct Page {
  std::int64_t granule;
  bool bos;
  bool eos;
  std::uint32_t serial;
  long pageno;
  int packets;  // packets completed on this page
  std::string serial_bytes;
};

// Packets are kept in stream order regardless of page: index 0 is the Opus head, 1 the tags, and
// audio starts at 2.
struct OggFile {
  std::vector<Page> pages;
  std::vector<std::string> packets;
  bool sync_lost = false;
};

// Hands the whole file to libogg in one buffer, then pulls out pages and feeds them to a single
// stream state that collects the packets. The stream takes its serial from the first page, so this
// reads files with one logical stream.
OggFile read_ogg(const fs::path& path) {
  OggFile file;
  std::string bytes = read_file(path);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buf, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_stream_state stream;
  bool stream_ready = false;
  ogg_page page;
  for (;;) {
    int r = ogg_sync_pageout(&sync, &page);
    // Zero means libogg wants more data; everything was supplied up front, so this is the end of
    // the file.
    if (r == 0) break;
    if (r < 0) {
      // A negative result means bytes were skipped to find the next page, as happens after a
      // checksum mismatch. Reading goes on, and the flag lets the caller fail the test.
      file.sync_lost = true;
      continue;
    }
    if (!stream_ready) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_ready = true;
    }
    // The packet count starts at 0 and is raised below as packets complete. The serial sits at
    // bytes 14 to 17 of the page header.
    Page p{ogg_page_granulepos(&page),
           ogg_page_bos(&page) != 0,
           ogg_page_eos(&page) != 0,
           static_cast<std::uint32_t>(ogg_page_serialno(&page)),
           ogg_page_pageno(&page),
           0,
           std::string(reinterpret_cast<char*>(page.header) + 14, 4)};
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      // The bytes are copied because the packet points into memory owned by the stream state,
      // which later pages may overwrite.
      file.packets.emplace_back(reinterpret_cast<char*>(packet.packet), static_cast<std::size_t>(packet.bytes));
      ++p.packets;
    }
    file.pages.push_back(p);
  }
  // The stream state is initialised on the first page, so a file without pages has nothing to
  // clear here.
  if (stream_ready) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return file;
}

// Reads the little-endian 16-bit pre-skip at bytes 10 and 11; 0x38 0x01 gives 312. The unsigned
// casts stop a byte above 0x7F from being sign-extended. The head must hold at least 12 bytes.
std::uint16_t head_pre_skip(const std::string& head) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(head[10]) | (static_cast<unsigned char>(head[11]) << 8));
}

// How many audio packets the stream must hold: full frames, then frames until the zeros after
// the last input sample cover the encoder's look-ahead.
std::size_t expected_packets(std::size_t frames, std::size_t frame_size, std::size_t lookahead) {
  std::size_t full = frames / frame_size;
  std::size_t k = frames % frame_size;
  // With frames of 320 and a look-ahead of 104, 16100 samples leave k = 100 and 220 zeros, which
  // is enough: 51 packets. 16300 samples leave just 20 zeros, so one more packet is added: 52.
  // When k is 0 the extra packet is entirely zeros.
  std::size_t zeros = frame_size - k;
  std::size_t packets = full + 1;
  while (zeros < lookahead) {
    zeros += frame_size;
    ++packets;
  }
  return packets;
}

class OggOpusTest : public ::testing::Test {
 protected:
  fs::path write_input(const std::string& name, const std::string& bytes) {
    fs::path p = tmp_.path() / name;
    write_file(p, bytes);
    return p;
  }
  TempDir tmp_;
};

TEST(OpusPackets, HeadAndTagsBytes) {
  // Multi-byte fields are little-endian: 312 is 0x0138, stored as 38 01, and 16000 is 0x3E80,
  // stored as 80 3E. The last byte, mapping family 0, needs no channel table.
  auto mono = opus_head_packet(1, 312, 16000);
  const std::vector<std::uint8_t> mono_expected = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 1,
                                                   0x38, 0x01, 0x80, 0x3E, 0,   0,   0,   0,   0};
  EXPECT_EQ(mono, mono_expected);
  // Stereo uses mapping family 1, which adds four bytes: two streams, none coupled, and channels 0
  // and 1 mapped to streams 0 and 1. That makes 23 bytes against 19 for mono.
  auto stereo = opus_head_packet(2, 312, 48000);
  const std::vector<std::uint8_t> stereo_expected = {'O',  'p',  'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 0x01,
                                                     0x80, 0xBB, 0,   0,   0,   0,   1,   2,   0, 0, 1};
  EXPECT_EQ(stereo, stereo_expected);
  // The vendor string is preceded by its 32-bit length, 4, and followed by a comment count of
  // zero.
  const std::vector<std::uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0,
                                          0,   0,   'v', 'o', 'k', 't', 0,   0,   0, 0};
  EXPECT_EQ(opus_tags_packet(), tags);
  EXPECT_EQ(opus_error("koda", -3), "Opus-kodningen misslyckades (koda, kod -3)");
}

// Encodes several lengths, rates and channel counts, then compares every page with a layout
// computed from the input length and the pre-skip found in the file. For 40000 frames at 16 kHz
// that is 125 full packets plus a silent one, on audio pages of 50, 50 and 26 packets.
TEST_F(OggOpusTest, PageLayoutAndGranulePositions) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t frames;
  };
  // 2.5 s, exactly 1 s, 1 s plus a short tail, 1 s plus a tail too long for the look-ahead, mono at 48 kHz.
  for (auto c : {Case{2, 16000, 40000}, Case{2, 16000, 16000}, Case{2, 16000, 16100}, Case{1, 16000, 16300},
                 Case{1, 48000, 48000 * 3 / 2}, Case{2, 8000, 8000}}) {
    SCOPED_TRACE(::testing::Message() << c.channels << " ch, " << c.rate << " Hz, " << c.frames << " frames");
    auto samples = stereo_tones(c.frames, c.rate);
    // The tones are interleaved stereo; for mono the first c.frames values are simply taken as one
    // channel.
    if (c.channels == 1) samples.resize(c.frames);
    auto input = write_input("in.wav", wav_bytes({.channels = c.channels, .rate = c.rate}, pcm16(samples)));
    auto output = tmp_.path() / "out.opus";
    auto result = encode_wav_to_ogg_opus(input, output, 24000);
    ASSERT_TRUE(result) << result.error();
    EXPECT_DOUBLE_EQ(result.value().duration_secs, static_cast<double>(c.frames) / c.rate);
    EXPECT_EQ(result.value().size_bytes, fs::file_size(output));
    EXPECT_EQ(result.value().sample_rate, c.rate);
    EXPECT_EQ(result.value().channels, c.channels);

    OggFile ogg = read_ogg(output);
    ASSERT_FALSE(ogg.sync_lost) << "bad page or CRC";
    ASSERT_GE(ogg.pages.size(), 3u);
    ASSERT_EQ(ogg.packets[0].size(), c.channels == 1 ? 19u : 23u);
    // The pre-skip is read from the file instead of being fixed here, and the remaining head bytes
    // are then checked by rebuilding the packet around it.
    const std::uint16_t pre_skip = head_pre_skip(ogg.packets[0]);
    EXPECT_EQ(ogg.packets[0], [&] {
      auto head = opus_head_packet(static_cast<std::uint8_t>(c.channels), pre_skip, c.rate);
      return std::string(head.begin(), head.end());
    }());
    auto tags = opus_tags_packet();
    EXPECT_EQ(ogg.packets[1], std::string(tags.begin(), tags.end()));

    // A packet covers 20 ms, a fiftieth of a second: 320 samples at 16 kHz.
    const std::size_t frame_size = c.rate / 50;
    // Pre-skip counts 48 kHz samples whatever the input rate, so it is scaled: 312 becomes 104 at
    // 16 kHz.
    const std::size_t lookahead = static_cast<std::size_t>(pre_skip) * c.rate / 48000;
    // Below one frame, the look-ahead can call for at most one packet beyond the one that follows
    // the full frames.
    ASSERT_LT(lookahead, frame_size);
    const std::size_t audio_packets = expected_packets(c.frames, frame_size, lookahead);
    ASSERT_EQ(ogg.packets.size(), 2 + audio_packets);

    std::size_t seen = 0;
    for (std::size_t i = 0; i < ogg.pages.size(); ++i) {
      const Page& p = ogg.pages[i];
      EXPECT_EQ(p.pageno, static_cast<long>(i));
      EXPECT_EQ(p.serial, kOggSerial);
      // The serial is stored lowest byte first, so this pins the order in the file as well as the
      // value.
      EXPECT_EQ(p.serial_bytes, "TKOV");
      EXPECT_EQ(p.bos, i == 0);
      EXPECT_EQ(p.eos, i + 1 == ogg.pages.size());
      // The head and the tags have a page each, with granule 0 because no audio has completed yet.
      if (i < 2) {
        EXPECT_EQ(p.packets, 1);
        EXPECT_EQ(p.granule, 0);
        continue;
      }
      seen += static_cast<std::size_t>(p.packets);
      if (i + 1 < ogg.pages.size()) {
        EXPECT_EQ(p.packets, 50);
        // Granules count 48 kHz samples, 960 for every 20 ms packet, so a full page of 50 advances
        // by 48000.
        EXPECT_EQ(p.granule, static_cast<std::int64_t>(seen) * 960);
      } else {
        EXPECT_EQ(p.packets, static_cast<int>(audio_packets - (ogg.pages.size() - 3) * 50));
        // The last granule marks the real end of the signal instead of the end of the last packet,
        // so a player drops the zero padding. Pre-skip is added because granules also count the
        // samples skipped at the start.
        EXPECT_EQ(p.granule, static_cast<std::int64_t>(c.frames * 48000 / c.rate) + pre_skip);
      }
    }
    EXPECT_EQ(seen, audio_packets);
  }
}

// 16000 samples fill exactly 50 packets and one page, so the packet that flushes the look-ahead
// lands on a page of its own, which must also carry the final granule.
TEST_F(OggOpusTest, ExactlyOneSecondEndsWithOneSilentPacketAlone) {
  auto input = write_input("in.wav", wav_bytes({}, pcm16(stereo_tones(16000))));
  auto output = tmp_.path() / "out.opus";
  ASSERT_TRUE(encode_wav_to_ogg_opus(input, output, 16000));
  OggFile ogg = read_ogg(output);
  ASSERT_EQ(ogg.pages.size(), 4u);
  EXPECT_EQ(ogg.pages[2].packets, 50);
  EXPECT_EQ(ogg.pages[2].granule, 48000);
  EXPECT_EQ(ogg.pages[3].packets, 1);
  EXPECT_EQ(ogg.pages[3].granule, 48000 + head_pre_skip(ogg.packets[0]));
}

// With no samples, one packet of zeros is still written. The final granule equals the pre-skip, so
// the playable length is 0.
TEST_F(OggOpusTest, EmptyInputGivesOneSilentPacket) {
  auto input = write_input("in.wav", wav_bytes({.channels = 1}, ""));
  auto output = tmp_.path() / "out.opus";
  auto result = encode_wav_to_ogg_opus(input, output, 16000);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().duration_secs, 0.0);
  OggFile ogg = read_ogg(output);
  ASSERT_EQ(ogg.pages.size(), 3u);
  EXPECT_EQ(ogg.pages[2].packets, 1);
  EXPECT_TRUE(ogg.pages[2].eos);
  EXPECT_EQ(ogg.pages[2].granule, head_pre_skip(ogg.packets[0]));
}

// Inputs with several faults fix the order in which they are reported: sample format first, then
// channel count, then rate. The output path is shared by the cases, so a file left behind by one
// would show up in the check.
TEST_F(OggOpusTest, RefusedInputsLeaveNoOutput) {
  struct Case {
    WavShape shape;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{.rate = 44100}, "UNSUPPORTED: 44100 Hz"},
      {{.channels = 3}, "UNSUPPORTED: 3 kanaler"},
      {{.channels = 3, .rate = 44100}, "UNSUPPORTED: 3 kanaler"},
      {{.bits = 8}, "UNSUPPORTED: bara 16-bitars WAV kan kodas"},
      {{.bits = 24}, "UNSUPPORTED: bara 16-bitars WAV kan kodas"},
      {{.channels = 3, .rate = 44100, .bits = 24}, "UNSUPPORTED: bara 16-bitars WAV kan kodas"},
      {{.bits = 32, .format_tag = 3}, "UNSUPPORTED: bara 16-bitars WAV kan kodas"},
  };
  auto output = tmp_.path() / "out.opus";
  for (const auto& c : cases) {
    auto input = write_input("in.wav", wav_bytes(c.shape, std::string(960, '\0')));
    auto result = encode_wav_to_ogg_opus(input, output, 24000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(output));
  }
  auto missing = encode_wav_to_ogg_opus(tmp_.path() / "missing.wav", output, 24000);
  ASSERT_FALSE(missing);
  // rfind with position 0 succeeds only when the message starts with the text; what follows the
  // prefix is left open.
  EXPECT_EQ(missing.error().rfind("Kunde inte öppna ljudfilen: ", 0), 0u) << missing.error();
  auto text = encode_wav_to_ogg_opus(write_input("x.wav", "hello, not a wav file"), output, 24000);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().rfind("UNSUPPORTED: ljudfilen är inte en läsbar WAV: ", 0), 0u) << text.error();
  auto input = write_input("in.wav", wav_bytes({}, pcm16(stereo_tones(100))));
  auto no_folder = encode_wav_to_ogg_opus(input, tmp_.path() / "no" / "out.opus", 24000);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().rfind("Kunde inte skapa Opus-filen: ", 0), 0u) << no_folder.error();
  // The header promises more samples than the file holds.
  auto cut = write_input("cut.wav", wav_bytes({.declared_data_bytes = 64000}, pcm16(stereo_tones(1000))));
  auto short_read = encode_wav_to_ogg_opus(cut, output, 24000);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().rfind("Kunde inte läsa ljudfilen: ", 0), 0u) << short_read.error();
}

// Runs the external opusinfo tool on a mono and a stereo file, and is skipped where the tool is
// not installed.
TEST_F(OggOpusTest, OpusinfoAcceptsTheFile) {
  if (std::system("command -v opusinfo > /dev/null 2>&1") != 0) GTEST_SKIP() << "opusinfo is not installed";
  for (std::uint16_t channels : {1, 2}) {
    // 48123 frames at 16 kHz last 3.0077 s, which the tool is expected to print as 03.007s below.
    auto samples = stereo_tones(16000 * 3 + 123);
    if (channels == 1) samples.resize(16000 * 3 + 123);
    auto input = write_input("in.wav", wav_bytes({.channels = channels}, pcm16(samples)));
    auto output = tmp_.path() / "out.opus";
    ASSERT_TRUE(encode_wav_to_ogg_opus(input, output, 32000));
    std::string command = "opusinfo '" + output.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof(buf), pipe)) out.append(buf, n);
    // The pipe has been read to its end by now, so the tool could finish writing, and pclose
    // yields its exit status.
    EXPECT_EQ(pclose(pipe), 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_NE(out.find("Channels: " + std::to_string(channels)), std::string::npos) << out;
    EXPECT_NE(out.find("Encoded with vokt"), std::string::npos) << out;
    EXPECT_NE(out.find("Playback length: 0m:03.007s"), std::string::npos) << out;
    if (channels == 2) {
      EXPECT_NE(out.find("Streams: 2, Coupled: 0"), std::string::npos) << out;
    }
  }
}

// Normalised correlation: 1 for the same shape, near 0 for unrelated signals. Dividing by both
// energies makes the result independent of level. b must be at least as long as a, and an all-zero
// input would give NaN.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// Decodes the file with libopus, cuts out the span given by pre-skip and final granule, and
// compares it with the input channel by channel.
TEST_F(OggOpusTest, DecodesToTheInputsLengthAndSignal) {
  const std::size_t frames = 16000 * 2 + 77;
  auto samples = stereo_tones(frames);
  auto input = write_input("in.wav", wav_bytes({}, pcm16(samples)));
  auto output = tmp_.path() / "out.opus";
  ASSERT_TRUE(encode_wav_to_ogg_opus(input, output, 32000));
  OggFile ogg = read_ogg(output);
  const std::uint16_t pre_skip = head_pre_skip(ogg.packets[0]);
  const std::int64_t end_granule = ogg.pages.back().granule;

  // Decoded at the input rate: the pre-skip and the end position scale by 16000/48000.
  unsigned char mapping[2] = {0, 1};
  int err = 0;
  OpusMSDecoder* dec = opus_multistream_decoder_create(16000, 2, 2, 0, mapping, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<opus_int16> decoded;
  // Room for 120 ms, the longest an Opus packet can last: 320 * 6 = 1920 samples for each of two
  // channels.
  std::vector<opus_int16> pcm(16000 / 50 * 6 * 2);
  for (std::size_t i = 2; i < ogg.packets.size(); ++i) {
    const auto& p = ogg.packets[i];
    int n = opus_multistream_decode(dec, reinterpret_cast<const unsigned char*>(p.data()),
                                    static_cast<opus_int32>(p.size()), pcm.data(), static_cast<int>(pcm.size() / 2), 0);
    ASSERT_GT(n, 0);
    // The decoder returns samples per channel, so n * 2 interleaved values are kept.
    decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n * 2);
  }
  opus_multistream_decoder_destroy(dec);
  const std::size_t skip = pre_skip / 3;
  // The end granule includes the pre-skip, which is removed before scaling: 32077 frames are 96231
  // samples at 48 kHz, and a third of that is 32077 again.
  const std::size_t length = static_cast<std::size_t>(end_granule - pre_skip) / 3;
  EXPECT_EQ(length, frames);
  // The loop below indexes up to skip + length, so a short decode has to stop the test here.
  ASSERT_GE(decoded.size() / 2, skip + length);

  std::vector<float> in_l, in_r, out_l, out_r;
  for (std::size_t i = 0; i < frames; ++i) {
    in_l.push_back(samples[2 * i]);
    in_r.push_back(samples[2 * i + 1]);
    // Skipping the look-ahead lines the decoded samples up with the input; without that shift the
    // correlation would compare different moments.
    out_l.push_back(decoded[2 * (skip + i)]);
    out_r.push_back(decoded[2 * (skip + i) + 1]);
  }
  EXPECT_GT(correlation(in_l, out_l), 0.9);
  EXPECT_GT(correlation(in_r, out_r), 0.9);
  EXPECT_LT(std::abs(correlation(in_l, out_r)), 0.2) << "channels stay apart";
}

TEST_F(OggOpusTest, BitrateIsPerChannel) {
  // White noise uses all the bits it is given.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dist(-12000, 12000);
  const std::size_t frames = 16000 * 4;
  std::vector<std::int16_t> noise(frames * 2);
  for (auto& s : noise) s = static_cast<std::int16_t>(dist(rng));
  auto input = write_input("noise.wav", wav_bytes({}, pcm16(noise)));
  for (std::uint32_t per_channel : {16000u, 64000u}) {
    auto output = tmp_.path() / "out.opus";
    auto result = encode_wav_to_ogg_opus(input, output, per_channel);
    ASSERT_TRUE(result) << result.error();
    OggFile ogg = read_ogg(output);
    std::size_t audio_bytes = 0;
    // Starts at 2 so that the head and tags do not count towards the audio bitrate.
    for (std::size_t i = 2; i < ogg.packets.size(); ++i) audio_bytes += ogg.packets[i].size();
    double bits_per_second = audio_bytes * 8.0 / 4.0;
    // For 16000 per channel the stereo total must lie between 22400 and 38400 bits per second.
    // Were the rate shared by both channels, the total would be near 16000 and fall below the
    // lower bound.
    EXPECT_GT(bits_per_second, 0.7 * per_channel * 2) << per_channel;
    EXPECT_LT(bits_per_second, 1.2 * per_channel * 2) << per_channel;
  }
}

}  // namespace
}  // namespace vokt::media
