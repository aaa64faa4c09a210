// The window, the MCP side and the recorder find the same folders whatever the environment.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../../lib/paths/env_guard.h"
#include "audio/temp_files.h"
#include "lib/paths/folders.h"
#include "mcp/desktop_session.h"
#include "mcp/session.h"
#include "temp_dir.h"

namespace vokt {
namespace {

using testing::FolderEnv;
using Env = std::optional<std::string>;

// Asks the window, the MCP side and the recorder for their folders under one changing environment
// and compares the answers. HOME and VOKT_DATA_DIR are fixed first, so the variables set in the
// loop are what differs between passes. A pass sets them before any lookup, then compares data
// folders, writes and clears a session, and compares temporary folders.
TEST(FolderAgreement, EverySideFindsTheSameDataAndTemporaryFolders) {
  testing::TempDir tmp;
  FolderEnv env;
  FolderEnv::set("HOME", tmp.path().string());
  FolderEnv::set("VOKT_DATA_DIR", std::nullopt);
  const char* session = R"({"user_id":"u","token":"t","plan":"pro","exp":1,"api_base":"https://a/api/v1"})";
  for (const Env& value : {Env{}, Env{"relative/xdg"}, Env{""}, Env{(tmp.path() / "xdg").string()}}) {
    FolderEnv::set("XDG_DATA_HOME", value);
    FolderEnv::set("XDG_CACHE_HOME", value);
    // The empty value gives TMPDIR "/tmp" and the relative one "relative/xdg/tmp"; the recorder
    // must still answer an absolute folder for both. An unset value leaves TMPDIR unset.
    FolderEnv::set("TMPDIR", value ? Env{*value + "/tmp"} : Env{});
    const std::string label = value.value_or("(unset)");

    const auto window = app_data_dir_path();
    ASSERT_TRUE(window) << label;
    ASSERT_TRUE(mcp::mcp_data_dir()) << label;
    EXPECT_EQ(*mcp::mcp_data_dir(), window.value()) << label;
    // The session commands of the window check exactly this agreement.
    EXPECT_TRUE(mcp::mcp_write_session(window, session).ok()) << label;
    EXPECT_TRUE(mcp::mcp_clear_session(window).ok()) << label;

    const auto temp = temp_dir_path();
    ASSERT_TRUE(temp) << label;
    const auto recorder = audio::system_temp_dir();
    ASSERT_TRUE(recorder) << label << ": " << recorder.error();
    EXPECT_EQ(recorder.value(), temp.value()) << label;
    EXPECT_TRUE(recorder.value().is_absolute()) << label;
  }
}

}  // namespace
}  // namespace vokt
