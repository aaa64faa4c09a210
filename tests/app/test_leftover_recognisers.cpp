/*
 * Starts real processes from copies of the system's sleep program and looks at which ones
 * stop_leftover_recognisers kills. A process must both run from the given folder and carry a
 * recogniser's name, so one child breaks each condition alone. The last test covers how an
 * optional exit code is put into words.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "app/app.h"
#include "platform/shell/e2e_support.h"

namespace vokt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(StopLeftoverRecognisers, EndsOnlyRecognisersFromOurOwnBinariesFolder) {
  e2e::TempDir tmp;
  const fs::path ours = tmp.path / "binaries";
  const fs::path elsewhere = tmp.path / "elsewhere";
  fs::create_directories(ours);
  fs::create_directories(elsewhere);
  const fs::path sleep_program = fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep";
  for (const fs::path& p :
       {ours / "whisper-cli", ours / "whisper-cli-cuda", ours / "helper", elsewhere / "whisper-cli"})
    fs::copy_file(sleep_program, p);

  const fs::path log = tmp.path / "out.txt";
  // Thirty seconds is far longer than the waits below, so a child that has ended was killed.
  e2e::Child ours_plain = e2e::Child::spawn({(ours / "whisper-cli").string(), "30"}, {}, log, log);
  e2e::Child ours_variant = e2e::Child::spawn({(ours / "whisper-cli-cuda").string(), "30"}, {}, log, log);
  e2e::Child ours_other_name = e2e::Child::spawn({(ours / "helper").string(), "30"}, {}, log, log);
  e2e::Child foreign = e2e::Child::spawn({(elsewhere / "whisper-cli").string(), "30"}, {}, log, log);
  // posix_spawn returns once the child has run its program, so /proc already shows it.
  for (const e2e::Child* c : {&ours_plain, &ours_variant, &ours_other_name, &foreign}) ASSERT_TRUE(c->started());

  stop_leftover_recognisers(ours);

  // A child ended by a signal reports 128 plus its number, here 137; sleep ending by itself would
  // give 0.
  EXPECT_EQ(ours_plain.wait(2s), 128 + SIGKILL);
  EXPECT_EQ(ours_variant.wait(2s), 128 + SIGKILL);
  // No value after a wait of zero means the child is still running.
  EXPECT_EQ(ours_other_name.wait(0ms), std::nullopt);
  EXPECT_EQ(foreign.wait(0ms), std::nullopt);
}

TEST(StopLeftoverRecognisers, AMissingFolderIsNoError) {
  e2e::TempDir tmp;
  // Nothing to compare: the test passes if the call returns normally.
  stop_leftover_recognisers(tmp.path / "no-such-folder");
}

// Zero is a code like the others and must not read as "None".
TEST(ExitCodeText, ReadsNoneOrSomeWithTheCode) {
  EXPECT_EQ(describe_exit_code(std::nullopt), "None");
  EXPECT_EQ(describe_exit_code(0), "Some(0)");
  EXPECT_EQ(describe_exit_code(101), "Some(101)");
}

}  // namespace
}  // namespace vokt
