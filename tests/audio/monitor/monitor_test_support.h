#pragma once
// Log capture for the monitor tests: every log line of the process goes through a pipe into a
// list the test can search.

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/logging/log_sink.h"

namespace vokt::testing {

class LogCapture {
 public:
  static LogCapture& instance() {
    static LogCapture* capture = new LogCapture();  // lives for the process, like the sink
    return *capture;
  }

  // Lines logged so far (a line still being written is left out).
  std::vector<std::string> lines() {
    flush();
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t mark() { return lines().size(); }
  std::vector<std::string> lines_since(std::size_t mark) {
    auto all = lines();
    if (mark >= all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }
  int count_since(std::size_t mark, const std::string& needle) {
    auto all = lines_since(mark);
    return static_cast<int>(std::count_if(all.begin(), all.end(),
                                          [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
  }
  bool has_since(std::size_t mark, const std::string& needle) { return count_since(mark, needle) > 0; }

 private:
  LogCapture() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    write_fd_ = fds[1];
    read_fd_ = fds[0];
    vokt::detail::g_log_sink.store(write_fd_);
    std::thread([this] { read_loop(); }).detach();
  }

  // Waits until the reader has taken everything written so far.
  void flush() {
    if (write_fd_ < 0) return;
    static const char marker[] =
        "\x01"
        "flush\n";
    std::uint64_t want;
    {
      std::lock_guard lock(mutex_);
      want = ++flush_sent_;
    }
    (void)vokt::detail::write_all(write_fd_, marker, sizeof marker - 1);
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (flush_seen_ >= want) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void read_loop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t pos;
      while ((pos = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, pos);
        pending.erase(0, pos + 1);
        std::lock_guard lock(mutex_);
        if (line ==
            "\x01"
            "flush") {
          ++flush_seen_;
        } else {
          lines_.push_back(std::move(line));
        }
      }
    }
  }

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::uint64_t flush_sent_ = 0;
  std::uint64_t flush_seen_ = 0;
};

}  // namespace vokt::testing
