/*
 * Gives each transcription test its own folder on disk and a way to see how a job ended. A test
 * writes a script beside a segment file, starts a job whose sink shares a record with the test,
 * and then waits on that record. Jobs finish on other threads, so the record is guarded by a mutex
 * and the waits have time limits. The transcription settings are shared by the whole process:
 * SetUp installs them and TearDown resets them once jobs and child processes are gone.
 */
#pragma once
// Shared pieces of the transcription tests: an application that records its events, a
// segment sink that records its completion, a temporary application folder with the
// stand-in recogniser, and the check that no child process is left.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/transcription/child_process.h"
#include "audio/transcription/pending_segment.h"
#include "audio/transcription/transcription_job.h"
#include "audio/transcription/transcription_settings.h"
#include "lib/core/app_handle.h"
#include "support/fake_app.h"

namespace vokt::transcription::testing {

namespace fs = std::filesystem;

using vokt::testing::Event;
using vokt::testing::FakeApp;

// What one segment's sink saw.
struct SinkRecord {
  // Guards the count, the result and the live segments, which the sink writes while the test may
  // be waiting.
  std::mutex mutex;
  std::condition_variable changed;
  // A count and not a flag, so that a test can tell one completion from two.
  int completions = 0;
  SegmentResult result;
  std::vector<LiveSegment> live;
  std::function<void()> on_finish;  // runs inside segment_finished

  // Returns at once if the segment has already finished, so a completion before the call is not
  // missed. False means that the time ran out.
  bool wait_done(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return completions > 0; });
  }
};

// The sink goes away with the pending segment that owns it. The record is shared, so the test can
// still read it afterwards.
class RecordingSink : public SegmentSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkRecord> record) : record_(std::move(record)) {}
  void append_live_segment(LiveSegment segment) override {
    std::lock_guard lock(record_->mutex);
    record_->live.push_back(std::move(segment));
  }
  void segment_finished(const SegmentResult& result) override {
    // Called before the lock is taken, so the hook can lock the record itself, and a test in
    // wait_done() is not released until it returns.
    if (record_->on_finish) record_->on_finish();
    std::lock_guard lock(record_->mutex);
    // Count and result change under one lock, so whoever sees the completion also sees its result.
    ++record_->completions;
    record_->result = result;
    record_->changed.notify_all();
  }

 private:
  std::shared_ptr<SinkRecord> record_;
};

inline PendingSegment pending_for(const std::shared_ptr<SinkRecord>& record) {
  return PendingSegment(std::make_unique<RecordingSink>(record));
}

// Creates missing parent folders and replaces any earlier content. The stream closes on return, so
// the file is complete for whoever opens it next.
inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file that cannot be opened reads as empty text, which child_processes() relies on.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The ids of this process's live child processes.
inline std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  DIR* dir = ::opendir("/proc");
  if (!dir) return children;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries in /proc that are not purely a number, such as "self".
    if (!end || *end != '\0' || pid <= 0) continue;
    std::string stat = read_file(fs::path("/proc") / entry->d_name / "stat");
    // The program name stands in parentheses and may itself hold spaces or a ")", so the last one
    // is the end. From "42 (a) b) S 7" the rest is "S 7": state S, parent 7. A process that ended
    // meanwhile gives empty text and is skipped.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    // The state is read only to get past it, so a child that has exited but has not been waited
    // for counts too.
    if (ppid == self) children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return children;
}

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it is tried at least once even with a timeout of
  // zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A temporary application folder: "<root>/app/vokt" as the executable, the model in
// "<root>/app/models" and the stand-in recogniser as "<root>/app/binaries/whisper-cli".
class AppFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/vokt-transcription-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    app_dir_ = root_ / "app";
    app_.data_dir = "/nonexistent";
    work_dir_ = root_ / "work";
    fs::create_directories(app_dir_);
    fs::create_directories(work_dir_);
    TranscriptionSettings settings;
    // Only the path is set and no file is written there. The folders around it are what the tests
    // fill.
    settings.executable_path = app_dir_ / "vokt";
    settings.logical_processors = 8;
    set_transcription_settings(settings);
  }

  void TearDown() override {
    // Jobs go first, as they may still start or hold processes, and then the reaper and the child
    // processes. Only after that can the settings and the folder be taken away from under them.
    EXPECT_TRUE(wait_for_transcription_jobs(std::chrono::seconds(30)));
    EXPECT_TRUE(wait_until([] { return children_awaiting_reaper() == 0; }));
    EXPECT_TRUE(wait_until([] { return child_processes().empty(); }))
        << "child processes left: " << child_processes().size();
    set_transcription_settings({});
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void install_model(const fs::path& folder) { write_file(folder / std::string(kModelFileName), "model"); }

  fs::path install_recogniser(const std::string& name = "whisper-cli") {
    fs::path target = app_dir_ / "binaries" / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(FAKE_WHISPER_PATH, target, fs::copy_options::overwrite_existing);
    return target;
  }

  // Model and recogniser in their usual places.
  void install_standard() {
    install_model(app_dir_ / "models");
    install_recogniser();
  }

  // Changes two fields of the current settings and keeps the rest, so it belongs after SetUp and
  // before the job starts.
  void set_time_limit(std::chrono::nanoseconds limit, std::chrono::nanoseconds grace = std::chrono::seconds(30)) {
    TranscriptionSettings settings = transcription_settings();
    settings.time_limit = limit;
    settings.wait_grace = grace;
    set_transcription_settings(settings);
  }

  // A segment WAV (its content does not matter to the stand-in) with its script beside it.
  fs::path segment(const std::string& name, const std::string& script) {
    fs::path wav = work_dir_ / (name + ".wav");
    write_file(wav, "RIFF");
    // The script's name is the full WAV name plus a suffix: seg.wav gives seg.wav.script.
    write_file(fs::path(wav.string() + ".script"), script);
    return wav;
  }

  // Parsing throws if the record is absent, since a missing file reads as empty text.
  nlohmann::json record_of(const fs::path& wav) {
    return nlohmann::json::parse(read_file(fs::path(wav.string() + ".record")));
  }

  TranscriptionJobInputs job(const fs::path& wav, const std::shared_ptr<SinkRecord>& record, std::uint64_t generation,
                             double duration = 3.0, double start = 1.5, std::string label = "DU") {
    TranscriptionJobInputs inputs;
    inputs.pending = pending_for(record);
    // The job gets a plain pointer to the fixture's application, which is one more reason why
    // TearDown waits for the jobs.
    inputs.app = &app_;
    inputs.wav_path = wav;
    inputs.label = std::move(label);
    inputs.generation = generation;
    inputs.duration_sec = duration;
    inputs.start_sec = start;
    return inputs;
  }

  fs::path root_;
  fs::path app_dir_;
  fs::path work_dir_;
  FakeApp app_;
};

}  // namespace vokt::transcription::testing
