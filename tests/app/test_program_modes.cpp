// The executable's two modes: the `--mcp` server runs without any of the window's libraries, and
// the window comes from the module beside the executable.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mcp/fixture.h"
#include "mcp/process.h"

namespace vokt {
namespace {

#ifdef VOKT_EXECUTABLE

namespace fs = std::filesystem;

// Reads to the end of the stream and does not ask for the size first, since files under /proc
// report a size of 0.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Looks at the libraries mapped into the running server, which also shows those loaded after the
// start.
TEST(ProgramModes, McpServerMapsNoWindowLibraries) {
  mcp::testing::TempDir dir;
  ::setenv("VOKT_BIN", VOKT_EXECUTABLE, 1);
  mcp::testing::ServerProcess server({"VOKT_DATA_DIR=" + dir.path().string(), "PATH=/usr/bin:/bin"});
  server.send(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  // Waiting for the answer makes sure the server is up and working before its maps are read.
  ASSERT_TRUE(server.read_line(std::chrono::seconds(30)).has_value()) << server.stderr_text();
  const std::string maps = read_all("/proc/" + std::to_string(server.pid()) + "/maps");
  // Guards the loop below: an empty or unreadable maps file would otherwise pass each check for an
  // absent library.
  ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << maps;
  for (const char* library :
       {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup", "libpulse", "vokt-window"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped in the --mcp process";
  }
  server.close_stdin();
  // Only the initialize request was sent, without the notification that should follow it, so
  // closing the input ends the server with 1.
  EXPECT_EQ(server.wait(), 1);  // the handshake did not complete
}

TEST(ProgramModes, WindowWithoutItsModuleEndsWith101) {
  mcp::testing::TempDir dir;
  // Copied alone into an empty folder, so no window module lies beside it.
  const fs::path copy = dir.path() / "vokt";
  fs::copy_file(VOKT_EXECUTABLE, copy);
  const fs::path err = dir.path() / "stderr.txt";
  const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + dir.path().string() + "' '" + copy.string() +
                              "' </dev/null >/dev/null 2>'" + err.string() + "'";
  // std::system gives a wait status, which has to be unpacked before it can be compared with 101.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  const std::string text = read_all(err);
  // Searching backwards from position 0 matches only at the start of the text.
  EXPECT_EQ(text.rfind("error while running application: ", 0), 0u) << text;
  EXPECT_NE(text.find("vokt-window.so"), std::string::npos) << text;
}

#endif

}  // namespace
}  // namespace vokt
