/*
 * Checks that a cancel stops the running recognisers and that permits are handed out in order of
 * arrival. Real children are spawned and registered under the generation read beforehand; a cancel
 * raises the generation, kills what is registered and empties the list, and a registration under
 * the old generation is refused. The generation is shared by the whole process, so the tests
 * compare with the value they read and not with a fixed number.
 */
#include "audio/transcription/kill_switch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/transcription/child_process.h"
#include "audio/transcription/fifo_semaphore.h"
#include "test_support.h"

namespace vokt {
namespace {

using transcription::ChildProcess;
using transcription::ProcessCommand;
using transcription::testing::child_processes;
using transcription::testing::wait_until;

// A child that outlives the test steps unless it is killed: ended by the kill switch it reports
// -SIGKILL, after a full sleep it would report 0.
ProcessCommand sleeper(const char* seconds = "30") {
  ProcessCommand command;
  command.program = "/bin/sleep";
  command.args = {seconds};
  return command;
}

class KillSwitchTest : public ::testing::Test {
 protected:
  // Children handed to the reaper are waited for first, since they could otherwise still show up
  // in the list of child processes.
  void TearDown() override {
    EXPECT_TRUE(wait_until([] { return transcription::children_awaiting_reaper() == 0; }));
    EXPECT_TRUE(child_processes().empty());
  }
  TranscriptionProcess processes_;
};

// Even with no process to kill, each cancel must raise the generation by one and call the settling
// callback once.
TEST_F(KillSwitchTest, CancelWithNothingRunning) {
  const auto before = current_transcription_generation();
  ::testing::internal::CaptureStdout();
  int settled = 0;
  EXPECT_EQ(cancel_transcription(processes_, [&] { ++settled; }), before + 1);
  EXPECT_EQ(cancel_transcription(processes_, [&] { ++settled; }), before + 2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(settled, 2);
  EXPECT_EQ(out, "[KillSwitch] Avbryt begärt\n[KillSwitch] Generation nu " + std::to_string(before + 1) +
                     ", 0 av 0 whisper-cli dödade\n[KillSwitch] Avbryt begärt\n[KillSwitch] Generation nu " +
                     std::to_string(before + 2) + ", 0 av 0 whisper-cli dödade\n");
}

TEST_F(KillSwitchTest, CancelKillsRegisteredChildrenAndCountsOnesThatEndedOnTheirOwn) {
  auto running = ChildProcess::spawn(sleeper());
  auto ended = ChildProcess::spawn(ProcessCommand{"/bin/true", {}, {}, {}});
  ASSERT_TRUE(running.ok() && ended.ok());
  // The second child must have ended before the cancel, or it might be killed as well and the
  // count would be 2 of 2.
  ASSERT_TRUE(wait_until([&] { return ended.value().has_exited().value(); }));
  const auto generation = current_transcription_generation();
  ASSERT_TRUE(register_sidecar_pid(processes_, static_cast<std::uint32_t>(running.value().pid()), generation));
  ASSERT_TRUE(register_sidecar_pid(processes_, static_cast<std::uint32_t>(ended.value().pid()), generation));

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cancel_transcription(processes_, {}), generation + 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[KillSwitch] Killing whisper-cli process PID=" + std::to_string(running.value().pid())),
            std::string::npos);
  EXPECT_NE(out.find(", 1 av 2 whisper-cli dödade"), std::string::npos) << out;
  // 3 is ESRCH, no such process. The ended child is reported on stderr and counts among the 2
  // found but not among those killed.
  EXPECT_EQ(err, "[KillSwitch] Kunde inte döda PID=" + std::to_string(ended.value().pid()) + " (Some(3))\n");
  EXPECT_EQ(processes_.size(), 0u);
  EXPECT_EQ(running.value().wait().value(), -SIGKILL);
  EXPECT_EQ(ended.value().wait().value(), 0);
}

// 4242 is just a number in the list here; it is removed again without a cancel, so no process gets
// a signal.
TEST_F(KillSwitchTest, RegistrationAfterACancelIsRefused) {
  const auto stale = current_transcription_generation();
  raise_transcription_generation();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(register_sidecar_pid(processes_, 4242, stale));
  // The line is printed for the refused registration as well, so it does not prove that the pid is
  // in the list.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[KillSwitch] Registered whisper-cli PID=4242\n");
  EXPECT_FALSE(processes_.contains(4242));
  EXPECT_TRUE(register_sidecar_pid(processes_, 4242, current_transcription_generation()));
  remove_sidecar_pid(processes_, 4242);
  EXPECT_EQ(processes_.size(), 0u);
}

// For kill(), pid 0 means the caller's own process group, and 0xFFFFFFFF turned into a signed
// 32-bit pid is -1, every process the caller may signal. Both must be refused before a signal is
// sent.
TEST_F(KillSwitchTest, NeverSignalsAProcessGroup) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(kill_sidecar_pid(0));
  EXPECT_FALSE(kill_sidecar_pid(0xFFFFFFFFu));
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Kunde inte döda PID=0 "), std::string::npos);
}

// A cancel racing with registrations: every process is stopped, by the kill switch or by the
// refused registration.
TEST_F(KillSwitchTest, CancelRacingWithRegistrationStopsEveryProcess) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 20; ++round) {
    auto child = ChildProcess::spawn(sleeper());
    ASSERT_TRUE(child.ok());
    // Must be read before the canceller starts. Read after the cancel, it would be current again,
    // the registration would be accepted, and nobody would stop the child.
    const auto generation = current_transcription_generation();
    std::thread canceller([&] { cancel_transcription(processes_, {}); });
    const auto pid = static_cast<std::uint32_t>(child.value().pid());
    if (!register_sidecar_pid(processes_, pid, generation)) {
      (void)child.value().terminate();
    }
    canceller.join();
    // Done on either path: the pid may be gone already, taken by the cancel or never entered.
    remove_sidecar_pid(processes_, pid);
    EXPECT_EQ(child.value().wait().value(), -SIGKILL);
  }
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
}

// The test keeps the second permit until the waiters are done, so a single permit circulates. With
// two, a pair of waiters could race for order_mutex and the recorded order would not be fixed.
TEST(FifoSemaphore, ServesWaitersInArrivalOrder) {
  transcription::FifoSemaphore semaphore(2);
  auto first = semaphore.acquire();
  auto second = semaphore.acquire();
  EXPECT_EQ(semaphore.available(), 0u);
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      // Declared before the lock and so released after it: the waiter's number is recorded before
      // the next one can get the permit.
      auto permit = semaphore.acquire();
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // The next waiter starts only once this one waits.
    ASSERT_TRUE(wait_until([&] { return semaphore.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  // One permit goes round: each waiter takes it in turn, in the order they came.
  first.release();
  for (auto& t : waiters) t.join();
  second.release();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(semaphore.available(), 2u);
}

}  // namespace
}  // namespace vokt
