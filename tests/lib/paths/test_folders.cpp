// The one place that decides where the data and temporary folders are.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "env_guard.h"
#include "lib/paths/folders.h"

namespace vokt {
namespace {

namespace fs = std::filesystem;
using testing::FolderEnv;
using Env = std::optional<std::string>;

// HOME stays fixed, so the expected paths show which variable won in each row. TMPDIR is used as
// it stands, while the cache folder gets the application folder and "tmp" appended; in the third
// row, /x/cache therefore becomes /x/cache/com.vokt.desktop/tmp.
TEST(Folders, OnlyAbsoluteVariablesCount) {
  FolderEnv env;
  FolderEnv::set("HOME", "/home/ada");
  struct Case {
    Env xdg_data, xdg_cache, tmpdir;
    fs::path data, temp;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "/home/ada/.local/share/com.vokt.desktop",
       "/home/ada/.cache/com.vokt.desktop/tmp"},
      {"/x/data", "/x/cache", "/x/tmp", "/x/data/com.vokt.desktop", "/x/tmp"},
      {"/x/data", "/x/cache", std::nullopt, "/x/data/com.vokt.desktop", "/x/cache/com.vokt.desktop/tmp"},
      // Relative or empty values are ignored, every one the same way.
      {"relative/data", "relative/cache", "relative/tmp", "/home/ada/.local/share/com.vokt.desktop",
       "/home/ada/.cache/com.vokt.desktop/tmp"},
      {"", "", "", "/home/ada/.local/share/com.vokt.desktop", "/home/ada/.cache/com.vokt.desktop/tmp"},
      {"./data", std::nullopt, "tmp", "/home/ada/.local/share/com.vokt.desktop",
       "/home/ada/.cache/com.vokt.desktop/tmp"},
  };
  for (const Case& c : cases) {
    FolderEnv::set("XDG_DATA_HOME", c.xdg_data);
    FolderEnv::set("XDG_CACHE_HOME", c.xdg_cache);
    FolderEnv::set("TMPDIR", c.tmpdir);
    const std::string label = c.data.string();
    // The result is asserted first because the next line takes its value.
    ASSERT_TRUE(app_data_dir_path()) << label;
    EXPECT_EQ(app_data_dir_path().value(), c.data) << label;
    ASSERT_TRUE(temp_dir_path()) << label;
    EXPECT_EQ(temp_dir_path().value(), c.temp) << label;
  }
}

// Unlike the XDG variables, VOKT_DATA_DIR counts as soon as it is set: an empty value still
// overrides and gives an empty path, and a relative one is resolved against the current directory.
TEST(Folders, TheMcpSideUsesTheWindowsFolderUnlessVoktDataDirIsGiven) {
  FolderEnv env;
  FolderEnv::set("HOME", "/home/ada");
  // A relative value is ignored, so both lookups below have to fall back to the folder under HOME.
  FolderEnv::set("XDG_DATA_HOME", "relative");
  FolderEnv::set("VOKT_DATA_DIR", std::nullopt);
  EXPECT_FALSE(data_dir_overridden());
  ASSERT_TRUE(mcp_data_dir_path());
  EXPECT_EQ(mcp_data_dir_path().value(), app_data_dir_path().value());
  FolderEnv::set("VOKT_DATA_DIR", "");
  EXPECT_TRUE(data_dir_overridden());
  EXPECT_EQ(mcp_data_dir_path().value(), fs::path());
  FolderEnv::set("VOKT_DATA_DIR", "/srv/vokt");
  EXPECT_TRUE(data_dir_overridden());
  EXPECT_EQ(mcp_data_dir_path().value(), fs::path("/srv/vokt"));
  FolderEnv::set("VOKT_DATA_DIR", "here");
  EXPECT_EQ(mcp_data_dir_path().value(), fs::current_path() / "here");
}

TEST(Folders, WithoutAUsableHomeThePasswdEntryDecides) {
  FolderEnv env;
  FolderEnv::set("XDG_DATA_HOME", std::nullopt);
  FolderEnv::set("TMPDIR", std::nullopt);
  FolderEnv::set("XDG_CACHE_HOME", std::nullopt);
  // Unset, empty and relative are the three forms of HOME that must not be used.
  for (const Env& home : {Env{}, Env{""}, Env{"relative/home"}}) {
    FolderEnv::set("HOME", home);
    auto found = home_dir();
    // Whether a home is found now depends on the account running the test, so both outcomes are
    // accepted. Without one, the data folder fails too and the temporary folder reports
    // kNoHomeText.
    if (!found) {
      EXPECT_FALSE(app_data_dir_path());
      EXPECT_EQ(temp_dir_path().error(), kNoHomeText);
      continue;
    }
    EXPECT_TRUE(found->is_absolute());
    EXPECT_EQ(app_data_dir_path().value(), *found / ".local/share/com.vokt.desktop");
    EXPECT_EQ(temp_dir_path().value(), *found / ".cache/com.vokt.desktop/tmp");
  }
}

TEST(Folders, EnsurePrivateDirMakesMissingLevelsPrivate) {
  char pattern[] = "/tmp/vokt-paths-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // mkdtemp creates the folder with mode 0700. It is widened to 0755 next, so that a call which
  // wrongly tightened existing levels would show up below.
  const fs::path root(pattern);
  ::chmod(root.c_str(), 0755);
  const fs::path nested = root / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(nested));
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // existing levels keep their mode
  // A regular file must make the call fail both as the target itself and as a parent of the
  // target.
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(root / "file"));
  EXPECT_FALSE(ensure_private_dir(root / "file" / "below"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vokt
