// A downloaded release installed into the folder of the program: only the program's own files
// change, the user's stay byte for byte; a release that would write over a file of the user's,
// or whose program does not run here, changes nothing; an install killed at any moment leaves
// the old release or, once the next start has finished it, the new one, never a mix.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "installation_tree.h"
#include "platform/release/release_list.h"
#include "platform/shell/plugins/release_install.h"
#include "release_tar.h"

namespace vokt::shell::plugins {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::put_file;
using test::tree;

constexpr const char* kNewProgram = "#!/bin/sh\necho vokt 0.13.0\n";

// An executable of another processor: the header of this machine's /bin/true, its machine
// field changed to AArch64.
std::string foreign_program() {
  std::string bytes = file_bytes("/bin/true");
  if (bytes.size() > 19 && bytes.compare(0, 4,
                                         "\x7f"
                                         "ELF") == 0) {
    const bool aarch64 = bytes[18] == '\xb7' && bytes[19] == 0;
    bytes[18] = aarch64 ? '\x3e' : '\xb7';  // whichever this machine is not
    bytes[19] = 0;
  }
  return bytes;
}

class ReleaseInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vokt-install.XXXXXX";
    dir_ = ::mkdtemp(templ);
    folder_ = dir_ / "vokt";
  }
  void TearDown() override {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory() && !it->is_symlink()) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(folder_.c_str(), 0755);
    fs::remove_all(dir_, ec);
  }

  // The old release as `tar -x` leaves it (with its list), and the user's things beside it.
  void lay_out_old() {
    fs::remove_all(folder_);
    put_file(folder_ / "vokt", "#!/bin/sh\necho vokt 0.12.6\n", 0755);
    put_file(folder_ / "vokt-window.so", "old module");
    put_file(folder_ / ".vokt-release",
             release::format_release_list({"0.12.6", {".vokt-release", "vokt", "vokt-window.so"}}));
    test::add_users_own(folder_);
  }

  std::string release(const std::string& program = kNewProgram,
                      std::vector<test::TarEntry> more = {{"vokt/icons/com.vokt.desktop.svg", "<svg/>"}}) {
    std::vector<test::TarEntry> entries = {
        {"vokt/", "", 0755, '5'}, {"vokt/vokt", program, 0755}, {"vokt/vokt-window.so", "new module"}};
    entries.insert(entries.end(), more.begin(), more.end());
    return test::tar_archive(entries);
  }

  // What the folder holds once the release of release() is in.
  std::map<std::string, std::string> new_tree(std::map<std::string, std::string> old_tree) {
    old_tree["vokt"] = std::string("493 ") + kNewProgram;
    old_tree["vokt-window.so"] = "420 new module";
    old_tree["icons/"] = "dir";
    old_tree["icons/com.vokt.desktop.svg"] = "420 <svg/>";
    old_tree[".vokt-release"] =
        "420 " + release::format_release_list(
                     {"0.13.0", {".vokt-release", "icons/com.vokt.desktop.svg", "vokt", "vokt-window.so"}});
    return old_tree;
  }

  // The install as the updater runs it: the folder held, the archive downloaded into staging.
  Status install(const std::string& archive, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto lock = release::InstallLock::take(folder_);
    if (!lock) return Error{lock.error()};
    auto staging = release::prepare_staging(folder_, lock.value());
    if (!staging) return Error{staging.error()};
    put_file(staging.value() / "download", archive);
    return install_release(folder_, lock.value(), {staging.value() / "download", "vokt", "0.13.0", limit});
  }

  fs::path dir_, folder_;
};

TEST_F(ReleaseInstallTest, AnUpdateChangesOnlyTheProgramsOwnFiles) {
  lay_out_old();
  const auto before = tree(folder_);
  auto installed = install(release());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(tree(folder_), new_tree(before));

  // The same from a release unpacked before releases carried their list: only the program and
  // its module were the program's.
  lay_out_old();
  fs::remove(folder_ / ".vokt-release");
  auto without_list = tree(folder_);
  installed = install(release());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(tree(folder_), new_tree(without_list));
}

TEST_F(ReleaseInstallTest, AReleaseThatWouldTakeTheUsersPlaceOrDoesNotRunHereChangesNothing) {
  struct Case {
    const char* name;
    std::string archive;
    const char* refusal;
    std::function<void()> arrange = [] {};
  } cases[] = {
      {"a file of the user's where the release puts one",
       release(kNewProgram, {{"vokt/anteckning.txt", "the release's note"}}),
       "anteckning.txt i installationsmappen "
       "hör inte till Vokt"},
      {"a link of the user's where the release has a folder", release(),
       "icons i installationsmappen hör inte till Vokt", [this] { fs::create_symlink("bilder", folder_ / "icons"); }},
      {"a folder of the user's where the release puts a file", release(kNewProgram, {{"vokt/bilder", "a file"}}),
       "bilder i installationsmappen hör inte till Vokt"},
      {"a program of another processor", release(foreign_program()), "kan inte köras på den här datorn"},
      {"a program that fails", release("#!/bin/sh\necho vokt 0.13.0\nexit 1\n"), "kan inte köras på den här datorn"},
      {"a program of another version", release("#!/bin/sh\necho vokt 0.12.7\n"), "är inte version 0.13.0"},
      {"a program that hangs", release("#!/bin/sh\nexec sleep 600\n"), "startade inte inom 1 sekunder"},
      {"no program", test::tar_archive({{"vokt/vokt-window.so", "module"}}), "saknar programfilen vokt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out_old();
    c.arrange();
    const auto before = tree(folder_);
    auto installed = install(c.archive, std::chrono::seconds(1));
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.refusal), std::string::npos) << installed.error();
    EXPECT_EQ(tree(folder_), before);
  }
}

// A distribution package leaves its folders read-only for everyone, which does not stop root.
TEST_F(ReleaseInstallTest, AFolderItsOwnerMadeReadOnlyIsNotTheProgramsToUpdate) {
  lay_out_old();
  put_file(folder_ / ".vokt-release",
           release::format_release_list({"0.12.6", {".vokt-release", "icons/com.vokt.desktop.svg", "vokt"}}));
  put_file(folder_ / "icons" / "com.vokt.desktop.svg", "<svg/>");
  EXPECT_TRUE(check_release_folder(folder_));
  for (const fs::path& read_only : {folder_, folder_ / "icons"}) {
    SCOPED_TRACE(read_only.string());
    ::chmod(read_only.c_str(), 0555);
    const Status checked = check_release_folder(folder_);
    ::chmod(read_only.c_str(), 0755);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), std::string(kReadOnlyInstallText) + ": mappen " + read_only.string() +
                                   " är skrivskyddad. En sådan installation uppdateras av pakethanteraren.");
  }
}

// Whether the folder's install lock could be taken within a few seconds (and was let go again).
bool wait_until_free(const fs::path& folder) {
  for (int i = 0; i < 500; ++i) {
    auto lock = release::InstallLock::try_take(folder);
    if (lock && lock.value()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ReleaseInstallTest, AKillAtAnyMomentLeavesTheOldOrTheNewReleaseAndTheUsersFiles) {
  std::vector<test::TarEntry> more;
  // Many files, so that a kill can land in the middle of the unpacking and of the renames.
  for (int i = 0; i < 200; ++i)
    more.push_back({"vokt/resources/part-" + std::to_string(i), std::string(4096, static_cast<char>('a' + i % 26))});
  const std::string archive = release(kNewProgram, more);
  lay_out_old();
  const auto old_tree = tree(folder_);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(install(archive));
  const auto whole = std::chrono::steady_clock::now() - started;
  const auto new_files = tree(folder_);

  // The assertions hold wherever the kill lands; the delays only spread the kill points.
  for (int step = 0; step <= 12; step += 2) {
    SCOPED_TRACE(step);
    lay_out_old();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(install(archive) ? 0 : 1);
    std::this_thread::sleep_for(whole * step / 10);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The next start comes once nothing of the killed install holds the folder: a kill during
    // the start of the staged program's check leaves its spawned child holding a copy of the
    // lock until it executes the program, a moment later; a start meanwhile rightly takes the
    // folder for another process's install and leaves its staging folder alone.
    ASSERT_TRUE(wait_until_free(folder_));
    // The next start.
    auto finished = release::finish_interrupted_install(folder_);
    ASSERT_TRUE(finished) << finished.error();
    const auto found = tree(folder_);
    if (found != old_tree) {
      EXPECT_EQ(found, new_files) << "neither the old release nor the new one";
    }
    EXPECT_FALSE(fs::exists(folder_ / release::kStagingName));
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir_)) beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"vokt"});
  }
}

}  // namespace
}  // namespace vokt::shell::plugins
