/*
 * Drives recovery of session WAV files left behind when recording ended abruptly. Small builders
 * lay out WAV bytes by hand, the fixture writes them to a temporary folder, and run() passes the
 * shared engine state and database to recover_recordings. Tests then compare the report, the
 * library rows, the files still on disk and the printed lines. The engine state remembers that
 * recovery has run, so a test that needs a second pass clears that flag or calls an inner recovery
 * function directly. The derived fixture adds the files of transcribed turns kept beside the
 * audio.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../audio/test_support.h"
#include "audio/audio_commands.h"
#include "audio/session_files.h"
#include "audio/session_segments.h"
#include "database/sqlite_connection.h"
#include "media/wav.h"
#include "recovery/recovery.h"

namespace vokt::recovery {
namespace {

namespace fs = std::filesystem;

// Tests fill this by position, as in {640000, 0, 0, 44100}, so reordering the fields silently
// changes what those tests build.
struct WavLayout {
  std::uint32_t data_bytes = 0;             // audio bytes actually in the file
  // An explicit 0 is written as it stands, which is how an unfinished header is made; only nullopt
  // makes make_wav compute the right size.
  std::optional<std::uint32_t> riff_field;  // default: correct
  std::optional<std::uint32_t> data_field;  // default: correct
  std::uint32_t rate = 16000;
  std::uint16_t block_align = 4;
  std::uint16_t tag = 1;
  bool riff = true;
};

// Writes low byte first, as WAV requires: 640036 (0x0009C424) becomes 24 C4 09 00. The vector must
// already reach at + 4, since nothing is resized here.
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(std::vector<unsigned char>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// Builds the plain 44-byte header followed by the audio. At the default rate one second is 16000
// frames of 4 bytes, or 64000 bytes, which is why the tests write lengths as multiples of 64000.
std::vector<unsigned char> make_wav(const WavLayout& layout) {
  std::vector<unsigned char> b(44 + layout.data_bytes, 0);
  std::memcpy(&b[0], layout.riff ? "RIFF" : "RIFX", 4);
  // The RIFF size leaves out its own id and size field, so it is the 44 header bytes minus 8 plus
  // the audio.
  put32(b, 4, layout.riff_field.value_or(36 + layout.data_bytes));
  std::memcpy(&b[8], "WAVE", 4);
  std::memcpy(&b[12], "fmt ", 4);
  put32(b, 16, 16);
  put16(b, 20, layout.tag);
  put16(b, 22, 2);
  put32(b, 24, layout.rate);
  // Stays at four bytes per frame even when block_align is overridden, so that a test changing
  // block_align alters that header field alone.
  put32(b, 28, layout.rate * 4);
  put16(b, 32, layout.block_align);
  put16(b, 34, 16);
  std::memcpy(&b[36], "data", 4);
  put32(b, 40, layout.data_field.value_or(layout.data_bytes));
  // A varying pattern instead of silence, so that comparing whole files also notices audio bytes
  // that were moved or overwritten.
  for (std::size_t i = 44; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7);
  return b;
}

class Recovery : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs with an empty
  // db_.
  void SetUp() override {
    auto db = DatabaseManager::open(env_.data());
    ASSERT_TRUE(db) << db.error();
    db_ = make_locked_database(std::move(db).value());
  }

  // Opening for output truncates, so writing a name again replaces the earlier file. The stream is
  // closed when the function returns, and the caller finds the complete bytes on disk.
  fs::path write(const std::string& name, const std::vector<unsigned char>& bytes) {
    fs::path p = env_.tmp() / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // The lock is held only for the statement that lists the rows, so a test can take it again
  // straight afterwards.
  std::vector<Recording> rows() {
    auto list = db_->lock()->list_recordings();
    EXPECT_TRUE(list);
    return list ? list.value() : std::vector<Recording>{};
  }
  // Works once per state_: after a completed pass, recovery_done turns further calls into ones
  // that return an empty report. Calls refused because the engine is busy or the database lock is
  // poisoned do not use up that one pass.
  RecoveryReport run(const std::optional<LeftoverMarker>& marker = std::nullopt) {
    return recover_recordings(*state_, *db_, marker);
  }

  // Declared before db_ and therefore destroyed after it, so the fixture lets go of the database
  // before its environment goes away.
  testing::TempEnv env_;
  std::shared_ptr<LockedDatabase> db_;
  std::shared_ptr<audio::AudioEngineState> state_ = audio::AudioEngineState::create();
};

// The digits are microseconds and the result is milliseconds with the remainder dropped:
// 1234567890 gives 1234567. Ten to seventeen digits pass; nine and eighteen are refused, as are
// signs, spaces, other letter case and anything before or after the name.
TEST(SessionFileNames, Forms) {
  using audio::parse_session_file_timestamp;
  EXPECT_EQ(parse_session_file_timestamp("session_1700000000123456.wav"), 1700000000123u);    // 16 digits
  EXPECT_EQ(parse_session_file_timestamp("session_1234567890.wav"), 1234567u);                // 10 digits
  EXPECT_EQ(parse_session_file_timestamp("session_12345678901234567.wav"), 12345678901234u);  // 17 digits
  for (const char* bad : {"session_123456789.wav", "session_123456789012345678.wav", "session_+123456789012.wav",
                          "Session_1234567890.wav", "session_1234567890.WAV", "session_12345 67890.wav",
                          "session_1234567890.wav.tmp", "xsession_1234567890.wav", "session_.wav"}) {
    EXPECT_FALSE(parse_session_file_timestamp(bad)) << bad;
  }
}

TEST_F(Recovery, RepairsZeroSizesAndStrayBytes) {
  // 10 s of audio with the header as a recorder cut off mid-recording leaves it.
  auto zero = write("session_1700000000000000.wav", make_wav({640000, 0, 0}));
  // Both size fields agree with the file here, but 256002 bytes is 64000 whole frames plus 2
  // bytes, so it is the frame size that makes a repair necessary.
  auto stray = write("session_1700000100000000.wav", make_wav({4 * 64000 + 2}));
  auto intact = write("session_1700000200000000.wav", make_wav({5 * 64000}));

  // Called directly before the full run to look at the repaired header while the file is still in
  // the temporary folder.
  auto check = media::check_and_repair_session_wav(zero);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check.value().is_recording);
  EXPECT_TRUE(check.value().repaired);
  EXPECT_DOUBLE_EQ(check.value().duration_sec(), 10.0);
  auto bytes = testing::read_file(zero);
  ASSERT_EQ(bytes.size(), 44u + 640000u);
  // Three bytes are enough for the comparison because both sizes are below 2^24.
  EXPECT_EQ(bytes[4] | (bytes[5] << 8) | (bytes[6] << 16), 640036);  // file size - 8
  EXPECT_EQ(bytes[40] | (bytes[41] << 8) | (bytes[42] << 16), 640000);

  // A correct header must lead to no change at all, so the whole file is compared and not just the
  // repaired flag.
  auto before = testing::read_file(intact);
  auto again = media::check_and_repair_session_wav(intact);
  EXPECT_FALSE(again.value().repaired);
  EXPECT_EQ(testing::read_file(intact), before);

  ::testing::internal::CaptureStdout();
  auto report = run();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(report.recovered, 3u);
  // 10 s from the zero-size file, 4 s from the one with stray bytes and 5 s from the intact one.
  EXPECT_DOUBLE_EQ(report.recovered_seconds, 19.0);
  // The zero-size file was already repaired above.
  for (const auto& line : {"RECOVERY: återställde " + zero.string() + " (10 s, huvud helt)\n",
                           "RECOVERY: återställde " + stray.string() + " (4 s, huvud reparerat)\n",
                           "RECOVERY: återställde " + intact.string() + " (5 s, huvud helt)\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
  }
  auto list = rows();
  ASSERT_EQ(list.size(), 3u);
  for (const auto& r : list) {
    EXPECT_EQ(r.processing_state, std::optional<std::string>("recovered"));
    // file_path must point to an existing file although the temporary folder ends up without
    // session files: the audio has moved to the library with its row.
    EXPECT_TRUE(fs::exists(r.file_path));
    if (r.filename == stray.filename().string()) {
      EXPECT_EQ(fs::file_size(r.file_path), 44u + 4u * 64000u);  // the two stray bytes cut off
      EXPECT_DOUBLE_EQ(r.duration_sec, 4.0);
    }
    if (r.filename == zero.filename().string()) {
      // The creation time comes from the number in the name: 1700000000 seconds after the epoch is
      // this moment in UTC.
      EXPECT_EQ(r.created_at, "2023-11-14T22:13:20+00:00");
    }
  }
  EXPECT_TRUE(testing::files_in(env_.tmp(), "session_").empty());
}

// RIFF/WAVE followed by the given chunks, each with its id, size field and (padded) data.
struct Chunk {
  // riff() copies exactly four bytes from here, so the id must be at least four characters long.
  std::string id;
  // Written without being checked against data. "LIST" declares 3 bytes but carries 4 because of
  // its pad byte, and a data chunk with 0 stands for a recording whose sizes were never filled in.
  std::uint32_t size_field;
  std::vector<unsigned char> data;
};
// Appends each chunk where the previous one ended and adds no padding itself; an odd-sized chunk
// has to bring its pad byte in data, or the next id lands on an odd offset.
std::vector<unsigned char> riff(const std::vector<Chunk>& chunks, std::uint32_t riff_field = 0) {
  std::vector<unsigned char> b(12, 0);
  std::memcpy(&b[0], "RIFF", 4);
  put32(b, 4, riff_field);
  std::memcpy(&b[8], "WAVE", 4);
  for (const auto& c : chunks) {
    std::size_t at = b.size();
    b.resize(at + 8);
    std::memcpy(&b[at], c.id.data(), 4);
    put32(b, at + 4, c.size_field);
    b.insert(b.end(), c.data.begin(), c.data.end());
  }
  return b;
}
// The 16-byte body of a "fmt " chunk for 16-bit stereo PCM. Only the rate varies, so a refusal of
// 44100 can be put down to the rate.
std::vector<unsigned char> fmt_data(std::uint32_t rate) {
  std::vector<unsigned char> f(16, 0);
  put16(f, 0, 1);
  put16(f, 2, 2);
  put32(f, 4, rate);
  put32(f, 8, rate * 4);
  put16(f, 12, 4);
  put16(f, 14, 16);
  return f;
}

TEST_F(Recovery, ChunksAreWalkedWithTheirPadBytes) {
  // An odd-sized chunk with its pad byte before the data chunk, 4 s of audio and 3 stray bytes.
  const std::vector<unsigned char> audio(4 * 64000 + 3, 0x11);
  // The audio holds 256003 bytes, so a repair that keeps whole frames cuts it to 256000.
  auto path = write("session_1700000000000000.wav",
                    riff({{"fmt ", 16, fmt_data(16000)}, {"LIST", 3, {'a', 'b', 'c', 0}}, {"data", 0, audio}}));
  auto check = media::check_and_repair_session_wav(path);
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check.value().is_recording);
  EXPECT_TRUE(check.value().repaired);
  EXPECT_EQ(check.value().data_bytes, 4u * 64000u);
  auto bytes = testing::read_file(path);
  // 12 bytes of RIFF header, 24 for "fmt " (8 + 16) and 12 for "LIST" (8 + 3 + 1 pad) give 48. A
  // walk that ignored the pad byte would look for the data chunk at 47 and miss it.
  const std::size_t p = 12 + 24 + 12;  // offset of the data chunk's id
  ASSERT_EQ(bytes.size(), p + 8 + 4 * 64000);
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24));
  };
  // The file size minus 8: 48 + 8 + 256000 - 8 is the same as p + 256000.
  EXPECT_EQ(le32(4), p + 4 * 64000);
  EXPECT_EQ(le32(p + 4), 4u * 64000u);

  // A later "fmt " chunk decides again; a data chunk before any accepted format is refused.
  const std::vector<std::vector<unsigned char>> refused = {
      riff({{"fmt ", 16, fmt_data(16000)}, {"fmt ", 16, fmt_data(44100)}, {"data", 0, audio}}),
      riff({{"data", 0, audio}, {"fmt ", 16, fmt_data(16000)}}),
      riff({{"fmt ", 14, fmt_data(16000)}, {"data", 0, audio}}),
      riff({{"fmt ", 16, fmt_data(16000)}}),
  };
  // The third file declares a format chunk of only 14 bytes and the fourth has no data chunk. The
  // single digit from i keeps the number in the name at 16 digits.
  for (std::size_t i = 0; i < refused.size(); ++i) {
    auto other = write("session_170000000" + std::to_string(i + 1) + "000000.wav", refused[i]);
    auto result = media::check_and_repair_session_wav(other);
    // A file in another format is a successful check with is_recording false, not an error, and
    // its bytes stay as they were.
    ASSERT_TRUE(result) << i;
    EXPECT_FALSE(result.value().is_recording) << i;
    EXPECT_EQ(testing::read_file(other), refused[i]) << i;
  }
}

// The limit is inclusive: 192000 bytes are exactly 3 s and become a row, while 191996 bytes are
// one 4-byte frame short and the file is removed.
TEST_F(Recovery, ThreeSecondsExactlyIsSavedOneFrameLessIsDeleted) {
  write("session_1700000000000000.wav", make_wav({3 * 64000}));
  auto short_one = write("session_1700000001000000.wav", make_wav({3 * 64000 - 4}));
  auto report = run();
  EXPECT_EQ(report.recovered, 1u);
  EXPECT_EQ(report.discarded_short, 1u);
  EXPECT_DOUBLE_EQ(report.recovered_seconds, 3.0);
  EXPECT_FALSE(fs::exists(short_one));
}

TEST_F(Recovery, FilesNotInTheRecordingFormatStayUntouched) {
  // Each of the first four differs from an acceptable header in one field besides the zero sizes;
  // the last, at 11 bytes, is too short even for the 12-byte RIFF/WAVE start.
  const std::vector<std::vector<unsigned char>> foreign = {
      make_wav({640000, 0, 0, 44100}),        // another rate
      make_wav({640000, 0, 0, 16000, 2}),     // mono frames
      make_wav({640000, 0, 0, 16000, 4, 3}),  // float tag
      make_wav({640000, 0, 0, 16000, 4, 1, false}),
      std::vector<unsigned char>(11, 'R'),
  };
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < foreign.size(); ++i) {
    paths.push_back(write("session_170000000" + std::to_string(i) + "000000.wav", foreign[i]));
  }
  // A directory must be passed over without a message, unlike the files, which are each named on
  // stderr.
  fs::create_directories(env_.tmp() / "session_1700000009000000.wav");  // a folder with the name
  ::testing::internal::CaptureStderr();
  auto report = run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Foreign files are reported in the log only; they count neither as recovered nor as discarded.
  EXPECT_EQ(report, RecoveryReport{});
  for (const auto& path : paths) {
    const std::string line = "RECOVERY: " + path.string() + " har inte inspelningens format, lämnas orörd\n";
    EXPECT_NE(err.find(line), std::string::npos) << line << "in\n" << err;
  }
  EXPECT_EQ(err.find("session_1700000009000000.wav"), std::string::npos);
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(testing::read_file(paths[i]), foreign[i]) << i;
  EXPECT_TRUE(rows().empty());
}

TEST_F(Recovery, MarkerWindowIsTwoSeconds) {
  write("session_1700000000000000.wav", make_wav({4 * 64000}));
  // The name gives 1700000000000 ms and the marker lies 2001 ms later, one past the window, so the
  // row keeps the time from the name.
  auto report = run(LeftoverMarker{1'700'000'002'001, std::nullopt});
  EXPECT_FALSE(report.marker_matched);
  EXPECT_EQ(rows()[0].created_at, "2023-11-14T22:13:20+00:00");

  state_->recovery_done.store(false);  // as in a new process
  write("session_1700000100000000.wav", make_wav({4 * 64000}));
  // Exactly 2000 ms apart still matches. The marker has no stop time, so marker_stopped stays
  // false.
  report = run(LeftoverMarker{1'700'000'102'000, std::nullopt});
  EXPECT_TRUE(report.marker_matched);
  EXPECT_FALSE(report.marker_stopped);

  state_->recovery_done.store(false);  // as in a new process
  write("session_1700000200000000.wav", make_wav({4 * 64000}));
  // The window also reaches the other way: this marker is 2000 ms earlier than the name. Its
  // second value is set, which is what turns marker_stopped on.
  report = run(LeftoverMarker{1'700'000'198'000, 1'700'000'260'000});
  EXPECT_TRUE(report.marker_matched);
  EXPECT_TRUE(report.marker_stopped);
  // Three rows exist by now, so the expected time is searched for instead of relying on the order
  // of the list.
  bool found = false;
  for (const auto& r : rows()) found |= r.created_at == "2023-11-14T22:16:38+00:00";  // the marker's time
  EXPECT_TRUE(found);
}

TEST_F(Recovery, CopyOfAFileAlreadyInTheLibraryIsDeleted) {
  auto first = write("session_1700000000000000.wav", make_wav({4 * 64000}));
  auto saved = db_->lock()->save_recording(
      Recording{std::nullopt, "x", first.string(), 4.0, "2023-11-14T22:13:20+00:00", "local"}, {});
  ASSERT_TRUE(saved) << saved.error();
  // Same name as the file of the row just saved. Recovery must recognise it by that row and remove
  // it without adding a second one, and the report counts nothing.
  auto copy = write("session_1700000000000000.wav", make_wav({4 * 64000}));
  auto report = run();
  EXPECT_EQ(report, RecoveryReport{});
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(rows().size(), 1u);
}

// Two separate conditions make the engine busy: the recording flag, and a file held open by the
// session while the flag is already false. Under either one recovery must leave both files and
// rows alone.
TEST_F(Recovery, BusySessionSkipsAndALaterCallRuns) {
  auto leftover = write("session_1700000000000000.wav", make_wav({4 * 64000}));
  auto wav = write("session_1600000000000000.wav", make_wav({4 * 64000}));
  auto processing = db_->lock()->save_recording(Recording{std::nullopt,
                                                          "x",
                                                          wav.string(),
                                                          4.0,
                                                          "2023-11-14T22:13:20+00:00",
                                                          "local",
                                                          {},
                                                          {},
                                                          {},
                                                          {},
                                                          {},
                                                          {},
                                                          false,
                                                          false,
                                                          std::string("processing")},
                                                {});
  ASSERT_TRUE(processing);
  state_->is_recording->set(true);
  EXPECT_EQ(run(), RecoveryReport{});
  EXPECT_TRUE(fs::exists(leftover));
  // A row still being processed belongs to live work while the engine is busy, so marking it
  // interrupted now would be wrong.
  EXPECT_EQ(db_->lock()->get_recording(*processing.value().id).value().processing_state,
            std::optional<std::string>("processing"));
  state_->is_recording->set(false);
  state_->session->lock()->open_file();  // the recorder writes a file
  EXPECT_TRUE(audio::session_busy(*state_));
  EXPECT_EQ(run(), RecoveryReport{});
  state_->session->lock()->drop_file();

  auto report = run();
  // The two skipped calls did not set recovery_done, so this one does the whole job: the row
  // changes state and the leftover becomes a row.
  EXPECT_EQ(report.interrupted, 1u);
  EXPECT_EQ(report.recovered, 1u);
  EXPECT_EQ(db_->lock()->get_recording(*processing.value().id).value().processing_state,
            std::optional<std::string>("interrupted"));
  // Once per process.
  write("session_1700000300000000.wav", make_wav({4 * 64000}));
  EXPECT_EQ(run(), RecoveryReport{});
}

TEST_F(Recovery, StoppedAtALockedDatabaseIsTriedAgain) {
  auto leftover = write("session_1700000000000000.wav", make_wav({4 * 64000}));
  // A second handle on the same data folder, so that poisoning its lock leaves db_ usable for the
  // retry below.
  LockedDatabase broken(std::move(DatabaseManager::open(env_.data())).value());
  try {
    auto guard = broken.lock();
    // Leaving the scope through an exception while the guard is held is what poisons the lock.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(broken.is_poisoned());
  EXPECT_EQ(recover_recordings(*state_, broken, std::nullopt), RecoveryReport{});
  EXPECT_TRUE(fs::exists(leftover));
  // The same state_ is used without a reset, which shows that the failed attempt did not mark
  // recovery as done.
  EXPECT_EQ(run().recovered, 1u);
}

TEST_F(Recovery, ReportJson) {
  // Filled by position; distinct values for the numbers would reveal two of them being swapped in
  // the output.
  RecoveryReport r{2, 13.5, 1, 3, true, false};
  EXPECT_EQ(to_json(r),
            "{\"recovered\":2,\"recovered_seconds\":13.5,\"interrupted\":1,\"discarded_short\":3,"
            "\"marker_matched\":true,\"marker_stopped\":false}");
  // Seconds keep a decimal even at zero, while the counts are whole numbers.
  EXPECT_EQ(to_json(RecoveryReport{}),
            "{\"recovered\":0,\"recovered_seconds\":0.0,\"interrupted\":0,\"discarded_short\":0,"
            "\"marker_matched\":false,\"marker_stopped\":false}");
}

}  // namespace
}  // namespace vokt::recovery

namespace vokt::recovery {
namespace {

// Sets access and modification time together. AT_SYMLINK_NOFOLLOW changes a link's own times;
// without it, ageing the link in the test below would change its target instead.
void set_mtime_seconds_ago(const fs::path& path, long seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Produces the number used in segment file names, in microseconds. With a clock at 1700000000 s,
// 86400 gives 1699913600000000, one day earlier.
std::string micros_ago(long seconds) {
  const auto now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(now.count() - seconds * 1000000L);
}

TEST_F(Recovery, SegmentFilesOfEarlierRunsAreRemovedThoseOfThisRunStay) {
  const std::vector<unsigned char> segment = make_wav({3200});
  // Written by an earlier run: name and file both older than this process.
  std::vector<fs::path> old_ones;
  for (const std::string label : {"DU", "MÖTET"}) {
    old_ones.push_back(write("whisper_" + label + "_" + micros_ago(86400) + ".wav", segment));
    set_mtime_seconds_ago(old_ones.back(), 86400);
  }
  // This run's: dispatched now. Also names that are not segment files, an old name on a file
  // written now, and a link with an old name (never followed, never removed).
  std::vector<fs::path> kept = {
      write("whisper_DU_" + micros_ago(0) + ".wav", segment),
      write("whisper_DU_" + micros_ago(86400) + ".wav.part", segment),
      write("whisper_ANNAN_" + micros_ago(86400) + ".wav", segment),
      write("whisper_DU_12x4.wav", segment),
      write("whisper_MÖTET_" + micros_ago(7200) + ".wav", segment),
  };
  // Skips the first and last entries, which must keep a fresh file time. The three in between are
  // aged, so only their names can save them: a further suffix, an unknown label and a number with
  // a letter in it.
  for (std::size_t i = 1; i + 1 < kept.size(); ++i) set_mtime_seconds_ago(kept[i], 86400);
  const fs::path target = write("keep-me.bin", segment);
  set_mtime_seconds_ago(target, 86400);
  const fs::path link = env_.tmp() / ("whisper_DU_" + micros_ago(86400) + ".wav");
  fs::create_symlink(target, link);
  set_mtime_seconds_ago(link, 86400);

  ::testing::internal::CaptureStdout();
  run();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // symlink_status looks at the path itself, so a link left there would count as still existing.
  for (const fs::path& p : old_ones) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_NE(out.find("RECOVERY: tog bort 2 segmentfiler från tidigare körningar"), std::string::npos) << out;
  // Segment files are only cleaned up; they must not turn into recordings.
  EXPECT_TRUE(rows().empty());
}

// ---- the segments kept beside a recording's audio ---------------------------------------------

class RecoverySegments : public Recovery {
 protected:
  // Each turn lasts two seconds and carries no ids, since neither it nor its recording has a row
  // yet.
  static Segment turn(double start, const std::string& text, const std::string& speaker) {
    return Segment{std::nullopt, std::nullopt, start, start + 2.0, text, speaker};
  }
  // The file as a recording leaves it: whole lines, and the last one torn by the kill.
  fs::path keep(std::uint64_t key, const std::vector<Segment>& turns, bool torn_last = false) {
    // key is the number in the audio file's name, so 1700000000000000 belongs to
    // session_1700000000000000.wav; that number is all that ties the two files together.
    const fs::path file = audio::session_segments_path(env_.tmp(), key);
    for (const Segment& t : turns) EXPECT_TRUE(audio::append_session_segment(file, t));
    // Appended without a closing brace or newline after the whole lines. With no turns given, this
    // fragment is the entire file.
    if (torn_last) std::ofstream(file, std::ios::binary | std::ios::app) << "{\"id\":null,\"recording_id\":nu";
    return file;
  }
  std::vector<Segment> segments_of(std::int64_t id) {
    auto list = db_->lock()->get_segments(id);
    EXPECT_TRUE(list);
    return list ? list.value() : std::vector<Segment>{};
  }
  static std::vector<std::string> texts(const std::vector<Segment>& segments) {
    std::vector<std::string> out;
    for (const Segment& s : segments) out.push_back(s.text);
    return out;
  }
};

// A kill during a local recording: its audio and the turns already shown come back as one row;
// a second recovery finds nothing more to do.
TEST_F(RecoverySegments, ALeftoverRecordingGetsItsTurns) {
  write("session_1700000000000000.wav", make_wav({10 * 64000, 0, 0}));
  const fs::path file =
      keep(1700000000000000, {turn(0.5, "Välkomna", "DU"), turn(3.0, "Tack", "MÖTET")}, /*torn_last=*/true);
  auto report = run();
  EXPECT_EQ(report.recovered, 1u);
  auto list = rows();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].processing_state, std::optional<std::string>("recovered"));
  EXPECT_TRUE(list[0].has_segments);
  auto got = segments_of(*list[0].id);
  // The torn third line is dropped without losing the two whole ones before it.
  ASSERT_EQ(texts(got), (std::vector<std::string>{"Välkomna", "Tack"}));
  EXPECT_EQ(got[1].speaker, "MÖTET");
  EXPECT_DOUBLE_EQ(got[1].start_time, 3.0);
  EXPECT_FALSE(fs::exists(file));

  // The recovery runs again (another start): nothing is added twice.
  RecoveryReport again;
  // Called directly because run() would stop at recovery_done and prove nothing about repeating
  // the work. The lock is held until the call returns.
  recover_leftover_session_files(*db_->lock(), env_.tmp(), std::nullopt, again);
  EXPECT_EQ(again, RecoveryReport{});
  EXPECT_EQ(segments_of(*list[0].id).size(), 2u);
}

// A leftover shorter than three seconds is deleted unless text was transcribed in it.
TEST_F(RecoverySegments, AShortLeftoverWithTextIsKeptOneWithoutIsDeleted) {
  write("session_1700000000000000.wav", make_wav({2 * 64000}));
  // One turn with text is enough to save 2 s of audio that would otherwise fall under the
  // three-second limit.
  keep(1700000000000000, {turn(0.2, "Ja", "DU")});
  write("session_1700000100000000.wav", make_wav({2 * 64000}));
  // A segment file that exists but yields no readable turn must count as having no text.
  const fs::path spoilt = keep(1700000100000000, {}, /*torn_last=*/true);  // only a torn line
  auto report = run();
  EXPECT_EQ(report.recovered, 1u);
  EXPECT_EQ(report.discarded_short, 1u);
  auto list = rows();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].filename, "session_1700000000000000.wav");
  EXPECT_EQ(texts(segments_of(*list[0].id)), std::vector<std::string>{"Ja"});
  EXPECT_TRUE(testing::files_in(env_.tmp(), "session_").empty()) << "the torn file goes with its audio";
  EXPECT_FALSE(fs::exists(spoilt));
}

// The process ended while the row was still "processing" (a kill, or the window closed during the
// last transcriptions) or its final save failed: the row gets the turns it lacks, in order,
// and keeps the ones it has. A complete row and a deleted one are never written to.
TEST_F(RecoverySegments, AnUnfinishedRowGetsTheTurnsItLacks) {
  const std::vector<Segment> all = {turn(0, "ett", "DU"), turn(2, "två", "MÖTET"), turn(4, "tre", "DU")};
  // held is how many of the three turns the row already has; the file beside it always offers all
  // three, so the difference is what recovery could add.
  const auto save_row = [&](const std::string& name, std::optional<std::string> state, std::size_t held) {
    auto wav = write(name, make_wav({4 * 64000}));
    Recording r{std::nullopt, name, wav.string(), 4.0, "2023-11-14T22:13:20+00:00", "local"};
    r.processing_state = std::move(state);
    auto saved = db_->lock()->save_recording(r, std::vector<Segment>(all.begin(), all.begin() + held));
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved.value().id : -1;
  };
  const std::int64_t processing = save_row("session_1700000000000000.wav", "processing", 1);
  // No processing state means the row is complete. It holds one turn on purpose, so any wrongly
  // added turn would show.
  const std::int64_t complete = save_row("session_1700000100000000.wav", std::nullopt, 1);
  const fs::path for_processing = keep(1700000000000000, all);
  const fs::path for_complete = keep(1700000100000000, all);
  const fs::path for_deleted = keep(1700000200000000, all);  // its row was deleted

  auto report = run();
  EXPECT_EQ(report.interrupted, 1u);
  // The audio already had its row, so filling in turns counts as interrupted and not as recovered.
  EXPECT_EQ(report.recovered, 0u);
  EXPECT_EQ(texts(segments_of(processing)), (std::vector<std::string>{"ett", "två", "tre"}));
  EXPECT_EQ(db_->lock()->get_recording(processing).value().processing_state, std::optional<std::string>("interrupted"));
  EXPECT_EQ(texts(segments_of(complete)), std::vector<std::string>{"ett"});
  for (const fs::path& file : {for_processing, for_complete, for_deleted}) EXPECT_FALSE(fs::exists(file)) << file;
  // The turns of the deleted recording are thrown away with their file and must not bring a row
  // back.
  EXPECT_EQ(rows().size(), 2u);
}

// A library that cannot be written keeps the file for a later recovery.
TEST_F(RecoverySegments, AFileIsKeptWhenTheLibraryCannotTakeItsTurns) {
  auto wav = write("session_1700000000000000.wav", make_wav({4 * 64000}));
  Recording r{std::nullopt, "x", wav.string(), 4.0, "2023-11-14T22:13:20+00:00", "local"};
  // Already interrupted from an earlier start: such a row must still be able to receive its turns.
  r.processing_state = "interrupted";
  auto saved = db_->lock()->save_recording(r, {});
  ASSERT_TRUE(saved) << saved.error();
  const fs::path file = keep(1700000000000000, {turn(0, "ett", "DU")});
  {
    // The trigger is stored in the database file, so it also refuses inserts made through db_,
    // although another connection created it.
    auto conn = db::Connection::open(db_->lock()->db_path());
    ASSERT_TRUE(conn.value()
                    .execute("CREATE TRIGGER refuse BEFORE INSERT ON segments BEGIN SELECT RAISE(ABORT, 'nej'); END")
                    .ok());
  }
  // True goes with turns that could not be stored, and the file must survive because it is the
  // only copy of them.
  EXPECT_TRUE(recover_kept_segments(*db_->lock(), env_.tmp()));
  EXPECT_TRUE(fs::exists(file));
  {
    auto conn = db::Connection::open(db_->lock()->db_path());
    ASSERT_TRUE(conn.value().execute("DROP TRIGGER refuse").ok());
  }
  // With the trigger gone the same file is taken in, then removed, and the result turns false.
  EXPECT_FALSE(recover_kept_segments(*db_->lock(), env_.tmp()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(texts(segments_of(*saved.value().id)), std::vector<std::string>{"ett"});
}

}  // namespace
}  // namespace vokt::recovery
