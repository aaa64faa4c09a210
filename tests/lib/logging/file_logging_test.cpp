/*
 * Runs the file logging in real child processes and judges it by the files those children leave
 * behind. A test prepares a folder, often with a log of an exact size, and passes a body to
 * run_in_child; the body starts logging, writes lines, waits for the drain and answers a code.
 * Back in the parent, 0 (or 101 for a fatal exit) is expected, and the log files are read,
 * stripped of stamps and header and compared. The size cases rest on byte sums, so the sample
 * header and flags line must keep the length of the real ones.
 */
#include "lib/logging/file_logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/logging/log_line.h"

namespace vokt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::size_t kStampBytes = 13;  // "HH:MM:SS.mmm "
// Only the length matters here: the date and time have fixed width, so any start time gives the
// same 59 bytes. The fixed parts must follow the real header, or the size sums of the rotation
// tests go wrong.
const std::string kHeaderSample = "=== Vokt 0.12.6 (linux) startad 2026-01-01 00:00:00.000 ===";
const std::string kFlagsLine = "DEBUG: Startflaggor 0x0";
const std::string kEarlierRun = "12:00:00.000 tidigare körning";

std::size_t file_line_bytes(const std::string& text) { return kStampBytes + text.size() + 1; }

// Logging changes descriptors 1 and 2 and starts threads for good, so every scenario runs in a
// child process; the child answers 0 or a code that names what went wrong.
int run_in_child(const std::function<int()>& body) {
  // Flushed before the fork, since the child would otherwise inherit the unwritten stdio text and
  // could write it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    // Body codes must stay clear of 97, 98 and the values from 128 up, which stand for a body that
    // gave no code, an exception and a signal. An exception must not leave this block, or the
    // child would go on as a second copy of the test runner.
    int rc = 97;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    // Ends the child without exit handlers or destructors of the copied test program. Nothing is
    // waited for either, so a body that logs has to call wait_for_log_drain first, and one that
    // uses printf has to flush.
    std::_Exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child that hangs is ended by its alarm after 20 seconds; SIGALRM is 14, so the test then
  // sees 142.
  return 128 + WTERMSIG(status);
}

std::string read_file(const fs::path& path) {
  // A missing file reads as empty text, so a test that expects lines fails on its comparison and
  // not here.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The lines of a log file without their time stamps; a line of another shape fails the test.
std::vector<std::string> log_texts(const fs::path& path) {
  // The text part is [\s\S] because "." does not match a carriage return, and a lone one may stand
  // inside a logged line.
  static const std::regex stamped(R"(^\d\d:[0-5]\d:[0-5]\d\.\d{3} ([\s\S]*)$)");
  std::vector<std::string> texts;
  const std::string content = read_file(path);
  EXPECT_TRUE(content.empty() || content.back() == '\n') << path;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    // The line needs a name of its own: the match object holds iterators into it, which m[1] reads
    // below.
    const std::string line = content.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(line, m, stamped)) {
      texts.push_back(m[1]);
    } else {
      ADD_FAILURE() << "unstamped line in " << path << ": " << line;
      texts.push_back(line);
    }
    start = end + 1;
  }
  return texts;
}

// Checks the two lines that each start writes and returns what follows them. It fits only a log
// whose header is still in this file and whose flags line has no note; other tests call log_texts
// directly. With fewer than two lines it returns early, before the indexing.
std::vector<std::string> without_header(std::vector<std::string> texts) {
  EXPECT_GE(texts.size(), 2u);
  if (texts.size() < 2) return texts;
  EXPECT_TRUE(std::regex_match(
      texts[0], std::regex(R"(=== Vokt 0\.12\.6 \(linux\) startad \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ===)")))
      << texts[0];
  EXPECT_EQ(texts[1], kFlagsLine);
  texts.erase(texts.begin(), texts.begin() + 2);
  return texts;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A file of the given size whose first and last lines are known; the rest is a hole.
void make_sized_log(const fs::path& path, std::uint64_t size, const std::string& first_line) {
  // The temporary stream closes at the end of this statement, so the line is on file before the
  // size is set. The hole reads as NUL bytes without a stamp, which log_texts would report as a
  // failure; tests read such a file with read_file.
  std::ofstream(path, std::ios::binary) << first_line << '\n';
  fs::resize_file(path, size);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Puts a newline in the last byte, so the size stays exact and the next appended line starts on
  // a line of its own.
  ASSERT_EQ(::pwrite(fd, "\n", 1, static_cast<off_t>(size - 1)), 1);
  ::close(fd);
}

// Compares device and inode, which tells whether the descriptor is open on that very file,
// whatever name or descriptor number it was opened through.
bool same_file(int fd, const fs::path& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Asks the condition before it looks at the clock, so it is tried at least once and success needs
// no full wait.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Linux lists each thread of the process under /proc/self/task; its "comm" holds the name and a
// newline.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::string name = read_file(entry.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// Gives each test a fresh folder under /tmp. The data and log folders are only named, not made, so
// a start has to create them unless the test did so first.
class FileLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place with the name it made.
    char pattern[] = "/tmp/vokt-logging-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    logs_ = data_ / "logs";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A watch period of 0 starts no watcher thread, so no "[applog]" line can mix with the expected
  // ones.
  FileLoggingOptions quiet() const { return FileLoggingOptions{0ms, std::nullopt}; }
  fs::path log() const { return logs_ / "vokt.log"; }
  fs::path older() const { return logs_ / "vokt.log.1"; }

  fs::path root_, data_, logs_;
};

TEST_F(FileLoggingTest, StartWritesHeaderAndStampsEveryLine) {
  const fs::path deep = data_ / "a" / "b";
  ASSERT_EQ(run_in_child([&] {
              auto path = init_file_logging(deep, std::chrono::seconds(60), std::nullopt);
              if (!path.ok()) return 1;
              if (path.value() != deep / "logs" / "vokt.log") return 2;
              log_line("DEBUG: efter start");
              // The drain result is part of the answer: lines still on their way when the child
              // ends would be missing from the file.
              return wait_for_log_drain(2s) ? 0 : 3;
            }),
            0);
  EXPECT_THAT(without_header(log_texts(deep / "logs" / "vokt.log")), ElementsAre("DEBUG: efter start"));
  // Masked to the nine permission bits, and exactly 0700 is wanted: owner only, for the data
  // folder and for the log folder in it.
  EXPECT_EQ(fs::status(deep).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(deep / "logs").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(FileLoggingTest, StartedFromShellAddsNoteToFlagsLine) {
  ASSERT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, FileLoggingOptions{0ms, true}).ok()) return 1;
              return wait_for_log_drain(2s) ? 0 : 3;
            }),
            0);
  const auto texts = log_texts(log());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1],
            "DEBUG: Startflaggor 0x0 (startad från skalet: stdout maskeras av Windows, appens utskrifter går direkt "
            "till loggen)");
}

// Each call has its counterpart in the list below: a newline inside a text splits it, a final CRLF
// disappears, a lone CR stays, and each of the two bad bytes becomes one U+FFFD. Text logged
// without a newline is continued by the next call, even from the other stream.
TEST_F(FileLoggingTest, MessagesBecomeCleanLines) {
  ASSERT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, quiet()).ok()) return 1;
              log_line("första\nandra");
              log_line("med crlf\r\n", LogStream::Stdout, false);
              log_line("cr\rinne");
              log_line("trasig \xFF\xC3 byte");
              log_line("utan radbrytning ", LogStream::Stdout, false);
              log_line("fortsätter", LogStream::Stderr);
              log_linef("formaterad {} {}", 1, "två");
              log_errf("ERROR: {}", "fel");
              std::printf("printf på stdout\n");
              std::fprintf(stderr, "fprintf på stderr\n");
              std::fflush(stdout);
              log_line("sista");
              return wait_for_log_drain(2s) ? 0 : 3;
            }),
            0);
  EXPECT_THAT(without_header(log_texts(log())),
              ElementsAre("första", "andra", "med crlf", "cr\rinne", "trasig \xEF\xBF\xBD\xEF\xBF\xBD byte",
                          "utan radbrytning fortsätter", "formaterad 1 två", "ERROR: fel", "printf på stdout",
                          "fprintf på stderr", "sista"));
}

TEST_F(FileLoggingTest, BeforeStartLinesGoToTheRealStreams) {
  const fs::path out = root_ / "out.txt";
  const fs::path err = root_ / "err.txt";
  ASSERT_EQ(run_in_child([&] {
              const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              // The descriptors are swapped in the child only, so the test program keeps its own
              // output. No drain wait is needed, as logging never starts here.
              if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) return 1;
              log_line("till stdout");
              log_line("till stderr", LogStream::Stderr);
              log_line("utan radbrytning", LogStream::Stdout, false);
              // A data folder that is a file: logging does not start and lines keep their way.
              std::ofstream(data_) << "ingen mapp";
              if (init_file_logging(data_, quiet()).ok()) return 2;
              // Completes the line left open before the failed start, which shows that the failure
              // changed nothing about where or how lines are written.
              log_line(" och vidare");
              return 0;
            }),
            0);
  EXPECT_EQ(read_file(out), "till stdout\nutan radbrytning och vidare\n");
  EXPECT_EQ(read_file(err), "till stderr\n");
}

// The first start fails because the log folder would lie beneath a plain file. The second child
// shows that a process can start logging only once, even with the same folder and options.
TEST_F(FileLoggingTest, FailureTextsNameTheProblem) {
  std::ofstream(root_ / "fil") << "x";
  std::string text;
  ASSERT_EQ(run_in_child([&] {
              auto r = init_file_logging(root_ / "fil", quiet());
              if (r.ok()) return 1;
              return r.error().find("Not a directory") != std::string::npos ? 0 : 2;
            }),
            0);
  ASSERT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, quiet()).ok()) return 1;
              auto again = init_file_logging(data_, quiet());
              return again.ok() ? 2 : 0;
            }),
            0);
}

struct StartSizeCase {
  std::uint64_t size;
  // True when the start itself moves the file before the header is written; false when the header
  // still goes to the old file.
  bool moved;
};

std::ostream& operator<<(std::ostream& out, const StartSizeCase& c) { return out << c.size << " bytes"; }

class StartRotationTest : public FileLoggingTest, public ::testing::WithParamInterface<StartSizeCase> {};

// A file of exactly the limit is moved untouched, one byte less is appended to. Both cases end
// with the same two names and the old generation gone, so only sizes and contents tell them apart.
TEST_P(StartRotationTest, MovesAFullFileAtStart) {
  fs::create_directories(logs_);
  std::ofstream(older()) << "12:00:00.000 gammal generation\n";
  make_sized_log(log(), GetParam().size, kEarlierRun);
  ASSERT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, quiet()).ok()) return 1;
              log_line("ny körning");
              return wait_for_log_drain(2s) ? 0 : 3;
            }),
            0);
  EXPECT_EQ(names_in(logs_), (std::set<std::string>{"vokt.log", "vokt.log.1"}));
  if (GetParam().moved) {
    EXPECT_EQ(fs::file_size(older()), GetParam().size);
    EXPECT_EQ(read_file(older()).substr(0, kEarlierRun.size()), kEarlierRun);
    EXPECT_THAT(without_header(log_texts(log())), ElementsAre("ny körning"));
  } else {
    // Appended to: the header line lands behind the old content and is the line that fills it,
    // so it ends "vokt.log.1"; the rest goes on in a fresh "vokt.log".
    const std::string moved = read_file(older());
    // Just below the limit this is limit - 1 + 73 bytes, so a line is written whole and the size
    // is judged after it.
    ASSERT_EQ(moved.size(), GetParam().size + file_line_bytes(kHeaderSample));
    EXPECT_EQ(moved.substr(0, kEarlierRun.size()), kEarlierRun);
    EXPECT_EQ(moved[GetParam().size - 1], '\n');
    EXPECT_NE(moved.find("=== Vokt 0.12.6 (linux) startad ", GetParam().size), std::string::npos);
    EXPECT_THAT(log_texts(log()), ElementsAre(kFlagsLine, "ny körning"));
  }
}

INSTANTIATE_TEST_SUITE_P(Boundary, StartRotationTest,
                         ::testing::Values(StartSizeCase{kLogRotationBytes, true},
                                           StartSizeCase{kLogRotationBytes - 1, false}),
                         [](const auto& p) { return p.param.moved ? "AtLimit" : "JustBelow"; });

struct RunRotationCase {
  const char* name;
  std::uint64_t below_limit_after_three;  // bytes short of 5 MiB after the third line
  int last_in_older;                      // the line that triggered the rotation
};

std::ostream& operator<<(std::ostream& out, const RunRotationCase& c) { return out << c.name; }

class RunRotationTest : public FileLoggingTest, public ::testing::WithParamInterface<RunRotationCase> {};

TEST_P(RunRotationTest, TriggeringLineIsLastOfOlderGeneration) {
  const auto line_text = [](int i) { return fmt::format("rad {:03}", i); };
  const std::uint64_t line_bytes = file_line_bytes(line_text(0));
  // Works back from the wanted size after line three. For ReachesLimit the file starts 73 + 37 + 3
  // * 21 = 173 bytes below the limit, so "rad 003" fills it exactly. For OneShort it starts 174
  // below, line three ends one byte short and "rad 004" triggers the move. The three-digit number
  // keeps all lines at 21 bytes.
  const std::uint64_t start_size = kLogRotationBytes - GetParam().below_limit_after_three -
                                   file_line_bytes(kHeaderSample) - file_line_bytes(kFlagsLine) - 3 * line_bytes;
  fs::create_directories(logs_);
  std::ofstream(older()) << "12:00:00.000 gammal generation\n";
  make_sized_log(log(), start_size, kEarlierRun);
  ASSERT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, quiet()).ok()) return 1;
              for (int i = 1; i <= 5; ++i) log_line(line_text(i));
              return wait_for_log_drain(2s) ? 0 : 3;
            }),
            0);
  EXPECT_EQ(names_in(logs_), (std::set<std::string>{"vokt.log", "vokt.log.1"}));
  const std::string moved = read_file(older());
  EXPECT_EQ(moved.substr(0, kEarlierRun.size()), kEarlierRun);
  const std::string last_line = line_text(GetParam().last_in_older) + "\n";
  ASSERT_GE(moved.size(), last_line.size());
  EXPECT_EQ(moved.substr(moved.size() - last_line.size()), last_line);
  // ReachesLimit gives the limit itself; OneShort gives limit - 1 + 21, as one more line went in.
  EXPECT_EQ(moved.size(),
            kLogRotationBytes - GetParam().below_limit_after_three + (GetParam().last_in_older - 3) * line_bytes);
  std::vector<std::string> rest;
  for (int i = GetParam().last_in_older + 1; i <= 5; ++i) rest.push_back(line_text(i));
  EXPECT_THAT(log_texts(log()), ElementsAreArray(rest));
}

INSTANTIATE_TEST_SUITE_P(Boundary, RunRotationTest,
                         ::testing::Values(RunRotationCase{"ReachesLimit", 0, 3}, RunRotationCase{"OneShort", 1, 4}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(FileLoggingTest, RepeatedRotationKeepsOneOlderGeneration) {
  // The earlier run's file is nearly full: the header fills it, and about 5 MiB of lines later
  // the second rotation replaces it in "vokt.log.1".
  fs::create_directories(logs_);
  make_sized_log(log(), kLogRotationBytes - 50, kEarlierRun);
  const std::string filler(1000, 'x');
  ASSERT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, quiet()).ok()) return 1;
              // A line here takes 13 + 1006 + 1 = 1020 bytes. After the flags line, 5141 of them
              // pass 5 MiB, so 5300 are enough for the second rotation and too few for a third.
              for (int i = 0; i < 5300; ++i) log_line(fmt::format("{:05} {}", i, filler));
              log_line("sista");
              return wait_for_log_drain(5s) ? 0 : 3;
            }),
            0);
  EXPECT_EQ(names_in(logs_), (std::set<std::string>{"vokt.log", "vokt.log.1"}));
  const auto current = log_texts(log());
  const auto moved = log_texts(older());
  ASSERT_GE(current.size(), 2u);
  ASSERT_GE(moved.size(), 2u);
  EXPECT_EQ(moved.front(), kFlagsLine);
  EXPECT_EQ(current.back(), "sista");
  const auto line_no = [](const std::string& t) { return std::stoi(t.substr(0, 5)); };
  EXPECT_EQ(line_no(moved[1]), 0);
  // The numbers run on across the two files, so no line was lost or written twice at the move.
  EXPECT_EQ(line_no(moved.back()) + 1, line_no(current.front()));
  EXPECT_GE(fs::file_size(older()), kLogRotationBytes);
  // Before its last line the file was below the limit, so it can exceed it by less than one line;
  // the 6 is the number and space before the filler.
  EXPECT_LT(fs::file_size(older()), kLogRotationBytes + file_line_bytes(filler) + 6);
}

TEST_F(FileLoggingTest, WatcherPutsThePipeBackOnBothDescriptors) {
  const fs::path stray = root_ / "fremd.txt";
  ASSERT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, FileLoggingOptions{20ms, std::nullopt}).ok()) return 1;
              const int fd = ::open(stray.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) return 2;
              ::close(fd);
              // Waits until both descriptors are back, since text printed earlier would still go
              // to the stray file.
              if (!eventually([&] { return !same_file(1, stray) && !same_file(2, stray); })) return 3;
              std::fprintf(stderr, "stderr igen i loggen\n");
              std::printf("stdout igen i loggen\n");
              std::fflush(stdout);
              return wait_for_log_drain(2s) ? 0 : 4;
            }),
            0);
  struct stat st {};
  ASSERT_EQ(::stat(stray.c_str(), &st), 0);
  const auto texts = without_header(log_texts(log()));
  ASSERT_EQ(texts.size(), 3u);
  // The watcher reports the inodes it found, in hexadecimal. Both descriptors were on the stray
  // file, so its inode is expected twice; that of the log is not known here and matches any
  // number.
  const std::regex watcher_line(fmt::format(
      R"(\[applog\] std-handtagen har ändrats \(stdout={0:#x}, stderr={0:#x}, loggen=0x[0-9a-f]+\)\. Återställer\.)",
      static_cast<std::uint64_t>(st.st_ino)));
  EXPECT_TRUE(std::regex_match(texts[0], watcher_line)) << texts[0];
  EXPECT_EQ(texts[1], "stderr igen i loggen");
  EXPECT_EQ(texts[2], "stdout igen i loggen");
  EXPECT_EQ(read_file(stray), "");
}

TEST_F(FileLoggingTest, StartedFromShellWatcherLeavesStdoutAlone) {
  const fs::path stray = root_ / "fremd.txt";
  ASSERT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, FileLoggingOptions{10ms, true}).ok()) return 1;
              const int fd = ::open(stray.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              if (fd < 0 || ::dup2(fd, 1) < 0) return 2;
              std::this_thread::sleep_for(100ms);  // ten watch periods
              if (!same_file(1, stray)) return 3;
              // The counterpart to the quiet wait above: stderr is put back, which proves the
              // watcher was running while it left stdout alone.
              if (::dup2(fd, 2) < 0) return 4;
              ::close(fd);
              if (!eventually([&] { return !same_file(2, stray); })) return 5;
              return wait_for_log_drain(2s) ? 0 : 6;
            }),
            0);
  // Header, flags line and one watcher line. without_header does not fit, as the flags line
  // carries the note about the shell.
  const auto texts = log_texts(log());
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2].rfind("[applog] std-handtagen har ändrats (stdout=", 0), 0u) << texts[2];
}

TEST_F(FileLoggingTest, LogThreadsCarryTheirNames) {
  struct Case {
    std::chrono::milliseconds period;
    bool watcher;
  };
  for (const Case c : {Case{0ms, false}, Case{60s, true}}) {
    fs::remove_all(data_);
    EXPECT_EQ(run_in_child([&] {
                if (!init_file_logging(data_, FileLoggingOptions{c.period, std::nullopt}).ok()) return 1;
                if (!wait_for_log_drain(2s)) return 2;
                const auto names = thread_names();
                const auto count = [&](const char* n) { return std::count(names.begin(), names.end(), n); };
                // Whole names are compared, so "applog" does not also count "applog-vakt".
                if (count("applog") != 1) return 3;
                if (count("applog-vakt") != (c.watcher ? 1 : 0)) return 4;
                return 0;
              }),
              0)
        << "watch period " << c.period.count() << " ms";
  }
}

TEST_F(FileLoggingTest, ChildProcessOutputLandsInTheLog) {
  ASSERT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, quiet()).ok()) return 1;
              // The shell inherits descriptors 1 and 2, so its output reaches the log without any
              // logging call, and in the order it was written.
              if (std::system("sh -c 'echo hi >&2; echo från barnets stdout'") != 0) return 2;
              return wait_for_log_drain(2s) ? 0 : 3;
            }),
            0);
  EXPECT_THAT(without_header(log_texts(log())), ElementsAre("hi", "från barnets stdout"));
}

TEST_F(FileLoggingTest, FatalExitWritesItsMessageAndEndsWith101) {
  EXPECT_EQ(run_in_child([&] {
              if (!init_file_logging(data_, quiet()).ok()) return 1;
              // Leaves 200 lines on their way with no drain wait, so fatal_exit itself has to get
              // them into the file ahead of its message. The count of 201 below checks that none
              // is missing.
              for (int i = 0; i < 200; ++i) log_line(fmt::format("DEBUG: före felet {}", i));
              fatal_exit("Failed to setup app: trasig");
            }),
            101);
  const auto texts = without_header(log_texts(log()));
  ASSERT_EQ(texts.size(), 201u);
  EXPECT_EQ(texts.back(), "Failed to setup app: trasig");

  const fs::path err = root_ / "err.txt";
  EXPECT_EQ(run_in_child([&] {
              const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              if (e < 0 || ::dup2(e, 2) < 0) return 1;
              // Without a started log the message goes to descriptor 2, with a newline but no time
              // stamp.
              fatal_exit("utan logg");
            }),
            101);
  EXPECT_EQ(read_file(err), "utan logg\n");
}

}  // namespace
}  // namespace vokt
