/*
 * Accepts connections on one background thread and handles them one after another, storing each
 * request whose headers arrived complete. Tests point a client at url(), block in wait_for and
 * then take a copy through requests(). The mutex guards the stored requests, while the stop flag
 * and the connection count are atomic. The destructor stops the thread before it closes the
 * sockets.
 */
#pragma once
// A small HTTP server on 127.0.0.1 that records each request. In silent mode it accepts
// connections and never answers, like an analytics host that does not respond.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vokt::mcp::testing {

struct CapturedRequest {
  std::string head;  // request line and headers
  std::string body;
};

class CaptureServer {
 public:
  explicit CaptureServer(bool silent = false) : silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    // The port was left at zero, so the kernel picked a free one; getsockname reads it back.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses the listening socket at once.
    thread_ = std::thread([this] { serve(); });
  }
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;
  // The join has to come first: serve() uses fd_ and open_ without a lock. An idle thread sees
  // stop_ within about 50 ms, but a request in progress may hold the join for up to about five
  // seconds.
  ~CaptureServer() {
    stop_ = true;
    thread_.join();
    for (int c : open_) ::close(c);
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until at least `n` requests have arrived (or the timeout passed); answers the count.
  std::size_t wait_for(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
    return requests_.size();
  }
  std::vector<CapturedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Counts accepted connections, also silent ones and those that never sent full headers, so it
  // can exceed the number of requests.
  std::size_t connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      if (silent_) {
        // Kept open until destruction, so the client sees a pending answer and not a closed
        // connection.
        open_.push_back(c);
        continue;
      }
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string data;
    char buf[4096];
    std::size_t header_end = std::string::npos;
    std::size_t need = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end == std::string::npos) continue;
        std::string lower = data.substr(0, header_end);
        // Header names ignore case, so the search runs on a lowered copy and the stored head keeps
        // its spelling.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const auto cl = lower.find("content-length:");
        // 15 is the length of "content-length:"; stoul skips the space after it and stops at the
        // line break. Without the header, the body counts as empty.
        need = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15));
      }
      // The 4 covers the blank line: a 60-byte head with a 5-byte body is complete at 69 bytes.
      if (data.size() >= header_end + 4 + need) break;
    }
    // Incomplete headers are neither answered nor recorded. A body cut short is still recorded
    // with what arrived.
    if (header_end == std::string::npos) return;
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    [[maybe_unused]] const auto w = ::write(c, reply.data(), reply.size());
    // The reply is already out, so a client can finish before its request is listed; tests need
    // wait_for before they look.
    std::lock_guard lock(mutex_);
    requests_.push_back({data.substr(0, header_end), data.substr(header_end + 4, need)});
    arrived_.notify_all();
  }

  bool silent_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::vector<int> open_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<CapturedRequest> requests_;
  std::thread thread_;
};

}  // namespace vokt::mcp::testing
