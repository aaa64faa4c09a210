// An install changes only the program's own files, all or nothing: killed at any step after its
// commit, the next start finishes it; killed before, the installed release stays. The user's
// files in the folder stay byte for byte whatever happens.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installation_tree.h"
#include "platform/release/release_journal.h"
#include "platform/release/release_list.h"

namespace vokt::release {
namespace {

namespace fs = std::filesystem;
using test::put_file;
using test::tree;

class ReleaseJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vokt-journal.XXXXXX";
    dir_ = ::mkdtemp(templ);
    folder_ = dir_ / "vokt";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The old release (its list included; "share/old.txt" goes with the update) and the user's.
  void lay_out_old() {
    fs::remove_all(folder_);
    put_file(folder_ / "vokt", "old program", 0755);
    put_file(folder_ / "vokt-window.so", "old module");
    put_file(folder_ / "share" / "old.txt", "dropped by the new release");
    put_file(folder_ / "share" / "mine.txt", "the user's file in a folder of the release");
    put_file(folder_ / ".vokt-release",
             format_release_list({"0.12.6", {".vokt-release", "share/old.txt", "vokt", "vokt-window.so"}}));
    test::add_users_own(folder_);
  }

  // The new release unpacked into a fresh staging folder, and its plan.
  InstallPlan stage_new(const InstallLock& lock) {
    auto staging = prepare_staging(folder_, lock);
    EXPECT_TRUE(staging) << staging.error();
    const fs::path staged = staged_release_folder(staging.value());
    put_file(staged / "vokt", "new program", 0755);
    put_file(staged / "vokt-window.so", "new module");
    put_file(staged / "icons" / "com.vokt.desktop.svg", "<svg/>");
    put_file(staged / ".vokt-release", format_release_list({"0.13.0", new_files()}));
    return {"0.13.0", {".vokt-release", "icons/com.vokt.desktop.svg", "vokt-window.so", "vokt"}, {"share/old.txt"}};
  }

  static std::vector<std::string> new_files() {
    return {".vokt-release", "icons/com.vokt.desktop.svg", "vokt", "vokt-window.so"};
  }

  // What the folder holds once the update is in: the new release, the user's things as they were.
  std::map<std::string, std::string> expected_new(const std::map<std::string, std::string>& old_tree) {
    auto expected = old_tree;
    expected.erase("share/old.txt");
    expected["vokt"] = "493 new program";
    expected["vokt-window.so"] = "420 new module";
    expected["icons/"] = "dir";
    expected["icons/com.vokt.desktop.svg"] = "420 <svg/>";
    expected[".vokt-release"] = "420 " + format_release_list({"0.13.0", new_files()});
    return expected;
  }

  fs::path dir_, folder_;
};

// The child stands for the program killed at the step: it ends there without another word.
TEST_F(ReleaseJournalTest, AnInstallKilledAtAnyStepIsFinishedByTheNextStartAndKeepsTheUsersFiles) {
  lay_out_old();
  const auto old_tree = tree(folder_);
  const auto new_tree = expected_new(old_tree);
  std::vector<std::string> steps;
  {
    auto lock = InstallLock::take(folder_);
    ASSERT_TRUE(lock);
    const InstallPlan plan = stage_new(lock.value());
    ASSERT_TRUE(commit_install(folder_, plan, lock.value()));
    auto finished = finish_install(folder_, lock.value(), [&](std::string_view step) { steps.emplace_back(step); });
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_TRUE(finished.value().installed);
  }
  EXPECT_EQ(tree(folder_), new_tree);
  ASSERT_EQ(steps.size(), 6u) << "four files put, one dropped, finished";

  // -1: killed after staging, before the commit; then after each step but the last.
  for (int kill_at = -1; kill_at + 1 < static_cast<int>(steps.size()); ++kill_at) {
    SCOPED_TRACE(kill_at < 0 ? "before the commit" : steps[kill_at]);
    lay_out_old();
    const pid_t child = ::fork();
    if (child == 0) {
      auto lock = InstallLock::take(folder_);
      const InstallPlan plan = stage_new(lock.value());
      if (kill_at < 0) ::_exit(0);
      if (!commit_install(folder_, plan, lock.value())) ::_exit(2);
      int seen = 0;
      (void)finish_install(folder_, lock.value(), [&](std::string_view) {
        if (seen++ == kill_at) ::_exit(0);
      });
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(folder_ / kStagingName));

    auto finished = finish_interrupted_install(folder_);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished.value().installed, kill_at >= 0);
    EXPECT_EQ(tree(folder_), kill_at >= 0 ? new_tree : old_tree);
    // Finished once, there is nothing more to do.
    auto again = finish_interrupted_install(folder_);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again.value().installed);
  }
}

TEST_F(ReleaseJournalTest, AFolderOfTheStagingNameThatTheProgramDidNotMakeIsLeftAlone) {
  lay_out_old();
  put_file(folder_ / kStagingName / "ready", "the user's, whatever it says");
  put_file(folder_ / kStagingName / "release" / "vokt", "not a release");
  const auto before = tree(folder_);
  auto finished = finish_interrupted_install(folder_);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_FALSE(finished.value().installed);
  auto lock = InstallLock::take(folder_);
  ASSERT_TRUE(lock);
  auto staging = prepare_staging(folder_, lock.value());
  ASSERT_FALSE(staging);
  EXPECT_NE(staging.error().find("hör inte till Vokt"), std::string::npos) << staging.error();
  EXPECT_EQ(tree(folder_), before);
}

TEST_F(ReleaseJournalTest, OneProcessAtATimeHoldsTheFolder) {
  lay_out_old();
  auto held = InstallLock::try_take(folder_);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held.value());
  auto second = InstallLock::try_take(folder_);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second.value());
  // An install the holder is downloading is not the next start's to clear.
  auto staging = prepare_staging(folder_, *held.value());
  ASSERT_TRUE(staging);
  put_file(staging.value() / "download", "half an archive");
  auto finished = finish_interrupted_install(folder_);
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished.value().installed);
  EXPECT_TRUE(fs::exists(staging.value() / "download"));
  held.value().reset();
  auto taken = InstallLock::try_take(folder_);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken.value());
}

}  // namespace
}  // namespace vokt::release
