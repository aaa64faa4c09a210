// Release archives as the tar program writes them (its own format and POSIX ustar, long names
// included), unpacked into a fresh folder.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "minisign_tool.h"
#include "platform/shell/plugins/release_archive.h"

namespace vokt::shell::plugins {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spill;

std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    const auto perms = static_cast<unsigned>(fs::symlink_status(entry.path()).permissions());
    found[name] = (entry.is_directory() ? "dir " : slurp(entry.path()) + " ") + std::to_string(perms & 0777);
  }
  return found;
}

TEST(ReleaseArchive, WhatTarWritesUnpacksAsItWas) {
  if (std::system("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs tar";
  char templ[] = "/tmp/vokt-archive.XXXXXX";
  const fs::path dir = ::mkdtemp(templ);
  const fs::path source = dir / "release";
  // Longer than the 100 bytes of a tar name: ustar splits it, GNU tar writes a long-name entry.
  const fs::path deep = source / "resources" / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(deep);
  fs::create_directories(source / "binaries");
  spill(source / "vokt", "program");
  ::chmod((source / "vokt").c_str(), 0700);
  spill(source / "vokt-window.so", "module");
  spill(deep / (std::string(40, 'c') + ".bin"), "deep file");
  const auto expected = [&] {
    auto t = tree(source);
    t["vokt"] = "program 493";  // an executable entry is 0755 whatever its own mode
    for (auto& [name, value] : t) {
      if (value.starts_with("dir "))
        value = "dir 493";
      else if (name != "vokt")
        value = value.substr(0, value.rfind(' ')) + " 420";
    }
    return t;
  }();

  for (const char* format : {"gnu", "ustar"}) {
    SCOPED_TRACE(format);
    const fs::path archive = dir / (std::string(format) + ".tar");
    const std::string command =
        "tar --format=" + std::string(format) + " -C '" + source.string() + "' -cf '" + archive.string() + "' .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = slurp(archive);
    const fs::path into = dir / (std::string(format) + "-unpacked");
    fs::create_directory(into);
    auto unpacked =
        unpack_release_archive(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), into);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(tree(into), expected);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vokt::shell::plugins
