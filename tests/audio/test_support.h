#pragma once
// Shared pieces of the audio and recovery tests: the fake application, a private temporary
// folder set as TMPDIR and HOME, and a transcriber that records jobs.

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
#include "support/fake_app.h"

namespace vokt::testing {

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
      audio::append_live_segment(
          job.session,
          audio::LiveSegment{job.start_sec, job.start_sec + job.duration_sec, "hej " + job.label, job.label},
          job.generation);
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
