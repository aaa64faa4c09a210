/*
 * Builds WAV files with known bytes in throwaway folders, and receives and takes apart the HTTP
 * requests that the code under test sends. Samples go from the tone generator through the
 * little-endian packing into a WAV image, which is then written to disk. The server runs on a
 * thread of its own and stores a complete request under a mutex before it answers, so a client
 * that has its answer can already find the request recorded. The multipart reader then splits the
 * stored body at the boundary named in the request's Content-Type. Destroying the server sets a
 * stop flag that the thread checks between short waits, and then joins it.
 */
#pragma once
// Helpers for the upload tests: temporary folders, hand-made WAV files, a multipart reader and
// a small HTTP server on 127.0.0.1 that records what it receives.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vokt::cloud_upload::testing {

namespace fs = std::filesystem;

// Owns a new folder for as long as the object lives and deletes it with everything in it
// afterwards.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the generated name over the six X characters, so it needs this writable
    // string and not a literal. An unset or empty TMPDIR falls back to /tmp.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vokt-upload-XXXXXX";
    char* made = ::mkdtemp(templ.data());
    path_ = made ? fs::path(made) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    // Entries cannot be removed from a folder without write permission, so the owner's rights are
    // restored first in case a test took them away. The error_code forms keep the destructor from
    // throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The low byte goes first whatever the host's byte order, as WAV requires: 0x1234 becomes 34 12.
inline void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The fields are written as given and not checked against each other, so a test can build a header
// that contradicts its data.
struct WavShape {
  std::uint16_t channels = 2;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  std::uint16_t format_tag = 1;                      // 1 PCM, 3 float
  std::optional<std::uint32_t> declared_data_bytes;  // default: the real length
  // The text is copied unchanged, so it must bring its own id, size field and any padding.
  std::string extra_chunk;                           // a whole chunk placed between "fmt " and "data"
};

// A RIFF WAV with a 16-byte fmt chunk and `data` as the sample bytes.
inline std::string wav_bytes(const WavShape& shape, const std::string& data) {
  // The body is built first because the RIFF size counts what follows that field. With 64000
  // sample bytes and no extra chunk it is 36 + 64000 = 64036, in a file of 64044 bytes.
  std::string body;
  body += "WAVEfmt ";
  put32(body, 16);
  put16(body, shape.format_tag);
  put16(body, shape.channels);
  put32(body, shape.rate);
  // Bytes per second, 16000 * 2 * 2 = 64000 for the default shape, and after it the bytes per
  // frame, 4.
  put32(body, shape.rate * shape.channels * (shape.bits / 8u));
  put16(body, static_cast<std::uint16_t>(shape.channels * (shape.bits / 8u)));
  put16(body, shape.bits);
  body += shape.extra_chunk;
  body += "data";
  // An override changes this field alone. The RIFF size below still follows the real length, so
  // the two can disagree on purpose.
  put32(body, shape.declared_data_bytes.value_or(static_cast<std::uint32_t>(data.size())));
  body += data;
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// The cast keeps the two's complement bits, so -2 becomes 0xFFFE and is stored as FE FF.
inline std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string s;
  s.reserve(samples.size() * 2);
  for (auto v : samples) put16(s, static_cast<std::uint16_t>(v));
  return s;
}

// The stream is closed on return, so the file can be read at once.
inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Interleaved stereo: left a tone, right another.
inline std::vector<std::int16_t> stereo_tones(std::size_t frames, std::uint32_t rate = 16000) {
  std::vector<std::int16_t> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    s[2 * i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * t));
    // The phase shift makes the right channel start at 7573 while the left starts at 0. Swapped or
    // mixed channels therefore differ from the first frame on.
    s[2 * i + 1] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 700 * t + 1.0));
  }
  return s;
}

struct MultipartPart {
  std::map<std::string, std::string> headers;  // lower-case names
  std::string content;
  // Reads a quoted parameter of a header, given the header's name in lower case. A missing header
  // or parameter gives an empty string.
  std::string param(const std::string& header, const std::string& name) const {
    auto it = headers.find(header);
    if (it == headers.end()) return {};
    std::string key = name + "=\"";
    // The leading "; " matters: without it, a search for name=" would also match the end of
    // filename=".
    auto at = it->second.find("; " + key);
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return it->second.substr(at, it->second.find('"', at) - at);
  }
};

// Malformed input ends the loop and returns the parts found so far, so callers should check the
// number of parts before they index them.
inline std::vector<MultipartPart> parse_multipart(const std::string& content_type, const std::string& body) {
  std::vector<MultipartPart> parts;
  auto b = content_type.find("boundary=");
  if (b == std::string::npos) return parts;
  // The 9 is the length of "boundary=". The boundary is taken unquoted and up to the end of the
  // header, so it must be the last parameter.
  std::string delim = "--" + content_type.substr(b + 9);
  std::size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    // Two dashes right after the delimiter mark the end of the whole body.
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    std::size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    MultipartPart part;
    std::size_t line = pos;
    while (line < head_end) {
      std::size_t eol = body.find("\r\n", line);
      if (eol > head_end) eol = head_end;
      std::string h = body.substr(line, eol - line);
      auto colon = h.find(':');
      std::string name = h.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      part.headers[name] = h.substr(colon + 2);
      line = eol + 2;
    }
    // The line break before a delimiter belongs to the delimiter and not to the content. Searching
    // for both together keeps line breaks inside a value intact.
    std::size_t next = body.find("\r\n" + delim, head_end + 4);
    if (next == std::string::npos) break;
    part.content = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    // Skips only the line break, so that pos stands on the delimiter again, as the top of the loop
    // expects.
    pos = next + 2;
  }
  return parts;
}

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Names are compared without regard to case, and the first of several equal headers wins.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return std::nullopt;
  }
};

// Serves one connection at a time on 127.0.0.1 in a thread of its own.
class TestHttpServer {
 public:
  enum class Mode {
    Respond,     // the status, the extra headers and the body
    Hang,        // reads the request and never answers
    BrokenBody,  // announces more body than it sends, then closes
  };

  explicit TestHttpServer(Mode mode, int status = 200, std::string body = "{}", std::string extra_headers = {})
      : mode_(mode), status_(status), body_(std::move(body)), extra_headers_(std::move(extra_headers)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. Parallel test
    // runs therefore do not compete for a fixed number.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_fd_, 8);
    // The thread starts only when the socket is listening, so a client may connect as soon as the
    // constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~TestHttpServer() {
    // The flag comes before the join, or the thread would keep waiting for clients. The socket is
    // closed last, when the thread can no longer use it.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/upload") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Counts accepted connections, including those that never deliver a complete request.
  int connections() const { return connections_; }
  // Returns a copy, because the server thread may add to the list while the test reads it.
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A port on 127.0.0.1 where nothing listens.
  static std::uint16_t refused_port() {
    // Binding finds a free port, and closing gives it up without ever listening. Connections are
    // refused as long as no other program takes the port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

 private:
  // Waits in steps of 20 ms so that a stop is noticed quickly. False means either a timeout or a
  // stop; 5000 ms are 250 steps.
  bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (int waited = 0; waited < timeout_ms && !stop_; waited += 20) {
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (!stop_) {
      if (!wait_readable(listen_fd_, 1 << 30)) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      handle(fd);
      ::close(fd);
    }
  }

  // Appends one read of at most 64 KiB. False covers 5 s without data, a stop, a read error and a
  // closed connection, and callers then give up on the request.
  bool read_more(int fd, std::string& data) {
    if (!wait_readable(fd, 5000)) return false;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Reads up to the blank line and then as much body as Content-Length announces. A request that
  // breaks off before that is neither recorded nor answered.
  void handle(int fd) {
    std::string data;
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(fd, data)) return;
    }
    RecordedRequest req;
    std::string head = data.substr(0, head_end);
    std::size_t eol = head.find("\r\n");
    std::string first = head.substr(0, eol);
    req.method = first.substr(0, first.find(' '));
    // The target lies between the first and the last space: "POST /upload HTTP/1.1" gives the 7
    // characters from index 5, "/upload".
    req.target = first.substr(req.method.size() + 1, first.rfind(' ') - req.method.size() - 1);
    std::size_t line = eol == std::string::npos ? head.size() : eol + 2;
    while (line < head.size()) {
      std::size_t end = head.find("\r\n", line);
      if (end == std::string::npos) end = head.size();
      std::string h = head.substr(line, end - line);
      auto colon = h.find(':');
      std::string value = colon + 1 < h.size() ? h.substr(colon + 1) : "";
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(h.substr(0, colon), value);
      line = end + 2;
    }
    std::size_t length = 0;
    if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
    // Reads do not stop at the blank line, so whatever arrived after it is already the start of
    // the body.
    std::string body = data.substr(head_end + 4);
    while (body.size() < length) {
      if (!read_more(fd, body)) return;
    }
    req.body = body.substr(0, length);
    {
      // Recording comes before the answer, so a test can look at the request as soon as its call
      // returns. The lock ends with this block and is not held while a hanging connection waits.
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    std::string answer;
    switch (mode_) {
      case Mode::Respond:
        answer = "HTTP/1.1 " + std::to_string(status_) + " Status\r\nContent-Length: " + std::to_string(body_.size()) +
                 "\r\nConnection: close\r\n" + extra_headers_ + "\r\n" + body_;
        break;
      case Mode::BrokenBody:
        // Announces 1000 bytes more than it sends. The caller then closes the connection, which
        // the client sees as a body cut short.
        answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size() + 1000) +
                 "\r\nConnection: close\r\n\r\n" + body_;
        break;
      case Mode::Hang: {
        // Until the client gives up and closes, or the test ends.
        std::string ignored;
        // A round waits at most 5 s for data, so a client that stays silent longer is dropped.
        while (!stop_ && read_more(fd, ignored)) {
        }
        return;
      }
    }
    (void)!::write(fd, answer.data(), answer.size());
  }

  Mode mode_;
  int status_;
  std::string body_;
  std::string extra_headers_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards requests_ alone. The flag and the counter are atomic, and the settings are fixed before
  // the thread starts.
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace vokt::cloud_upload::testing
