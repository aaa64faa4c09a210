/*
 * Starts a real sleep process and follows it through its life: running, killed but not collected,
 * and collected. Each check rests on the state the step before it left, so the order of the steps
 * matters. A second test uses an empty name to show that neither the parent nor the test process
 * itself is listed.
 */
#include "platform/shell/child_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace vokt::shell {
namespace {

// If the spawn fails, pid stays 0. The caller must check for that before it signals, because kill
// with 0 reaches the whole process group.
pid_t start_sleep() {
  char program[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {program, seconds, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  return pid;
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) { return std::ranges::find(pids, pid) != pids.end(); }

TEST(ChildProcesses, AChildIsFoundByItsNameAndCountsAsEndedFromTheMomentItIsAZombie) {
  const pid_t child = start_sleep();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(contains(children_named("sle"), child));
  EXPECT_FALSE(contains(children_named("WebKit"), child));
  EXPECT_FALSE(process_ended(child));

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  siginfo_t info{};
  // Wait for the end without collecting it: the child stays a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(process_ended(child));

  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(process_ended(child));
  EXPECT_FALSE(contains(children_named("sle"), child));
}

TEST(ChildProcesses, OnlyOwnChildrenAreListed) {
  // This process's parent is no child of ours, whatever its name.
  EXPECT_FALSE(contains(children_named(""), ::getppid()));
  EXPECT_FALSE(contains(children_named(""), ::getpid()));
}

}  // namespace
}  // namespace vokt::shell
