/*
 * Accepts loopback connections on a thread of its own and answers each with the entry stored for
 * the requested path. Tests fill the path table through `set`, hand out addresses from `url`, and
 * read the hit counts with `requests`; the table and the counts are shared with the serving thread
 * under one mutex. The socket is bound and listening before the thread starts, so a client can
 * connect as soon as the constructor is done.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: fixed answers by path, one
// connection at a time, optionally breaking a body off after a number of bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vokt::test {

struct FixedAnswer {
  int status = 200;
  std::string body;
  std::optional<std::size_t> cut_after;  // the connection closes after this many body bytes
  bool announce_length = true;
};

class LocalHttpServer {
 public:
  LocalHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which is why getsockname has to read the real one
    // back before `url` can be used.
    address.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LocalHttpServer() {
    // The flag goes up before the shutdown, because the accept that then fails reads it to tell
    // the end from a passing error.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  void set(const std::string& path, FixedAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char buffer[4096];
    // The header block may arrive in several pieces, so reading goes on until its blank line; a
    // client that hangs up earlier is neither answered nor counted.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    // For "GET /a?b HTTP/1.1" this is "/a?b": a query string is part of the key.
    const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
    FixedAnswer found{404, "not found", std::nullopt, true};
    {
      std::lock_guard lock(mutex_);
      // Paths without a stored answer are counted too, although they get the 404.
      ++counts_[path];
      if (auto it = answers_.find(path); it != answers_.end()) found = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(found.status) + " X\r\nConnection: close\r\n";
    // The length is that of the whole body, taken before the cut: with 10 bytes and `cut_after` 4
    // the client is promised 10, gets 4 and sees the connection close.
    if (found.announce_length) head += "Content-Length: " + std::to_string(found.body.size()) + "\r\n";
    head += "\r\n";
    std::string body = found.body;
    if (found.cut_after && *found.cut_after < body.size()) body.resize(*found.cut_after);
    send_all(client, head + body);
  }

  static void send_all(int client, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, FixedAnswer> answers_;
  std::map<std::string, int> counts_;
};

}  // namespace vokt::test
