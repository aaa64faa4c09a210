// Release archives as the tar program writes them (its own format, POSIX ustar and pax, long
// names included, plain or compressed), unpacked from their file into a fresh folder without
// their top folder "vokt/".

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "minisign_tool.h"
#include "platform/shell/plugins/release_archive.h"
#include "release_tar.h"

namespace vokt::shell::plugins {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spill;

// Maps the path of each entry below the folder, relative to it, to its kind or contents followed
// by its permissions in decimal, so one map comparison covers names, contents and modes: a folder
// of mode 0755 becomes "dir 493", a file "module" of mode 0644 becomes "module 420".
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
  const fs::path source = dir / "release" / "vokt";
  // Longer than the 100 bytes of a tar name: ustar splits it, GNU tar writes a long-name entry.
  const fs::path deep = source / "resources" / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(deep);
  // This folder stays empty: it shows that a folder with no files in it is unpacked too, which the
  // list of files below cannot show.
  fs::create_directories(source / "binaries");
  spill(source / "vokt", "program");
  ::chmod((source / "vokt").c_str(), 0700);
  spill(source / "vokt-window.so", "module");
  // As an archive member this file's name is 181 bytes: 5 for "vokt/", 10 for "resources/", 61 and
  // 61 for the two long folders with their slashes, and 44 for the file.
  spill(deep / (std::string(40, 'c') + ".bin"), "deep file");
  // The modes in the source depend on the umask and on the chmod above, so the expected tree takes
  // names and contents from the source but fixed modes: 493 (0755) for folders and the program,
  // 420 (0644) for other files.
  const auto expected = [&] {
    auto t = tree(source);
    t["vokt"] = "program 493";  // an executable entry is 0755 whatever its own mode
    // The mode is cut off at the last space, since contents may hold spaces themselves: "deep file
    // 384" becomes "deep file 420".
    for (auto& [name, value] : t) {
      if (value.starts_with("dir "))
        value = "dir 493";
      else if (name != "vokt")
        value = value.substr(0, value.rfind(' ')) + " 420";
    }
    return t;
  }();

  // The returned list holds files only, without "vokt/", and is compared in order, so it has to
  // come out sorted by path.
  const std::vector<std::string> files = {
      "resources/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(40, 'c') + ".bin", "vokt",
      "vokt-window.so"};

  // Options and members go into the shell command unquoted, so one string can hold several
  // arguments. The member "." gives names that begin with "./", which must count as lying in
  // "vokt/" all the same.
  struct Form {
    const char* name;
    const char* options;
    const char* members;
  } forms[] = {{"gnu", "--format=gnu", "vokt"},
               {"ustar", "--format=ustar", "vokt"},
               {"pax", "--format=pax", "vokt"},
               {"pax-gzip", "--format=pax --gzip", "vokt"},
               {"pax-dot", "--format=pax", "."}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const fs::path archive = dir / (std::string(form.name) + ".tar");
    const std::string command = "tar " + std::string(form.options) + " -C '" + source.parent_path().string() +
                                "' -cf '" + archive.string() + "' " + form.members;
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Each form gets a folder of its own, so a file one form fails to write cannot be hidden by an
    // earlier one.
    const fs::path into = dir / (std::string(form.name) + "-unpacked");
    fs::create_directory(into);
    auto unpacked = unpack_release_archive(archive, into);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(unpacked.value(), files);
    EXPECT_EQ(tree(into), expected);
  }
  fs::remove_all(dir);
}

// Writes the bytes to a file beside the target folder, not in it, and unpacks that file; callers
// need a target whose parent they may write to.
Result<std::vector<std::string>> unpack_bytes(const std::string& bytes, const fs::path& into) {
  const fs::path archive = into.parent_path() / "archive.bin";
  spill(archive, bytes);
  return unpack_release_archive(archive, into);
}

// Links and names leaving the folder refuse the whole archive in every form tar writes them.
TEST(ReleaseArchive, TarWrittenLinksAndEscapingNamesAreRefused) {
  if (std::system("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs tar";
  char templ[] = "/tmp/vokt-archive.XXXXXX";
  const fs::path dir = ::mkdtemp(templ);
  const fs::path source = dir / "release";
  fs::create_directories(source / "vokt");
  spill(source / "vokt" / "vokt", "program");
  fs::create_symlink("/etc", source / "vokt" / "binaries");
  // Tar records a hard link only when the first name of the file is already in the archive, which
  // is why the case below names vokt/vokt before vokt/vokt-copy.
  fs::create_hard_link(source / "vokt" / "vokt", source / "vokt" / "vokt-copy");
  spill(source / "stray", "beside the top folder");
  struct Case {
    const char* name;
    const char* options;
    const char* members;
    const char* refusal;
  } cases[] = {
      {"pax symbolic link", "--format=pax", "vokt/vokt vokt/binaries", "varken en fil eller en mapp"},
      {"gnu symbolic link", "--format=gnu --gzip", "vokt/vokt vokt/binaries", "varken en fil eller en mapp"},
      {"pax hard link", "--format=pax", "vokt/vokt vokt/vokt-copy", "varken en fil eller en mapp"},
      {"pax name leaving the folder", "--format=pax --transform=s,^,../, --show-transformed-names", "vokt/vokt",
       "pekar ut ur mappen"},
      {"pax absolute name", "--format=pax --transform=s,^,/tmp/, -P", "vokt/vokt", "pekar ut ur mappen"},
      {"a file beside the top folder", "--format=pax", "vokt/vokt stray", "ligger inte i mappen vokt/"},
      {"no top folder", "--format=pax --transform=s,^vokt/,,", "vokt/vokt", "ligger inte i mappen vokt/"},
      {"the update's own folder", "--format=pax --transform=s,^vokt/,vokt/.vokt-update/,", "vokt/vokt",
       "uppdateringens eget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = dir / "case.tar";
    const std::string command =
        "tar " + std::string(c.options) + " -C '" + source.string() + "' -cf '" + archive.string() + "' " + c.members;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const fs::path into = dir / "unpacked";
    fs::remove_all(into);
    fs::create_directory(into);
    auto unpacked = unpack_bytes(slurp(archive), into);
    ASSERT_FALSE(unpacked);
    EXPECT_NE(unpacked.error().find(c.refusal), std::string::npos) << unpacked.error();
    // The target is dir/unpacked, so a name such as ../vokt/vokt would land in dir/vokt.
    // symlink_status sees a link itself, even one whose target does not exist.
    EXPECT_FALSE(fs::exists(fs::symlink_status(into / "binaries")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "vokt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "stray")));
  }
  fs::remove_all(dir);
}

// An archive is whole only with its end marker; other archive formats and plain data are refused.
TEST(ReleaseArchive, CutOffOrForeignArchivesAreRefused) {
  char templ[] = "/tmp/vokt-archive.XXXXXX";
  const fs::path dir = ::mkdtemp(templ);
  // Each member is a 512-byte header and its data filled up to 512 bytes, and the last 1024 bytes
  // are the end marker. The two members take 2048 bytes; 512 + 512 + 100 therefore cuts 100 bytes
  // into the second header, and 512 + 3 leaves three of the seven bytes of "program".
  const std::string whole = test::tar_archive({{"vokt/vokt", "program", 0755}, {"vokt/vokt-window.so", "module"}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;
  } cases[] = {
      {"no end marker", whole.substr(0, whole.size() - 1024), "tar slut"},
      {"cut inside a header", whole.substr(0, 512 + 512 + 100), "tar slut"},
      {"cut inside the data", whole.substr(0, 512 + 3), "tar slut"},
      {"only the end marker", std::string(1024, '\0'), "tomt"},
      {"nothing", "", "tomt"},
      {"zip archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "inte ett tar-arkiv"},
      {"plain data", std::string(2048, 'x'), "inte ett tar-arkiv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path into = dir / "unpacked";
    fs::remove_all(into);
    fs::create_directory(into);
    auto unpacked = unpack_bytes(c.bytes, into);
    ASSERT_FALSE(unpacked);
    EXPECT_NE(unpacked.error().find(c.refusal), std::string::npos) << unpacked.error();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vokt::shell::plugins
