// The WAV module: sample conversions, the writer's two ways of creating a file, and the reader
// against what the writer wrote.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/wav.h"

namespace vokt::media {
namespace {

namespace fs = std::filesystem;

// Reads a little-endian value, so A4 3E 00 00 gives 16036. The top byte is cast before its shift
// because 0x80 or more would not fit a signed int. The caller makes sure that four bytes exist at
// the offset.
std::uint32_t u32_at(const std::vector<unsigned char>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// A file that cannot be opened gives an empty vector, which the caller's size check then catches.
std::vector<unsigned char> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WavFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vokt-wav-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer,
    // and dir_ is set only afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // With an error_code a failed clean-up does not throw out of the fixture.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST(WavConversion, SegmentAndFiniteForms) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values are scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and so 16383. That makes
  // -1.0 come out as -32767, and -32768 is reached only by clamping. The two forms differ on
  // infinity: the segment form clamps it, the finite form turns it into 0.
  EXPECT_EQ(to_i16_segment(1.0f), 32767);
  EXPECT_EQ(to_i16_segment(-1.0f), -32767);
  EXPECT_EQ(to_i16_segment(-1.5f), -32768);
  EXPECT_EQ(to_i16_segment(0.00003f), 0);
  EXPECT_EQ(to_i16_segment(0.5f), 16383);
  EXPECT_EQ(to_i16_segment(nan), 0);
  EXPECT_EQ(to_i16_segment(inf), 32767);
  EXPECT_EQ(to_i16_segment(-inf), -32768);
  EXPECT_EQ(to_i16_finite(inf), 0);
  EXPECT_EQ(to_i16_finite(nan), 0);
  EXPECT_EQ(to_i16_finite(1.5f), 32767);

  auto bytes = mono_wav_bytes(std::vector<float>(8000, 0.25f));
  // 8000 samples of 2 bytes plus a 44-byte header. The field at offset 4 leaves out the first 8
  // bytes of the file, giving 16036, and the one at 40 counts the sample data alone.
  ASSERT_EQ(bytes.size(), 16044u);
  EXPECT_EQ(u32_at({bytes.begin(), bytes.end()}, 4), 16036u);
  EXPECT_EQ(u32_at({bytes.begin(), bytes.end()}, 40), 16000u);
}

TEST_F(WavFiles, ExclusiveCreateRefusesAnExistingFileAndReplaceTruncatesIt) {
  const fs::path path = dir_ / "taken.wav";
  // The temporary stream closes at the end of this statement, so all 100 bytes are on disk before
  // the writer is tried.
  std::ofstream(path) << std::string(100, 'x');
  EXPECT_FALSE(WavFileWriter::create(path, 1));
  EXPECT_EQ(fs::file_size(path), 100u);

  auto writer = WavFileWriter::create(path, 1, {.sample_rate = 24000, .create = WavCreate::Replace});
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer.value().finalize(false));
  const auto bytes = file_bytes(path);
  ASSERT_EQ(bytes.size(), kWavHeaderBytes);
  // With no samples only the header remains: 44 - 8 = 36.
  EXPECT_EQ(u32_at(bytes, 4), 36u);
  EXPECT_EQ(u32_at(bytes, 24), 24000u);
  EXPECT_EQ(u32_at(bytes, 40), 0u);
}

TEST_F(WavFiles, ALinkAtThePathIsNeverFollowed) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir_ / "link.wav");
  for (WavCreate mode : {WavCreate::Exclusive, WavCreate::Replace}) {
    EXPECT_FALSE(WavFileWriter::create(dir_ / "link.wav", 2, {.create = mode}));
  }
  // Had Replace followed the link, the target would have lost its four bytes.
  EXPECT_EQ(fs::file_size(target), 4u);
}

TEST_F(WavFiles, ReaderYieldsWhatTheWriterWroteAcrossTheBuffer) {
  const fs::path path = dir_ / "round.wav";
  std::vector<std::int16_t> samples(10000);  // more than one 8 KiB buffer
  // The cast wraps large values, so both signs occur: i = 0 gives -30000, and i = 9999 gives
  // 39993, stored as -25543.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 7 - 30000);
  {
    auto writer = WavFileWriter::create(path, 2);
    ASSERT_TRUE(writer);
    // 4001 is odd, so the block ends in the middle of a stereo frame and the single writes must
    // carry on from there.
    ASSERT_TRUE(writer.value().write_samples(std::span(samples).first(4001)));
    for (std::size_t i = 4001; i < samples.size(); ++i) ASSERT_TRUE(writer.value().write_sample(samples[i]));
    EXPECT_EQ(writer.value().samples_written(), samples.size());
    ASSERT_TRUE(writer.value().finalize());
    EXPECT_EQ(writer.value().write_sample(0).error(), "WAV-filen är redan stängd");
  }
  auto reader = WavReader::open(path);
  ASSERT_TRUE(reader) << reader.error();
  const WavFormat& format = reader.value()->wav_format();
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.sample_rate, kSessionSampleRate);
  EXPECT_EQ(format.bits_per_sample, 16);
  EXPECT_EQ(reader.value()->declared_samples(), samples.size());
  // The ten spare places show that reading stops at the end of the data and reports the true
  // count.
  std::vector<std::int16_t> back(samples.size() + 10);
  auto got = reader.value()->read_i16(back.data(), back.size());
  ASSERT_TRUE(got);
  ASSERT_EQ(got.value(), samples.size());
  back.resize(got.value());
  EXPECT_EQ(back, samples);

  auto check = check_and_repair_session_wav(path);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check.value().is_recording);
  // A properly finalized file must pass the check without being changed.
  EXPECT_FALSE(check.value().repaired);
  EXPECT_EQ(check.value().data_bytes, samples.size() * 2);
}

TEST_F(WavFiles, UnfinalizedFileDeclaresNoDataUntilRepaired) {
  const fs::path path = dir_ / "cut.wav";
  {
    auto writer = WavFileWriter::create(path, 2);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 4002; ++i) ASSERT_TRUE(writer.value().write_sample(1));
  }  // closed without finalize, as after a crash
  EXPECT_EQ(WavReader::open(path).value()->declared_samples(), 0u);

  auto check = check_and_repair_session_wav(path);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check.value().repaired);
  // 4002 samples make 8004 bytes, or 2001 whole stereo frames, so nothing is cut off. The repair
  // takes the length from what is in the file, as the header still declares none.
  EXPECT_EQ(check.value().data_bytes, 8004u);  // whole 4-byte frames only
  EXPECT_EQ(WavReader::open(path).value()->declared_samples(), 4002u);
}

}  // namespace
}  // namespace vokt::media
