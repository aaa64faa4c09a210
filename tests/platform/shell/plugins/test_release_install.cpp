// The installation folder swapped as a whole: an install killed at any moment leaves the old
// release or the new one at the installation's path, never a mix, and the next install clears
// what the killed one left beside it.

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

#include "minisign_tool.h"
#include "platform/shell/plugins/release_install.h"
#include "release_tar.h"

namespace vokt::shell::plugins {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spill;

std::map<std::string, std::string> files_of(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found[entry.path().lexically_relative(folder).string()] = slurp(entry.path());
  }
  return found;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ReleaseInstall, AKillAtAnyMomentLeavesTheOldOrTheNewRelease) {
  char templ[] = "/tmp/vokt-release.XXXXXX";
  const fs::path dir = ::mkdtemp(templ);
  const fs::path install = dir / "vokt";
  std::vector<test::TarEntry> entries = {{"vokt", "new program", 0755}, {"vokt-window.so", "new module"}};
  std::map<std::string, std::string> new_files = {{"vokt", "new program"}, {"vokt-window.so", "new module"}};
  // Many files, so that a kill can land in the middle of the unpacking.
  for (int i = 0; i < 200; ++i) {
    const std::string name = "resources/part-" + std::to_string(i);
    entries.push_back({name, std::string(4096, static_cast<char>('a' + i % 26))});
    new_files[name] = entries.back().data;
  }
  const std::string archive = test::tar_archive(entries);
  const std::map<std::string, std::string> old_files = {{"vokt", "old program"}, {"vokt-window.so", "old module"}};

  // Kill points from before the first file to after the switch; the install is timed once.
  auto lay_out_old = [&] {
    fs::remove_all(install);
    fs::create_directories(install);
    for (const auto& [name, bytes] : old_files) spill(install / name, bytes);
    ::chmod((install / "vokt").c_str(), 0755);
  };
  lay_out_old();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(install_release(install, "vokt", bytes_of(archive)));
  const auto whole = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(files_of(install), new_files);

  // The assertions hold wherever the kill lands; the delays only spread the kill points.
  for (int step = 0; step <= 12; step += 2) {
    SCOPED_TRACE(step);
    lay_out_old();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(install_release(install, "vokt", bytes_of(archive)) ? 0 : 1);
    std::this_thread::sleep_for(whole * step / 10);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto found = files_of(install);
    if (found != old_files) {
      EXPECT_EQ(found, new_files) << "neither the old release nor the new one";
    }
    // What the killed install left beside the folder goes with the next one.
    ASSERT_TRUE(install_release(install, "vokt", bytes_of(archive)));
    EXPECT_EQ(files_of(install), new_files);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir)) beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"vokt"});
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vokt::shell::plugins
