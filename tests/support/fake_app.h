#pragma once
// The application of the native tests: a data folder of the test's choosing, the events it was
// sent (to read, to wait for, and in one timeline with what the test notes beside them), blocking
// tasks on threads that the test joins, and switches that make the folder or the page fail.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/core/app_handle.h"

namespace vokt::testing {

struct Event {
  std::string name;
  std::string payload;
};

class FakeApp : public AppHandle {
 public:
  ~FakeApp() override { join_tasks(); }

  std::filesystem::path data_dir;
  bool data_dir_fails = false;
  bool data_dir_throws = false;
  bool emit_throws = false;

  Result<std::filesystem::path> app_data_dir() const override {
    if (data_dir_throws) throw std::runtime_error("resolver broke");
    if (data_dir_fails) return Error{"no home folder"};
    return data_dir;
  }

  void emit(std::string_view event, std::string payload_json) override {
    if (emit_throws) throw std::runtime_error("page gone");
    {
      std::lock_guard lock(mutex_);
      timeline.push_back("event " + std::string(event) + " " + payload_json);
      events_.push_back(Event{std::string(event), std::move(payload_json)});
    }
    changed_.notify_all();
  }

  StateRegistry& states() override { return states_; }
  void post_to_main(std::function<void()> task) override { task(); }

  void spawn_blocking(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    ++tasks_spawned;
    tasks_.emplace_back(std::move(task));
  }

  // Waits for every task spawned so far, and for those they spawn.
  void join_tasks() {
    for (;;) {
      std::vector<std::thread> tasks;
      {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
      }
      if (tasks.empty()) return;
      for (auto& t : tasks) t.join();
    }
  }

  // The events sent so far, all or those of one name.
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
    timeline.clear();
  }

  // A line of the test's own in the timeline, between the events around it.
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    timeline.push_back(std::move(line));
  }

  // Events as "event NAME PAYLOAD" and the test's notes, in the order they came.
  std::vector<std::string> timeline;
  int tasks_spawned = 0;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  StateRegistry states_;
  std::vector<std::thread> tasks_;
};

}  // namespace vokt::testing
