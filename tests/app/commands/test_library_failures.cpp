// Every library command on a library that the computer broke under the running window (deleted,
// overwritten, on a full or read-only disk) answers in Swedish what happened; SQLite's English
// message goes to the log only.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/database_manager.h"
#include "database/library_failure.h"
#include "database/locked_database.h"
#include "fake_app.h"
#include "temp_dir.h"

namespace vokt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using db::FailureCause;
using testing::call_command;
using testing::FakeApp;
using testing::TempDir;

// Builds a real library, breaks the file or the disk under it, runs the whole set of commands and
// compares the answers with the text for the expected cause. Library makes the database and lists
// the commands; run_commands collects the answers as JSON, and expect_answers checks them by a
// rule that the test picks. For a full or read-only disk this happens in a child process, which
// sends the JSON back through a pipe. The library must be built before it is broken. The last test
// checks the mapping from SQLite codes to causes directly.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `writes` decides the expectation on a disk that takes no more writes: true means an error text,
// false an ordinary value.
struct LibraryCommand {
  std::string name;
  std::string args;
  bool writes;
};

// A library with one recording and its segments, a session file waiting to be saved, and every
// library command that reaches SQLite with arguments for that recording.
class Library {
 public:
  // TMPDIR has to point at tmp_ before the first save, since the command accepts session files
  // from the temporary folder. It stays set afterwards; the fixture's TearDown restores it.
  // Failures are thrown because a constructor cannot use gtest's fatal assertions, and in the
  // child process an exception becomes text for the parent.
  explicit Library(const fs::path& root) : data_(root / "data"), tmp_(root / "tmp") {
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    app_.data_dir = data_;
    auto manager = DatabaseManager::open(data_);
    if (!manager) throw std::runtime_error(manager.error());
    app_.states().manage(make_locked_database(std::move(manager).value()));
    const json saved = json::parse(call_command(app_, "save_recording_to_db", save_args("session_1.wav")).text);
    id_ = saved.at("id").get<std::int64_t>();
    write_file(tmp_ / "session_2.wav", "RIFF....WAVEdata");
  }

  fs::path db_path() const { return data_ / "whisper.db"; }
  fs::path data() const { return data_; }

  // The order matters: the changes need the recording to exist, so the deletion comes last.
  // Calling this has a side effect, since save_args writes session_2.wav anew for the save, also
  // when expect_answers asks just for the names and flags.
  std::vector<LibraryCommand> commands() const {
    // `rest` is empty or starts with a comma: for id 1, `,"transcript":"hej"` gives
    // {"id":1,"transcript":"hej"} and an empty one gives {"id":1}.
    const auto with_id = [this](std::string_view rest) { return fmt::format(R"({{"id":{}{}}})", id_, rest); };
    return {
        {"get_recordings", "{}", false},
        {"get_recording_segments", fmt::format(R"({{"recordingId":{}}})", id_), false},
        {"save_recording_to_db", save_args("session_2.wav"), true},
        {"update_recording_segments",
         fmt::format(R"({{"recordingId":{},"segments":[{{"start_time":0,"end_time":1,"text":"ny","speaker":"DU"}}]}})",
                     id_),
         true},
        {"update_recording_status", with_id(R"(,"status":"synced")"), true},
        {"save_analysis_to_db", with_id(R"(,"analysis":"{}","template":"standard")"), true},
        {"save_cloud_transcript_to_db", with_id(R"(,"transcript":"hej")"), true},
        {"save_cloud_segments_to_db", with_id(R"(,"cloudSegments":"[]")"), true},
        {"save_speaker_map_to_db", with_id(R"(,"speakerMap":"{}")"), true},
        {"delete_recording_db", with_id(""), true},
    };
  }

  // Each command's answer: {"kind": "value" | "error", "text": ...}.
  json run_commands() {
    json answers = json::object();
    for (const LibraryCommand& command : commands()) {
      const CommandReply reply = call_command(app_, command.name, command.args);
      answers[command.name] = {{"kind", reply.kind == CommandReply::Kind::Error ? "error" : "value"},
                               {"text", reply.text}};
    }
    return answers;
  }

 private:
  std::string save_args(std::string_view file) const {
    write_file(tmp_ / file, "RIFF....WAVEdata");
    return fmt::format(
        R"({{"recording":{{"filename":"x","file_path":{},"duration_sec":12.5,"created_at":"2026-12-16T08:00:00Z",)"
        R"("sync_status":"local"}},"segments":[{{"start_time":0,"end_time":1,"text":"hej","speaker":"DU"}}]}})",
        json((tmp_ / file).string()).dump());
  }

  fs::path data_;
  fs::path tmp_;
  FakeApp app_;
  std::int64_t id_ = -1;
};

// Unchecked is for an answer whose words come from moving the session file rather than from
// SQLite, so there is no library text to compare it with.
enum class Expect { Text, Value, Unchecked };

// Each command's answer in `answers` is exactly `text` or a value, as `expect` says.
void expect_answers(const json& answers, const Library& library, const std::string& text,
                    const std::function<Expect(const LibraryCommand&)>& expect) {
  // `library` supplies the names and the write flags and is not run here, so it may be another
  // instance than the one that gave the answers.
  for (const LibraryCommand& command : library.commands()) {
    SCOPED_TRACE(command.name);
    ASSERT_TRUE(answers.contains(command.name));
    const json& answer = answers[command.name];
    switch (expect(command)) {
      case Expect::Text:
        EXPECT_EQ(answer["kind"], "error");
        EXPECT_EQ(answer["text"], text);
        break;
      case Expect::Value: EXPECT_EQ(answer["kind"], "value") << answer["text"]; break;
      case Expect::Unchecked: break;
    }
  }
}

Expect every_command(const LibraryCommand&) { return Expect::Text; }

// On a disk that takes no more writes the readers still work.
Expect writers_only(const LibraryCommand& command) { return command.writes ? Expect::Text : Expect::Value; }

class LibraryFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  TempDir dir;

 private:
  // Empty means that TMPDIR was not set, which is restored by unsetting it rather than by an empty
  // value.
  std::optional<std::string> old_tmpdir_;
};

TEST_F(LibraryFailures, ALibraryDeletedUnderTheWindowIsMissingForEveryCommand) {
  Library library(dir.path());
  fs::remove(library.db_path());
  ::testing::internal::CaptureStderr();
  // stderr is captured around the run alone, so the log checked below holds what was written while
  // these commands ran.
  const json answers = library.run_commands();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string text = db::failure_cause_text(FailureCause::Missing, library.db_path());
  EXPECT_THAT(text, ::testing::StartsWith("Biblioteket saknas: " + library.db_path().string()));
  expect_answers(answers, library, text, every_command);
  // SQLite's own words are kept for the log.
  EXPECT_THAT(log, ::testing::HasSubstr("no such table: recordings"));
  // The segment commands fail on their own table, so the cause must be recognised for both names.
  EXPECT_THAT(log, ::testing::HasSubstr("no such table: segments"));
}

TEST_F(LibraryFailures, ALibraryOverwrittenUnderTheWindowIsDamagedForEveryCommand) {
  std::mt19937 random(7);
  std::string noise(8192, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  // The three cases break different parts: the whole content, the 16-byte string that opens a
  // SQLite database, and the tail. Cut to 700 bytes, the file keeps its 100-byte header but loses
  // what lies further on. The log check below therefore accepts either of two SQLite messages.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> damages = {
      {"random bytes", [&](const fs::path& file) { write_file(file, noise); }},
      {"header broken",
       [](const fs::path& file) {
         std::string bytes = read_file(file);
         bytes.replace(0, 16, "SQLite format 4");
         write_file(file, bytes);
       }},
      {"truncated", [](const fs::path& file) { fs::resize_file(file, 700); }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    const fs::path root = dir.path() / name;
    Library library(root);
    damage(library.db_path());
    const std::string before = read_file(library.db_path());
    ::testing::internal::CaptureStderr();
    const json answers = library.run_commands();
    const std::string log = ::testing::internal::GetCapturedStderr();
    expect_answers(answers, library, db::failure_cause_text(FailureCause::Damaged, library.db_path()), every_command);
    EXPECT_THAT(log, ::testing::AnyOf(::testing::HasSubstr("file is not a database"),
                                      ::testing::HasSubstr("database disk image is malformed")));
    EXPECT_EQ(read_file(library.db_path()), before) << "the damaged file is left as it was";
  }
}

TEST_F(LibraryFailures, ALibraryWhoseFolderIsGoneCannotBeOpened) {
  Library library(dir.path());
  fs::remove_all(library.data());
  ::testing::internal::CaptureStderr();
  const json answers = library.run_commands();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The session file cannot be moved into a folder that is gone: that is the file's own text.
  expect_answers(
      answers, library, db::failure_cause_text(FailureCause::CannotOpen, library.db_path()),
      [](const LibraryCommand& c) { return c.name == "save_recording_to_db" ? Expect::Unchecked : Expect::Text; });
  EXPECT_THAT(log, ::testing::HasSubstr("unable to open database file"));
}

// Runs `body` in a child process that has a small file system of its own at `mount_point` (a
// mount namespace of its own, so nothing outside sees it); answers what the body answered, or
// skips the test where mount namespaces are not allowed.
std::optional<json> in_small_file_system(const fs::path& mount_point, const std::function<json()>& body,
                                         std::string& skip_reason) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t child = ::fork();
  // The child leaves through _exit and never returns to the test: going on would run gtest's
  // reporting and the destructors of the parent's objects, such as the one for the temporary
  // folder, a second time.
  if (child == 0) {
    ::close(out[0]);
    std::string text;
    // The order is needed: first a mount namespace of its own, then private propagation for the
    // whole tree, and then the tmpfs. Without the private step the new mount could spread back to
    // the outer namespace. The first call that fails stops the chain, so errno still tells its
    // reason.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=512k") != 0) {
      text = std::string("skip: ") + std::strerror(errno);
    } else {
      // An exception must not leave the child's branch; as "fail: " and its message it reaches the
      // parent, which throws it again.
      try {
        text = body().dump();
      } catch (const std::exception& e) {
        text = std::string("fail: ") + e.what();
      }
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // read answers 0 when no write end is open, which is why the parent closed its own copy first.
  // Reading comes before waitpid, since a child with more text than the pipe holds would block
  // while the parent waited for it to end.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  if (text.starts_with("skip: ")) {
    skip_reason = text;
    return std::nullopt;
  }
  // A "fail: " text is not JSON, nor is an empty one from a child that died early, so both end the
  // test with an exception.
  if (!json::accept(text)) throw std::runtime_error(text);
  return json::parse(text);
}

TEST_F(LibraryFailures, OnAFullDiskTheWritingCommandsSayTheDiskIsFull) {
  const fs::path small = dir.path() / "small";
  fs::create_directories(small);
  std::string skip;
  const auto answers = in_small_file_system(
      small,
      [&] {
        // Built while there is still room in the 512 KiB; the filler then takes the rest.
        Library library(small);
        // Fill what is left of the file system.
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        return json{{"answers", library.run_commands()}, {"db", library.db_path().string()}};
      },
      skip);
  if (!answers) GTEST_SKIP() << "no small file system of our own: " << skip;
  Library shape(dir.path() / "shape");  // the same commands, for the list
  // An empty path is given because the text for a full disk is expected to be the same whichever
  // file is meant.
  expect_answers(answers->at("answers"), shape, db::failure_cause_text(FailureCause::Full, {}), writers_only);
}

TEST_F(LibraryFailures, OnAReadOnlyDiskTheWritingCommandsSayTheLibraryIsReadOnly) {
  const fs::path small = dir.path() / "small";
  fs::create_directories(small);
  std::string skip;
  const auto answers = in_small_file_system(
      small,
      [&] {
        Library library(small);
        // The library needs a writable disk to be built, so the switch to read-only comes after
        // it. It acts on the child's own mount and ends with it.
        if (::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
          throw std::runtime_error(std::string("remount: ") + std::strerror(errno));
        return json{{"answers", library.run_commands()}, {"db", library.db_path().string()}};
      },
      skip);
  if (!answers) GTEST_SKIP() << "no small file system of our own: " << skip;
  Library shape(dir.path() / "shape");
  const fs::path db_path = answers->at("db").get<std::string>();
  // The session file cannot even be moved into the read-only library: that is the file's own text.
  expect_answers(
      answers->at("answers"), shape, db::failure_cause_text(FailureCause::ReadOnly, db_path),
      [](const LibraryCommand& c) { return c.name == "save_recording_to_db" ? Expect::Unchecked : writers_only(c); });
  EXPECT_EQ(answers->at("answers")["save_recording_to_db"]["kind"], "error");
}

TEST(LibraryFailureCauses, SqliteCodesAndMessagesMapToTheirCauses) {
  // SQLITE_ERROR is too broad to decide by itself, so the message does: a missing "recordings" or
  // "main.segments" is a missing library, while "r2" is no library table and stays Other. The code
  // wins elsewhere: a trigger failure whose message is "locked" is not Busy, and
  // SQLITE_IOERR_NOMEM is NoMemory, not DiskError.
  const std::vector<std::tuple<int, std::string, FailureCause>> cases = {
      {SQLITE_FULL, "database or disk is full", FailureCause::Full},
      {SQLITE_READONLY, "attempt to write a readonly database", FailureCause::ReadOnly},
      {SQLITE_READONLY_DBMOVED, "attempt to write a readonly database", FailureCause::ReadOnly},
      {SQLITE_CANTOPEN, "unable to open database file", FailureCause::CannotOpen},
      {SQLITE_NOTADB, "file is not a database", FailureCause::Damaged},
      {SQLITE_CORRUPT, "database disk image is malformed", FailureCause::Damaged},
      {SQLITE_IOERR_WRITE, "disk I/O error", FailureCause::DiskError},
      {SQLITE_IOERR_NOMEM, "out of memory", FailureCause::NoMemory},
      {SQLITE_BUSY, "database is locked", FailureCause::Busy},
      {SQLITE_LOCKED, "database table is locked", FailureCause::Busy},
      {SQLITE_NOMEM, "out of memory", FailureCause::NoMemory},
      {SQLITE_PERM, "access permission denied", FailureCause::NoPermission},
      {SQLITE_ERROR, "no such table: recordings", FailureCause::Missing},
      {SQLITE_ERROR, "no such table: main.segments", FailureCause::Missing},
      // Faults of a statement or of a row keep SQLite's words.
      {SQLITE_ERROR, "no such table: r2", FailureCause::Other},
      {SQLITE_ERROR, "near \"SELEC\": syntax error", FailureCause::Other},
      {SQLITE_CONSTRAINT_TRIGGER, "locked", FailureCause::Other},
      {SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed", FailureCause::Other},
  };
  for (const auto& [code, message, cause] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(db::failure_cause(code, message), cause);
    const std::string text = db::failure_text(code, message, "/data/whisper.db");
    if (cause == FailureCause::Other) {
      EXPECT_EQ(text, message);
    } else {
      EXPECT_EQ(text, db::failure_cause_text(cause, "/data/whisper.db"));
      EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(message)));
    }
    // The text tells its cause again, whichever file it names.
    EXPECT_EQ(db::cause_of_text(text), cause);
    EXPECT_EQ(db::cause_of_text(db::failure_text(code, message, "/home/x//y/./whisper.db")), cause);
  }
  EXPECT_EQ(db::cause_of_text(""), FailureCause::Other);
  // The wording for a damaged library with nothing between the parentheses names no file, so it
  // does not count as one.
  EXPECT_EQ(db::cause_of_text("Biblioteket är skadat och kan inte läsas ()."), FailureCause::Other);
}

}  // namespace
}  // namespace vokt
