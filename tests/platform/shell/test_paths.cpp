/*
 * Checks where the application's data folder ends up, with what mode, and how a failure is told.
 * The tests steer the function through environment variables that the whole process shares, so
 * guards put the old values back when a test ends. The folders themselves lie in a temporary
 * directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "e2e_support.h"
#include "platform/shell/paths.h"

namespace vokt::shell {
namespace {

// Remembers one variable and restores it on destruction. An unset variable is kept apart from an
// empty one and is unset again. Only the name's pointer is stored, so the name must outlive the
// guard.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
  // stat fails, the zeroed struct gives 0.
  return st.st_mode & 07777;
}

TEST(AppDataDir, FollowsXdgDataHomeOrTheHomeFolderAndCreatesItPrivate) {
  e2e::TempDir tmp;
  EnvGuard home("HOME");
  EnvGuard xdg("XDG_DATA_HOME");
  ::setenv("HOME", (tmp.path / "home").c_str(), 1);

  ::setenv("XDG_DATA_HOME", (tmp.path / "xdg").c_str(), 1);
  auto dir = resolve_app_data_dir("com.vokt.desktop");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir.value(), tmp.path / "xdg" / "com.vokt.desktop");
  EXPECT_EQ(mode_of(dir.value()), 0700u);

  // A relative XDG_DATA_HOME is not used, nor an empty one.
  for (const char* value : {"relative/data", ""}) {
    ::setenv("XDG_DATA_HOME", value, 1);
    dir = resolve_app_data_dir("com.vokt.desktop");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir.value(), tmp.path / "home" / ".local" / "share" / "com.vokt.desktop") << value;
    EXPECT_EQ(mode_of(dir.value()), 0700u);
  }

  // An existing folder keeps its mode.
  ::chmod(dir.value().c_str(), 0750);
  ASSERT_TRUE(resolve_app_data_dir("com.vokt.desktop"));
  EXPECT_EQ(mode_of(dir.value()), 0750u);
}

TEST(AppDataDir, FailsWithATextWhenTheFolderCannotBeMade) {
  e2e::TempDir tmp;
  EnvGuard xdg("XDG_DATA_HOME");
  // A plain file takes the place of the data home, so no folder can be made below it.
  e2e::write_file(tmp.path / "file", "x");
  ::setenv("XDG_DATA_HOME", (tmp.path / "file").c_str(), 1);
  auto dir = resolve_app_data_dir("com.vokt.desktop");
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().find("com.vokt.desktop"), std::string::npos) << dir.error();

  // Now the data home is a real folder, but a file already has the name of the application's own
  // folder.
  e2e::write_file(tmp.path / "com.vokt.desktop", "x");
  ::setenv("XDG_DATA_HOME", tmp.path.c_str(), 1);
  EXPECT_FALSE(resolve_app_data_dir("com.vokt.desktop"));
}

}  // namespace
}  // namespace vokt::shell
