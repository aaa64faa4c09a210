// The paced main loop without a server: a pipe stands in for the server's socket, and its
// callback reads one byte per pass, as libpulse reads one piece of one packet per pass.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/pulse/paced_mainloop.h"

namespace vokt::platform::pulse {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  bool ok() const { return fds[0] >= 0; }
};

// Counts the passes that found the pipe readable; reads one byte in each unless told not to.
struct Reader {
  int fd = -1;
  bool reads = true;
  std::mutex mutex;
  std::condition_variable changed;
  int passes = 0;
  int bytes = 0;

  static void on_ready(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
    auto* r = static_cast<Reader*>(self);
    char byte = 0;
    const bool got = r->reads && read(r->fd, &byte, 1) == 1;
    {
      std::lock_guard lock(r->mutex);
      r->passes += 1;
      if (got) r->bytes += 1;
    }
    r->changed.notify_all();
  }

  bool wait_for_bytes(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return bytes >= n; });
  }
};

TEST(PulsePacedMainloop, ReadsEverythingGatheredBeforeItSleepsAgain) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  // A long interval: were each piece read on a wake-up of its own, twelve would take seconds.
  PacedMainloop loop(200ms);
  ASSERT_TRUE(loop.valid());
  Reader reader;
  reader.fd = pipe.fds[0];
  loop.api()->io_new(loop.api(), pipe.fds[0], PA_IO_EVENT_INPUT, &Reader::on_ready, &reader);
  ASSERT_TRUE(loop.start());

  for (int round = 0; round < 3; ++round) {
    const auto before = loop.wakeups();
    const char twelve[12] = {};
    ASSERT_EQ(write(pipe.fds[1], twelve, sizeof(twelve)), 12);
    ASSERT_TRUE(reader.wait_for_bytes(12 * (round + 1)));
    EXPECT_LE(loop.wakeups() - before, 2u) << "round " << round + 1;
  }
  loop.stop();
}

TEST(PulsePacedMainloop, ADescriptorThatStaysReadyIsStillPaced) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  PacedMainloop loop(10ms);
  ASSERT_TRUE(loop.valid());
  Reader reader;
  reader.fd = pipe.fds[0];
  reader.reads = false;
  loop.api()->io_new(loop.api(), pipe.fds[0], PA_IO_EVENT_INPUT, &Reader::on_ready, &reader);
  ASSERT_EQ(write(pipe.fds[1], "x", 1), 1);
  ASSERT_TRUE(loop.start());

  // Passes without sleeping would never come back to a wake-up.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (loop.wakeups() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  loop.lock();
  const auto wakeups = loop.wakeups();
  int passes = 0;
  {
    std::lock_guard lock(reader.mutex);
    passes = reader.passes;
  }
  loop.unlock();
  EXPECT_GE(wakeups, 4u);
  EXPECT_LE(passes, static_cast<int>(wakeups) * (PacedMainloop::kMaxDrainPasses + 1));
  loop.stop();
}

TEST(PulsePacedMainloop, ItsThreadCarriesTheNameItWasStartedWith) {
  PacedMainloop loop(20ms);
  ASSERT_TRUE(loop.valid());
  std::promise<std::string> seen;
  loop.api()->defer_new(
      loop.api(),
      [](pa_mainloop_api* api, pa_defer_event* event, void* data) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        static_cast<std::promise<std::string>*>(data)->set_value(name);
        api->defer_enable(event, 0);
      },
      &seen);
  std::future<std::string> name = seen.get_future();
  ASSERT_TRUE(loop.start("vokt-pulse-test"));
  ASSERT_EQ(name.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(name.get(), "vokt-pulse-test");
  loop.stop();
}

}  // namespace
}  // namespace vokt::platform::pulse
