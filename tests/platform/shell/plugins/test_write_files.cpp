// Which paths the page may write, and that a write replaces the whole file or nothing.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include "minisign_tool.h"
#include "platform/shell/plugins/atomic_file.h"
#include "platform/shell/plugins/write_grants.h"

namespace vokt::shell::plugins {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spill;

// The view does not own its bytes. A temporary string passed in lives until the end of the calling
// statement, so the result must not be kept beyond that.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class WriteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vokt-write.XXXXXX";
    // mkdtemp fills in the X characters in place, so the template has to be a writable array and
    // not a literal.
    dir_ = ::mkdtemp(templ);
    fs::create_directories(dir_ / "export");
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns bare names in whatever order the system lists them, so tests compare the list itself
  // only when one entry is expected and otherwise just its size.
  std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
    return found;
  }

  fs::path dir_;
};

TEST_F(WriteFiles, OnlyThePickedPathIsGranted) {
  WriteGrants grants;
  const fs::path picked = dir_ / "export" / "möte.docx";
  // The document is never created here: a grant has to work for a file that does not exist yet.
  // The second argument numbers the page that asked.
  grants.grant(picked, 1);
  fs::create_symlink(dir_ / "export", dir_ / "link");

  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {picked.string(), true},
      {(dir_ / "export" / "." / "möte.docx").string(), true},
      {(dir_ / "elsewhere" / ".." / "export" / "möte.docx").string(), true},
      {(dir_ / "link" / "möte.docx").string(), true},  // the same file through a link
      {(dir_ / "export" / "möte.pdf").string(), false},
      {(dir_ / "export" / "möte.docx" / "x").string(), false},
      {(dir_ / "export").string(), false},
      {(dir_ / "export" / ".." / "möte.docx").string(), false},
      {"export/möte.docx", false},
      {"möte.docx", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto checked = grants.check(c.path, 1);
    EXPECT_EQ(checked.ok(), c.allowed) << c.path;
    if (checked) {
      // Every accepted spelling comes back as the same path, with links and dots in the folder
      // part resolved, so the caller writes to the real place and not to the text it was given.
      EXPECT_EQ(checked.value(), fs::canonical(dir_ / "export") / "möte.docx");
    } else {
      EXPECT_NE(checked.error().find("Åtkomst nekad"), std::string::npos);
    }
  }
  // Read up to its NUL byte, each would name the picked file.
  for (const std::string& nul :
       {(dir_ / "export").string() + std::string(1, '\0') + "/möte.docx", picked.string() + std::string(1, '\0')}) {
    EXPECT_EQ(grants.check(nul, 1).error(), "Ogiltig sökväg: sökvägen innehåller ett NUL-tecken.");
  }
}

TEST_F(WriteFiles, AFolderSwappedForALinkLeadsNowhereElse) {
  WriteGrants grants;
  grants.grant(dir_ / "export" / "a.txt", 0);
  // The granted text stays the same, but after the swap it leads to elsewhere/a.txt, a place that
  // was never picked.
  fs::rename(dir_ / "export", dir_ / "moved");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "export");
  EXPECT_FALSE(grants.check((dir_ / "export" / "a.txt").string(), 0));
}

TEST_F(WriteFiles, AGrantEndsWithThePageThatAskedForIt) {
  WriteGrants grants;
  const std::string a = (dir_ / "export" / "a.txt").string();
  const std::string b = (dir_ / "export" / "b.txt").string();
  grants.grant(a, 3);
  EXPECT_TRUE(grants.check(a, 3));
  EXPECT_FALSE(grants.check(a, 4));  // the page was reloaded
  grants.grant(b, 4);
  EXPECT_TRUE(grants.check(b, 4));
  // A grant made for page 4 does not bring back those of page 3.
  EXPECT_FALSE(grants.check(a, 4));
  grants.grant(a, 3);  // a dialog of the old page that closed late
  EXPECT_FALSE(grants.check(a, 4));
  // Page numbers only move forward: once 4 has been in use, a grant for 3 is ignored and a check
  // with 3 fails, even for a path granted under it.
  EXPECT_FALSE(grants.check(a, 3));
}

TEST_F(WriteFiles, ReplaceWritesTheWholeFileAndKeepsItsMode) {
  const fs::path target = dir_ / "export" / "a.txt";
  spill(target, "old");
  ::chmod(target.c_str(), 0640);
  // No mode is passed, so the new file must take over 0640 from the one it replaces.
  ASSERT_TRUE(replace_file(target, bytes_of("new content")));
  EXPECT_EQ(slurp(target), "new content");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  // The exact listing also shows that no temporary file stays behind.
  EXPECT_EQ(entries(dir_ / "export"), std::vector<fs::path>{"a.txt"});

  // The explicit length of 2 is needed because the text starts with a NUL byte. With no old file
  // to copy from, the mode comes from the third argument.
  ASSERT_TRUE(replace_file(dir_ / "export" / "fresh.bin", bytes_of(std::string("\0\1", 2)), 0755));
  EXPECT_EQ(fs::status(dir_ / "export" / "fresh.bin").permissions(), fs::perms(0755));
}

TEST_F(WriteFiles, AnUnfinishedOrFailedWriteLeavesTheOldFile) {
  const fs::path target = dir_ / "export" / "a.txt";
  spill(target, "old");
  {
    // The file is never committed, so leaving this block has to discard it.
    auto file = AtomicFile::begin(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file.value().write(bytes_of("half of the new")));
    EXPECT_EQ(entries(dir_ / "export").size(), 2u);  // the new file waits beside the old one
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entries(dir_ / "export"), std::vector<fs::path>{"a.txt"});

  // The target is a folder: the rename fails and nothing is left behind.
  fs::create_directories(dir_ / "export" / "folder" / "inside");
  EXPECT_FALSE(replace_file(dir_ / "export" / "folder", bytes_of("x")));
  EXPECT_TRUE(fs::is_directory(dir_ / "export" / "folder" / "inside"));
  // The two entries are a.txt and the folder itself; a leftover temporary file would make three.
  EXPECT_EQ(entries(dir_ / "export").size(), 2u);

  // A missing parent folder is not created, and the relative path below is refused.
  EXPECT_FALSE(replace_file(dir_ / "missing" / "a.txt", bytes_of("x")));
  EXPECT_FALSE(replace_file("relative.txt", bytes_of("x")));
}

}  // namespace
}  // namespace vokt::shell::plugins
