// The segments file kept beside a session WAV: what survives a cut-off write, and names.

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "audio/session_segments.h"
#include "test_support.h"

namespace vokt::audio {
namespace {

Segment segment(double start, const std::string& text, const std::string& speaker = "DU") {
  return Segment{std::nullopt, std::nullopt, start, start + 1.5, text, speaker};
}

std::string contents(const std::filesystem::path& file) {
  auto bytes = testing::read_file(file);
  return {bytes.begin(), bytes.end()};
}

TEST(SessionSegments, NamesBesideTheSessionWav) {
  const std::filesystem::path dir = "/tmp/x";
  EXPECT_EQ(session_segments_path(dir, 1700000000123456), "/tmp/x/session_1700000000123456.segments.jsonl");
  EXPECT_EQ(segments_beside(dir / "session_1700000000123456.wav"),
            std::optional<std::filesystem::path>("/tmp/x/session_1700000000123456.segments.jsonl"));
  EXPECT_FALSE(segments_beside(dir / "session_17.wav"));
  EXPECT_FALSE(segments_beside(dir / "whisper_DU_1700000000123456.wav"));
  EXPECT_EQ(parse_segments_file_key("session_1700000000123456.segments.jsonl"),
            std::optional<std::uint64_t>(1700000000123456));
  for (const char* other :
       {"session_1700000000123456.wav", "session_17.segments.jsonl", "session_17000000001234567890.segments.jsonl",
        "session_+700000000123456.segments.jsonl", "Session_1700000000123456.segments.jsonl"}) {
    EXPECT_FALSE(parse_segments_file_key(other)) << other;
  }
}

// Every line is on disk as soon as it is appended, in order, with its text as written (quotes,
// line breaks and non-ASCII letters included).
TEST(SessionSegments, AppendedLinesReadBackInOrder) {
  testing::TempEnv env;
  const auto file = session_segments_path(env.tmp(), 1700000000000000);
  EXPECT_TRUE(read_session_segments(file).empty());  // none yet
  const std::vector<Segment> written = {segment(0.5, "Hej \"alla\"\nvälkomna"), segment(2.0, "Tack, Åsa", "MÖTET")};
  for (const Segment& s : written) ASSERT_TRUE(append_session_segment(file, s));
  EXPECT_EQ(read_session_segments(file), written);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  remove_session_segments(file);
  EXPECT_FALSE(std::filesystem::exists(file));
  remove_session_segments(file);  // already gone: nothing happens
}

// A kill in the middle of a write leaves a torn last line: it is left out, and a segment appended
// after it (the same recording going on after a failed write) starts on a line of its own.
TEST(SessionSegments, ATornLineSpoilsOnlyItself) {
  testing::TempEnv env;
  const auto file = session_segments_path(env.tmp(), 1700000000000000);
  ASSERT_TRUE(append_session_segment(file, segment(0, "ett")));
  const std::string whole = contents(file);
  {
    std::ofstream torn(file, std::ios::binary | std::ios::app);
    torn << whole.substr(0, whole.size() / 2);
  }
  EXPECT_EQ(read_session_segments(file), std::vector<Segment>{segment(0, "ett")});

  ASSERT_TRUE(append_session_segment(file, segment(3, "tre")));
  EXPECT_EQ(read_session_segments(file), (std::vector<Segment>{segment(0, "ett"), segment(3, "tre")}));

  // A damaged line among whole ones is left out alone.
  {
    std::ofstream damaged(file, std::ios::binary | std::ios::app);
    damaged << "{\"start_time\":1}\n";
  }
  ASSERT_TRUE(append_session_segment(file, segment(5, "fem")));
  EXPECT_EQ(read_session_segments(file),
            (std::vector<Segment>{segment(0, "ett"), segment(3, "tre"), segment(5, "fem")}));
}

// A write the disk cannot take is taken back whole, so the file holds only whole lines.
TEST(SessionSegments, AWriteTheDiskRefusesIsTakenBack) {
  testing::TempEnv env;
  const auto file = session_segments_path(env.tmp(), 1700000000000000);
  ASSERT_TRUE(append_session_segment(file, segment(0, "ett")));
  const auto size = std::filesystem::file_size(file);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = size + 20;  // room for part of the next line only
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status refused = append_session_segment(file, segment(2, std::string(200, 'x')));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_FALSE(refused);
  EXPECT_EQ(std::filesystem::file_size(file), size);
  ASSERT_TRUE(append_session_segment(file, segment(4, "fyra")));
  EXPECT_EQ(read_session_segments(file), (std::vector<Segment>{segment(0, "ett"), segment(4, "fyra")}));
}

TEST(SessionSegments, NeverWritesThroughALink) {
  testing::TempEnv env;
  const auto target = env.root() / "elsewhere.txt";
  std::ofstream(target) << "orörd\n";
  const auto file = session_segments_path(env.tmp(), 1700000000000000);
  std::filesystem::create_symlink(target, file);
  EXPECT_FALSE(append_session_segment(file, segment(0, "ett")));
  EXPECT_EQ(contents(target), "orörd\n");
}

}  // namespace
}  // namespace vokt::audio
