#pragma once
// An AppHandle for command tests: a data folder of the test's choosing, events and replies
// recorded in one timeline, tasks run on threads that the test waits for.

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/invoke_handler.h"
#include "lib/core/app_handle.h"

namespace vokt::testing {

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
    std::lock_guard lock(mutex_);
    timeline.push_back("event " + std::string(event) + " " + payload_json);
  }

  StateRegistry& states() override { return states_; }
  void post_to_main(std::function<void()> task) override { task(); }

  void spawn_blocking(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    ++tasks_spawned;
    tasks_.emplace_back(std::move(task));
  }

  void join_tasks() {
    std::vector<std::thread> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t.join();
  }

  // Calls the command and waits for its answer (also from a task).
  CommandReply call(std::string_view command, std::string_view args_json = "{}") {
    CommandReply answer;
    bool answered = false;
    invoke_handler(*this, command, args_json, [&](CommandReply r) {
      std::lock_guard lock(mutex_);
      timeline.push_back("reply " + std::string(command));
      answer = std::move(r);
      answered = true;
    });
    join_tasks();
    std::lock_guard lock(mutex_);
    if (!answered) timeline.push_back("unanswered " + std::string(command));
    return answer;
  }

  std::vector<std::string> timeline;
  int tasks_spawned = 0;

 private:
  std::mutex mutex_;
  StateRegistry states_;
  std::vector<std::thread> tasks_;
};

}  // namespace vokt::testing
