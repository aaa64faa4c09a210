// Extraction of the meeting channel into "diarize_temp" and its deletion.

#include <gtest/gtest.h>

#include "cloud_upload/cloud_upload.h"
#include "test_support.h"

namespace vokt::cloud_upload {
namespace {

using namespace testing;

// Each test starts from a new, empty data folder with a recordings folder in it but no
// diarize_temp. PathRule relies on that absence to show that a refused call made no folder.
class MeetingChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.path() / "com.vokt.desktop";
    fs::create_directories(data_ / "recordings");
  }
  // An existing file of the same name is replaced, which lets a loop reuse one name for
  // differently shaped inputs.
  fs::path write_wav(const std::string& name, const WavShape& shape, const std::string& samples) {
    fs::path p = data_ / "recordings" / name;
    write_file(p, wav_bytes(shape, samples));
    return p;
  }
  // The error_code form turns a missing folder into an empty list instead of an exception, so "no
  // folder" and "no WAV in it" look the same to callers. The order of the entries is unspecified,
  // so compare whole lists only when at most one file is expected.
  std::vector<fs::path> wavs_in_temp() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_ / "diarize_temp", ec)) {
      if (e.path().extension() == ".wav") out.push_back(e.path());
    }
    return out;
  }
  // The functions under test take the outcome of the folder lookup, not a plain path. This is the
  // successful outcome; tests of a failed lookup pass an Error in its place.
  Result<fs::path> data() const { return data_; }

  TempDir tmp_;
  fs::path data_;
};

TEST_F(MeetingChannelTest, WritesTheRightChannelAsMono) {
  const std::size_t frames = 12345;
  auto stereo = stereo_tones(frames);
  auto input = write_wav("session_1.wav", {}, pcm16(stereo));
  // A file of another kind in the folder survives the clearing.
  fs::create_directories(data_ / "diarize_temp");
  write_file(data_ / "diarize_temp" / "keep.txt", "x");

  auto first = extract_meeting_channel(data(), input.string());
  ASSERT_TRUE(first) << first.error();
  auto second = extract_meeting_channel(data(), input.string());
  ASSERT_TRUE(second) << second.error();
  // The same input extracted twice must still get a new name, or a reader of the first result
  // could silently get the second.
  EXPECT_NE(first.value(), second.value());
  EXPECT_FALSE(fs::exists(first.value())) << "each extraction clears the folder first";
  // Comparing with a one-element list checks two things at once: the second file exists and no
  // other WAV does. Path comparison goes by spelling, so data_ must already be spelled without
  // links to match the canonical result.
  ASSERT_EQ(wavs_in_temp(), std::vector<fs::path>{fs::path(second.value())});
  EXPECT_TRUE(fs::exists(data_ / "diarize_temp" / "keep.txt"));

  fs::path out(second.value());
  EXPECT_EQ(out.parent_path(), fs::canonical(data_) / "diarize_temp");
  // rfind with position 0 can match only at the start of the string, so a result of 0 means
  // "begins with" and anything else is npos.
  EXPECT_EQ(out.filename().string().rfind("meeting_", 0), 0u);
  EXPECT_NE(second.value().rfind("\\\\?\\", 0), 0u);

  std::vector<std::int16_t> right;
  // Frame i holds left at 2 * i and right at 2 * i + 1, so the last frame, 12344, gives index
  // 24689 of 24690 samples.
  for (std::size_t i = 0; i < frames; ++i) right.push_back(stereo[2 * i + 1]);
  // Comparing whole files pins the header as well as the samples: 44 header bytes plus 12345 * 2
  // sample bytes, 24734 in all.
  EXPECT_EQ(read_file(out), wav_bytes({.channels = 1}, pcm16(right)));
}

// 4800 frames at 48 kHz are a tenth of a second. Resampling would change both the rate in the
// header and the number of samples, and the byte comparison would catch either.
TEST_F(MeetingChannelTest, OtherRatesKeepTheirRate) {
  auto stereo = stereo_tones(4800, 48000);
  auto input = write_wav("s.wav", {.rate = 48000}, pcm16(stereo));
  auto out = extract_meeting_channel(data(), input.string());
  ASSERT_TRUE(out) << out.error();
  std::vector<std::int16_t> right;
  for (std::size_t i = 0; i < 4800; ++i) right.push_back(stereo[2 * i + 1]);
  EXPECT_EQ(read_file(out.value()), wav_bytes({.channels = 1, .rate = 48000}, pcm16(right)));
}

// The first two cases are refused for the format in their header. The third has an acceptable
// header and fails only while samples are read, which is where a half-written output could be left
// behind.
TEST_F(MeetingChannelTest, RefusedInputsLeaveNoFile) {
  struct Case {
    WavShape shape;
    std::string data;
    std::string error;  // compared as a prefix
  };
  // The last case declares 40000 bytes, or 10000 stereo frames, but holds 400 bytes, or 100
  // frames. Its expected text stops at the colon because the reader's own message follows.
  const std::vector<Case> cases = {
      {{.channels = 1},
       std::string(100, '\0'),
       "Oväntat WAV-format (förväntade stereo 16-bit int): channels=1, bits=16, format=Int"},
      {{.bits = 32, .format_tag = 3},
       std::string(800, '\0'),
       "Oväntat WAV-format (förväntade stereo 16-bit int): channels=2, bits=32, format=Float"},
      {{.declared_data_bytes = 40000}, std::string(400, '\0'), "Fel vid läsning av sampel: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto input = write_wav("bad.wav", c.shape, c.data);
    auto out = extract_meeting_channel(data(), input.string());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind(c.error, 0), 0u) << out.error();
    // This holds whether the refusal came before or after the folder was made, since a missing
    // folder also gives an empty list.
    EXPECT_TRUE(wavs_in_temp().empty());
  }
  // Text without a RIFF header fails on opening, so it gets another message than a readable WAV of
  // the wrong format.
  write_file(data_ / "recordings" / "text.wav", "plain text");
  auto out = extract_meeting_channel(data(), (data_ / "recordings" / "text.wav").string());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("Kunde inte öppna sessions-WAV: ", 0), 0u) << out.error();
}

TEST_F(MeetingChannelTest, PathRule) {
  write_file(tmp_.path() / "outside.wav", wav_bytes({}, pcm16(stereo_tones(100))));
  auto out = extract_meeting_channel(data(), (tmp_.path() / "outside.wav").string());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Åtkomst nekad: sökvägen ligger utanför appens datakatalog.");
  // The refusal has to come before the temporary folder is created or cleared.
  EXPECT_FALSE(fs::exists(data_ / "diarize_temp"));

  // The place would be allowed here; it is the missing file that fails, and it does so with a
  // different text from the one for a forbidden place.
  out = extract_meeting_channel(data(), (data_ / "missing.wav").string());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().rfind("Ogiltig sökväg: ", 0), 0u) << out.error();

  auto input = write_wav("s.wav", {}, pcm16(stereo_tones(100)));
  // The text of the lookup's error is appended to the fixed prefix, so the cause reaches the user.
  out = extract_meeting_channel(Error{"ingen datakatalog"}, input.string());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Kunde inte bestämma datakatalog: ingen datakatalog");
}

TEST_F(MeetingChannelTest, DeleteOnlyInsideTheFolder) {
  auto input = write_wav("s.wav", {}, pcm16(stereo_tones(100)));
  auto out = extract_meeting_channel(data(), input.string());
  ASSERT_TRUE(out) << out.error();

  // The recording lies in the data folder and is good enough as input for extraction, but deletion
  // has the narrower limit of diarize_temp.
  auto refused = delete_diarize_temp(data(), input.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Åtkomst nekad: sökvägen ligger utanför diarize_temp.");
  EXPECT_TRUE(fs::exists(input));

  // A path that climbs out again is judged by where it ends up.
  auto climbing = delete_diarize_temp(data(), (data_ / "diarize_temp" / ".." / "recordings" / "s.wav").string());
  // The text of this path begins with the temporary folder, so a plain prefix comparison would
  // accept it and delete the recording.
  ASSERT_FALSE(climbing);
  EXPECT_TRUE(fs::exists(input));

  EXPECT_TRUE(delete_diarize_temp(data(), out.value()));
  EXPECT_FALSE(fs::exists(out.value()));
  EXPECT_TRUE(delete_diarize_temp(data(), out.value())) << "a file that is gone is no error";

  ::testing::internal::CaptureStderr();
  // The folder itself passes the place check, and the failed removal is only logged: the call
  // still reports success. Stderr is captured because the warning is the one visible trace of the
  // failure.
  auto folder = delete_diarize_temp(data(), (data_ / "diarize_temp").string());
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(data_ / "diarize_temp"));
  EXPECT_EQ(
      logged.rfind("Warning: kunde inte radera diarize-temp " + (fs::canonical(data_) / "diarize_temp").string() + ": ",
                   0),
      0u)
      << logged;

  auto no_dir = delete_diarize_temp(Error{"x"}, out.value());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "Kunde inte bestämma datakatalog: x");
}

// The entry is judged by where the link lies and not by where it points. The targets cover a file
// outside the data folder, a recording, a file in the same folder and nothing at all.
TEST_F(MeetingChannelTest, DeleteRemovesALinkInTheFolderNeverItsTarget) {
  auto input = write_wav("s.wav", {}, pcm16(stereo_tones(100)));
  auto out = extract_meeting_channel(data(), input.string());
  ASSERT_TRUE(out) << out.error();
  const fs::path temp = data_ / "diarize_temp";
  write_file(tmp_.path() / "outside.txt", "keep");
  struct Case {
    const char* link;
    fs::path target;
  };
  const Case cases[] = {
      {"to-outside.wav", tmp_.path() / "outside.txt"},
      {"to-recording.wav", input},
      {"to-extraction.wav", fs::path(out.value())},
      {"dangling.wav", tmp_.path() / "nowhere.wav"},
  };
  for (const Case& c : cases) {
    fs::create_symlink(c.target, temp / c.link);
    EXPECT_TRUE(delete_diarize_temp(data(), (temp / c.link).string())) << c.link;
    // symlink_status looks at the link itself. A plain exists follows links and would report the
    // dangling one as gone even if it were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / c.link))) << c.link;
  }
  EXPECT_EQ(read_file(tmp_.path() / "outside.txt"), "keep");
  EXPECT_TRUE(fs::exists(input));
  EXPECT_TRUE(fs::exists(out.value()));

  // A link to a folder outside leads nowhere: what lies behind it is outside.
  fs::create_directory_symlink(tmp_.path(), temp / "out-dir");
  // Only the last part of a path is left unresolved. The folders before it are followed, so this
  // path ends up directly in tmp_, outside the temporary folder.
  auto refused = delete_diarize_temp(data(), (temp / "out-dir" / "outside.txt").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Åtkomst nekad: sökvägen ligger utanför diarize_temp.");
  EXPECT_EQ(read_file(tmp_.path() / "outside.txt"), "keep");
}

}  // namespace
}  // namespace vokt::cloud_upload
