// The program end to end under the test display: window, log file, second start, exit
// requests and the fatal start-up errors.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/shared_states.h"
#include "platform/shell/e2e_support.h"

namespace vokt::e2e {
namespace {

using vokt::kDatabaseAmongSharedStates;

#ifdef VOKT_EXECUTABLE

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs the test display (tests/harness/with-test-env.sh)";
    ASSERT_TRUE(box.bus.ok());
  }

  Child start(std::map<std::string, std::string> changes = {}, std::vector<std::string> args = {}) {
    auto env = box.env();
    for (auto& [k, v] : changes) env[k] = v;
    std::vector<std::string> argv{VOKT_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child = Child::spawn(argv, env, box.out, box.err);
    EXPECT_TRUE(child.started());
    return child;
  }

  std::string log() const { return read_file(box.log_file()); }

  bool wait_for_log(const std::string& part, std::chrono::milliseconds timeout = 30s) {
    return wait_until([&] { return contains(log(), part); }, timeout);
  }

  std::string diagnostics() const {
    return "log:\n" + log() + "\nstdout:\n" + read_file(box.out) + "\nstderr:\n" + read_file(box.err);
  }

  Sandbox box;
};

TEST_F(ProgramRun, WindowStartsWithTheLogHeaderAndSigtermLogsTheExitLines) {
  Child app = start();
  ASSERT_TRUE(wait_for_log("DEBUG: Loggfil: " + box.log_file().string())) << diagnostics();
  const std::string started = log();
  EXPECT_TRUE(contains(started, " === Vokt 0.12.6 (linux) startad ")) << started;
  EXPECT_TRUE(contains(started, " DEBUG: Startflaggor 0x0\n")) << started;

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0) << diagnostics();
  const std::string ended = log();
  const auto requested = ended.find(" DEBUG: Avslut begärt (kod None)\n");
  const auto ending = ended.find(" DEBUG: Appen avslutas\n");
  ASSERT_NE(requested, std::string::npos) << ended;
  ASSERT_NE(ending, std::string::npos) << ended;
  EXPECT_LT(requested, ending);
  // Web view data persists under the data folder.
  EXPECT_TRUE(fs::is_directory(box.data_dir() / "webview")) << diagnostics();
}

TEST_F(ProgramRun, SecondStartHandsOverAndEndsWithZero) {
  Child first = start();
  ASSERT_TRUE(wait_for_log("DEBUG: Loggfil: ")) << diagnostics();

  Child second = start({}, {"--some-option-gtk-does-not-know"});
  EXPECT_EQ(second.wait(15s), 0) << diagnostics();
  EXPECT_TRUE(wait_for_log(" DEBUG: Ny start begärd medan appen körde (1 fönster)\n", 10s)) << diagnostics();
  EXPECT_EQ(first.wait(0ms), std::nullopt) << "the first instance must keep running";

  first.signal(SIGINT);
  EXPECT_EQ(first.wait(10s), 0) << diagnostics();
  EXPECT_TRUE(contains(log(), " DEBUG: Appen avslutas\n")) << diagnostics();
}

TEST_F(ProgramRun, WithoutASessionBusEveryStartIsAFirstOne) {
  Child first = start({{"DBUS_SESSION_BUS_ADDRESS", ""}});
  ASSERT_TRUE(wait_for_log("DEBUG: Loggfil: ")) << diagnostics();
  Child second = start({{"DBUS_SESSION_BUS_ADDRESS", ""}});
  auto two_starts = [&] {
    const std::string text = log();
    const auto first_header = text.find("DEBUG: Loggfil: ");
    return first_header != std::string::npos && text.find("DEBUG: Loggfil: ", first_header + 1) != std::string::npos;
  };
  EXPECT_TRUE(wait_until(two_starts, 20s)) << diagnostics();
  EXPECT_FALSE(contains(log(), "Ny start begärd")) << diagnostics();
  first.signal(SIGTERM);
  second.signal(SIGTERM);
  EXPECT_EQ(first.wait(10s), 0);
  EXPECT_EQ(second.wait(10s), 0);
}

TEST_F(ProgramRun, NoDisplayEndsWith101) {
  Child app = start({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(app.wait(15s), 101) << diagnostics();
  EXPECT_TRUE(contains(read_file(box.err), "error while running application: cannot open display")) << diagnostics();
  EXPECT_FALSE(fs::exists(box.log_file()));
}

TEST_F(ProgramRun, UnusableDataFolderEndsWith101) {
  if (!kDatabaseAmongSharedStates) GTEST_SKIP() << "the database manager is not among the shared states yet";
  write_file(box.data, "not a folder");
  Child app = start();
  EXPECT_EQ(app.wait(20s), 101) << diagnostics();
  EXPECT_TRUE(contains(read_file(box.err), "DEBUG: Ingen app-datakatalog för loggen: ")) << diagnostics();
}

TEST_F(ProgramRun, McpModeOpensNoWindowAndWritesNoLog) {
  // Standard input is empty, so the server ends at once.
  Child app = start({}, {"first", "--mcp"});
  auto code = app.wait(15s);
  ASSERT_TRUE(code.has_value()) << diagnostics();
  EXPECT_NE(*code, 101) << diagnostics();
  EXPECT_FALSE(fs::exists(box.data_dir() / "logs")) << diagnostics();
}

// A private X server, so that no other test's window covers ours in the screenshot.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const fs::path& dir) {
    const fs::path number = dir / "display.txt";
    server_ = Child::spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                           number, dir / "xvfb.log");
    wait_until([&] { return read_file(number).find('\n') != std::string::npos; }, 10s);
    const std::string text = read_file(number);
    if (!text.empty()) display_ = ":" + text.substr(0, text.find('\n'));
  }
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

int unique_colours(const fs::path& image) {
  const std::string command = "convert '" + image.string() + "' -format %k info: 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return 0;
  char buf[64] = {0};
  const bool got = std::fgets(buf, sizeof buf, out) != nullptr;
  ::pclose(out);
  return got ? std::atoi(buf) : 0;
}

TEST_F(ProgramRun, ScreenshotOfTheWindowIsNotBlank) {
  PrivateDisplay x(box.dir.path);
  ASSERT_FALSE(x.display().empty()) << read_file(box.dir.path / "xvfb.log");
  Child app = start({{"DISPLAY", x.display()}});
  const fs::path shot = box.dir.path / "shot.png";
  const std::string command = "DISPLAY=" + x.display() + " import -window root '" + shot.string() + "' >/dev/null 2>&1";
  // The page draws a heading and two lines of text on its own background: far more than the
  // two colours of an empty window on the black root.
  const bool drawn = wait_until([&] { return std::system(command.c_str()) == 0 && unique_colours(shot) > 50; }, 30s);
  EXPECT_TRUE(drawn) << "colours: " << unique_colours(shot) << "\n" << diagnostics();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}

#else

TEST(ProgramRun, NeedsTheProgram) { GTEST_SKIP() << "built without the command table or the --mcp mode"; }

#endif

}  // namespace
}  // namespace vokt::e2e
