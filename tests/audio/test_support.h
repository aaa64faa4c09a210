#pragma once
// Shared pieces of the audio and recovery tests: a fake application that records its events,
// a private temporary folder set as TMPDIR and HOME, and a transcriber that records jobs.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/local_transcriber.h"
#include "lib/core/app_handle.h"

namespace vokt::testing {

struct Event {
  std::string name;
  std::string payload;
};

class FakeApp : public AppHandle {
 public:
  std::filesystem::path data_dir;

  Result<std::filesystem::path> app_data_dir() const override { return data_dir; }
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(Event{std::string(event), std::move(payload_json)});
    }
    changed_.notify_all();
  }
  StateRegistry& states() override { return registry_; }
  void post_to_main(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()> task) override { std::thread(std::move(task)).detach(); }

  std::vector<Event> events(const std::string& name = "") const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (name.empty() || e.name == name) out.push_back(e);
    }
    return out;
  }
  // Names of all events except the frequent level and frame events.
  std::vector<std::string> event_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.name != "audio-amplitude" && e.name != "live-diarize-pcm") out.push_back(e.name);
    }
    return out;
  }
  bool wait_for(const std::string& name, std::chrono::milliseconds timeout, std::size_t count = 1) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  StateRegistry registry_;
};

// A fresh folder tree under /tmp for one test: TMPDIR, HOME and XDG_DATA_HOME point into it.
class TempEnv {
 public:
  TempEnv() {
    std::string templ = "/tmp/vokt-audio-test-XXXXXX";
    root_ = ::mkdtemp(templ.data());
    std::filesystem::create_directories(tmp());
    std::filesystem::create_directories(root_ / "home");
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "home" / "data").c_str(), 1);
  }
  ~TempEnv() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root() const { return root_; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path data() const { return root_ / "data"; }

 private:
  std::filesystem::path root_;
};

inline std::vector<unsigned char> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir, const std::string& prefix = "") {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

// Records every job; completes it with text (adding a live segment) or leaves it Failed.
class RecordingTranscriber : public audio::LocalTranscriber {
 public:
  struct Job {
    std::string label;
    double start_sec = 0;
    double duration_sec = 0;
    std::uint64_t generation = 0;
    std::uintmax_t wav_bytes = 0;
    std::string wav_name;
  };
  bool produce_text = false;
  bool hold = false;  // keep jobs unfinished until release_all()

  void start(audio::TranscriptionJob job) override {
    Job j{job.label, job.start_sec, job.duration_sec, job.generation, 0, job.wav_path.filename().string()};
    std::error_code ec;
    j.wav_bytes = std::filesystem::file_size(job.wav_path, ec);
    std::filesystem::remove(job.wav_path, ec);
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(j);
    }
    if (produce_text) {
      audio::append_live_segment(job.session, audio::LiveSegment{job.start_sec, job.start_sec + job.duration_sec,
                                                                 "hej " + job.label, job.label});
      job.pending.set_outcome(audio::TranscriptionOutcome::Text);
    }
    if (hold) {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(job.pending));
      return;
    }
    job.pending.complete();
  }
  void release_all() {
    std::vector<audio::PendingTranscription> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    held.clear();
  }
  std::vector<Job> jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
  std::vector<audio::PendingTranscription> held_;
};

}  // namespace vokt::testing
