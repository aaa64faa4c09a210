// The updater's peak memory while it downloads and checks a large release, above the memory the
// process holds idle with the update found. A server in a child process streams the release
// (made up as it is sent, so that its own memory is not the process's), signed for the offered
// version and platform but not over these bytes: the whole file is downloaded and checked, and
// refused. Several rounds; the best is judged against the goal (64 MB above idle).
//
//   bench_update_download [MIB] [ROUNDS]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "minisign_tool.h"
#include "platform/shell/plugins/update_flow.h"

namespace fs = std::filesystem;

namespace {

// Counted in decimal megabytes, as above_mb below is, while the size of the release is given in
// MiB: the goal is 64,000,000 bytes, about 61 MiB.
constexpr double kGoalMb = 64.0;

// Finds the line that begins with the key and lets atol skip the blanks and stop at the unit:
// "VmRSS:    5120 kB" gives 5120. The key must carry its colon, or atol would meet the colon first
// and answer 0. -1 when no line matches or the file cannot be read.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return -1;
}

// Starts the peak of the resident memory again from what is resident now.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // The flush forces the write now, so that a refusal by the kernel shows in the answer instead of
  // being lost when the stream closes.
  return static_cast<bool>(out.flush());
}

// Goes on after short sends until all is sent. MSG_NOSIGNAL makes a closed connection an error
// return; without it SIGPIPE would end the server process. An error is not reported to the caller.
void send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Serves the manifest and the release, one connection at a time, until killed.
[[noreturn]] void serve(int listener, const std::string& manifest, std::uint64_t release_size) {
  // This one block of 64 KiB is sent over and over, so the server's memory does not grow with the
  // release: 900 MiB are 14,400 sends of it.
  std::vector<char> block(1 << 16);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // The blank line that ends the request may be split between two reads, so the search runs over
    // all that has been collected and not over the latest piece.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (request.starts_with("GET /update-manifest.json ")) {
      const std::string answer = fmt::format("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
                                             manifest.size(), manifest);
      send_all(client, answer.data(), answer.size());
    } else if (request.starts_with("GET /release.tar.gz ")) {
      const std::string head =
          fmt::format("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: {}\r\n\r\n", release_size);
      send_all(client, head.data(), head.size());
      for (std::uint64_t left = release_size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        send_all(client, block.data(), n);
        left -= n;
      }
    } else {
      send_all(client, "HTTP/1.1 404 X\r\nContent-Length: 0\r\n\r\n", 38);
    }
    ::close(client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 900;
  // Zero, a negative count or text that is no number becomes one round.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!vokt::test::have_minisign()) {
    std::printf("update_download: skipped, needs minisign\n");
    return 0;
  }
  // A writable array, because mkdtemp puts the name it chose in place of the X's.
  char templ[] = "/tmp/vokt-bench-update.XXXXXX";
  const fs::path dir = ::mkdtemp(templ);
  const vokt::test::MinisignKey key(dir / "key");
  // Signed for the version and this platform, over other bytes than the release's.
  const std::string signature = key.sign("andra bytes", false,
                                         "timestamp:1777000000\tfile:vokt-0.13.0-linux-x86_64.tar.gz\t"
                                         "version:0.13.0\tplatform:linux-x86_64");

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still zero, so the system picks a free one at bind; getsockname
  // then reads it back for the URLs below.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("update_download: listen");
    return 1;
  }
  const std::string base = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  const std::string manifest =
      fmt::format(R"({{"version":"0.13.0","notes":"","pub_date":"2026-12-01T10:00:00Z","platforms":{{"linux-x86_64":)"
                  R"({{"url":"{}/release.tar.gz","signature":"{}"}}}}}})",
                  base, vokt::test::base64(signature));
  // The socket listens before the fork, so a connection made before the child reaches accept waits
  // in the queue instead of being refused. serve never returns, so the child runs nothing of what
  // follows.
  const pid_t server = ::fork();
  if (server == 0) serve(listener, manifest, mib << 20);
  ::close(listener);

  const fs::path install = dir / "install";
  fs::create_directories(install);
  vokt::test::spill(install / "vokt", "#!/bin/sh\necho vokt 0.12.6\n");
  fs::permissions(install / "vokt", fs::perms::owner_all);

  // The measure itself: 32 MB touched and given back must show in the peak.
  {
    reset_peak();
    const long before = status_kib("VmRSS:");
    // Filled with ones so that each page is really written and becomes resident.
    std::vector<char> touched(32u << 20, 1);
    const long seen = status_kib("VmHWM:") - before;
    // clear alone keeps the capacity; the 32 MB must be gone before the first idle reading, or
    // they would hide part of the download's own use.
    touched.clear();
    touched.shrink_to_fit();
    // 30,720 KiB of the 32,768 are enough, which leaves 2 MiB for pages that were resident already
    // or were released meanwhile.
    if (seen < (30 << 10)) {
      std::printf("update_download: skipped, the peak memory cannot be measured here (saw %ld KiB of 32 MiB)\n", seen);
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
      std::error_code ec;
      fs::remove_all(dir, ec);
      return 0;
    }
  }

  // Stays at this value when no round was measured, and the summary at the end is then left out.
  double best = 1e18;
  int status = 0;
  for (int round = 1; round <= rounds; ++round) {
    vokt::shell::plugins::UpdateFlow flow(base + "/update-manifest.json", vokt::test::base64(key.public_text()),
                                          install / "vokt");
    const auto offered = flow.check("0.12.6");
    // Two different failures: the check itself went wrong, or it succeeded and found nothing to
    // offer.
    if (!offered || !offered.value()) {
      std::printf("update_download: no update offered: %s\n", offered ? "none" : offered.error().c_str());
      status = 1;
      break;
    }
    std::uint64_t received = 0;
    vokt::shell::plugins::UpdateProgress progress{[](std::optional<std::uint64_t>) {},
                                                  [&](std::size_t n) { received += n; }, [] {}};
    // Read after the check, so that what the flow holds for the found update counts as idle. The
    // peak is reset next, or an earlier round's peak would be counted again.
    const long idle_kib = status_kib("VmRSS:");
    if (!reset_peak()) {
      std::printf("update_download: skipped, /proc/self/clear_refs cannot be written\n");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const vokt::Status installed = flow.download_and_install("0.13.0", progress);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak_kib = status_kib("VmHWM:");
    // From KiB to decimal megabytes: 62,500 KiB above idle are exactly 64.0 MB.
    const double above_mb = static_cast<double>(peak_kib - idle_kib) * 1024.0 / 1e6;
    // Only the refusal with this text counts. A lost connection is a failure too, but it would not
    // show that the whole file was checked.
    const bool refused = !installed && installed.error().find("stämmer inte") != std::string::npos;
    std::printf("round %d: %.0f MiB downloaded in %.1f s, idle %.1f MB, peak %.1f MB, %.1f MB above idle%s\n", round,
                static_cast<double>(received) / (1 << 20), seconds, idle_kib * 1024.0 / 1e6, peak_kib * 1024.0 / 1e6,
                above_mb, refused ? "" : " (NOT refused for its signature)");
    std::fflush(stdout);
    // A round that stopped early or failed in another way makes the exit code 1, though its figure
    // still takes part in the best.
    if (!refused || received != (mib << 20)) status = 1;
    best = std::min(best, above_mb);
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  // With an error code, remove_all does not throw, so files that cannot be removed leave the
  // result as it is.
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (best < 1e18) {
    std::printf(
        "update_download peak above idle during download and check of %llu MiB: %.1f MB (goal <= %.0f MB), "
        "%.2f of the goal\n",
        static_cast<unsigned long long>(mib), best, kGoalMb, best / kGoalMb);
    if (best > kGoalMb) status = 1;
  }
  return status;
}
