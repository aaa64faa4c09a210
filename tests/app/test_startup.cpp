// The program end to end under the test display: window, log file, second start, exit
// requests and the fatal start-up errors.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/shared_states.h"
#include "database/database_manager.h"
#include "platform/shell/e2e_support.h"

namespace vokt::e2e {
namespace {

using vokt::kDatabaseAmongSharedStates;

#ifdef VOKT_EXECUTABLE

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets a fresh fixture and so its own sandbox. Starts within one test share that
// sandbox's environment, log and output files, which is how a second start can meet the first.
class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests may take
    // the display and the bus for granted.
    if (!have_display()) GTEST_SKIP() << "needs the test display (tests/harness/with-test-env.sh)";
    ASSERT_TRUE(box.bus.ok());
  }

  // Entries in `changes` win over the sandbox's own. An empty value sets the variable to an empty
  // string; it does not remove it. The check is an EXPECT because ASSERT returns without a value,
  // which a function returning a Child cannot do.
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

  // Every poll reads the whole log again, so a line written before the call counts too. Wait for
  // text that nothing earlier in the test can have logged.
  bool wait_for_log(const std::string& part, std::chrono::milliseconds timeout = 30s) {
    return wait_until([&] { return contains(log(), part); }, timeout);
  }

  // Streamed behind an assertion this runs only when the assertion fails, so the files show their
  // state at that moment.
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
  // Both positions must be real before they are compared: npos is the largest value, so a missing
  // end line would pass the order check below.
  ASSERT_NE(requested, std::string::npos) << ended;
  ASSERT_NE(ending, std::string::npos) << ended;
  EXPECT_LT(requested, ending);
  // Web view data persists under the data folder.
  EXPECT_TRUE(fs::is_directory(box.data_dir() / "webview")) << diagnostics();
}

TEST_F(ProgramRun, SecondStartHandsOverAndEndsWithZero) {
  Child first = start();
  ASSERT_TRUE(wait_for_log("DEBUG: Loggfil: ")) << diagnostics();

  // The option is one GTK would reject, so this also shows that a second start with odd arguments
  // still hands over and succeeds.
  Child second = start({}, {"--some-option-gtk-does-not-know"});
  EXPECT_EQ(second.wait(15s), 0) << diagnostics();
  EXPECT_TRUE(wait_for_log(" DEBUG: Ny start begärd medan appen körde (1 fönster)\n", 10s)) << diagnostics();
  // A zero timeout only asks for the state: nullopt means the child has not ended.
  EXPECT_EQ(first.wait(0ms), std::nullopt) << "the first instance must keep running";

  first.signal(SIGINT);
  EXPECT_EQ(first.wait(10s), 0) << diagnostics();
  EXPECT_TRUE(contains(log(), " DEBUG: Appen avslutas\n")) << diagnostics();
}

TEST_F(ProgramRun, WithoutASessionBusEveryStartIsAFirstOne) {
  Child first = start({{"DBUS_SESSION_BUS_ADDRESS", ""}});
  ASSERT_TRUE(wait_for_log("DEBUG: Loggfil: ")) << diagnostics();
  Child second = start({{"DBUS_SESSION_BUS_ADDRESS", ""}});
  // Both programs write to the same log, so waiting for the text alone would be satisfied by the
  // first start. Searching again from one past the first hit demands a second occurrence.
  auto two_starts = [&] {
    const std::string text = log();
    const auto first_header = text.find("DEBUG: Loggfil: ");
    return first_header != std::string::npos && text.find("DEBUG: Loggfil: ", first_header + 1) != std::string::npos;
  };
  EXPECT_TRUE(wait_until(two_starts, 20s)) << diagnostics();
  // This proves something only after the second header has been seen; earlier the hand-over line
  // might just not have been written yet.
  EXPECT_FALSE(contains(log(), "Ny start begärd")) << diagnostics();
  first.signal(SIGTERM);
  second.signal(SIGTERM);
  EXPECT_EQ(first.wait(10s), 0);
  EXPECT_EQ(second.wait(10s), 0);
}

// Both variables are emptied so that neither X11 nor Wayland is left to fall back on. The start
// fails before the log file is created, so the message is looked for on standard error.
TEST_F(ProgramRun, NoDisplayEndsWith101) {
  Child app = start({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(app.wait(15s), 101) << diagnostics();
  EXPECT_TRUE(contains(read_file(box.err), "error while running application: cannot open display")) << diagnostics();
  EXPECT_FALSE(fs::exists(box.log_file()));
}

// Runs the command through the shell and returns its standard output. The exit status is dropped,
// so a failed command and one that prints nothing both give an empty string.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  return out;
}

bool have_tool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null").c_str()) == 0; }

// The windows of the program's process that are shown on `display`.
std::vector<std::string> shown_windows(const Child& app, const std::string& display) {
  // xdotool prints one window id per line; no match gives no lines and so an empty list.
  std::istringstream ids(
      command_output(fmt::format("DISPLAY={} xdotool search --onlyvisible --pid {} 2>/dev/null", display, app.pid())));
  std::vector<std::string> found;
  for (std::string id; std::getline(ids, id);) found.push_back(id);
  return found;
}

// What the program showed before it ended: the one window it shows (which must be a dialog,
// there being no other window), whose Return closes it.
struct StartDialog {
  std::string properties;  // its type and title, as xprop gives them
};

std::optional<StartDialog> answer_start_dialog(const Child& app, const std::string& display) {
  std::vector<std::string> windows;
  // The assignment inside the condition keeps the list from the last poll, so the windows counted
  // below are the very ones that ended the wait.
  if (!wait_until([&] { return !(windows = shown_windows(app, display)).empty(); }, 30s)) return std::nullopt;
  // With several windows no key is sent. The text, such as "2 windows", lacks the expected
  // properties, so expect_start_dialog fails and prints it.
  if (windows.size() != 1) return StartDialog{fmt::format("{} windows", windows.size())};
  // The properties are read before Return is sent, since the window is gone afterwards.
  StartDialog dialog{command_output(
      fmt::format("DISPLAY={} xprop -id {} _NET_WM_WINDOW_TYPE WM_NAME 2>/dev/null", display, windows.front()))};
  (void)std::system(
      fmt::format("DISPLAY={0} xdotool windowfocus --sync {1} key --window {1} Return", display, windows.front())
          .c_str());
  return dialog;
}

void expect_start_dialog(const std::optional<StartDialog>& dialog) {
  // Stops this helper before an empty optional is dereferenced; the calling test goes on to its
  // exit code check.
  ASSERT_TRUE(dialog.has_value()) << "no dialog was shown";
  EXPECT_TRUE(contains(dialog->properties, "_NET_WM_WINDOW_TYPE_DIALOG")) << dialog->properties;
  // The name is checked in two parts because xprop puts the property's type between them, as in
  // WM_NAME(STRING) = "Vokt", and the type can differ.
  EXPECT_TRUE(contains(dialog->properties, "WM_NAME(")) << dialog->properties;
  EXPECT_TRUE(contains(dialog->properties, ") = \"Vokt\"")) << dialog->properties;
}

TEST_F(ProgramRun, UnusableDataFolderEndsWith101AfterADialog) {
  if (!kDatabaseAmongSharedStates) GTEST_SKIP() << "the database manager is not among the shared states yet";
  if (!have_tool("xdotool") || !have_tool("xprop")) GTEST_SKIP() << "needs xdotool and xprop";
  // A plain file where the data folder belongs keeps the program from creating or opening a folder
  // there.
  write_file(box.data, "not a folder");
  Child app = start();
  expect_start_dialog(answer_start_dialog(app, std::getenv("DISPLAY")));
  EXPECT_EQ(app.wait(20s), 101) << diagnostics();
  EXPECT_TRUE(contains(read_file(box.err), "DEBUG: Ingen app-datakatalog för loggen: ")) << diagnostics();
  EXPECT_EQ(read_file(box.data), "not a folder");
}

TEST_F(ProgramRun, McpModeOpensNoWindowAndWritesNoLog) {
  // Standard input is empty, so the server ends at once.
  Child app = start({}, {"first", "--mcp"});
  auto code = app.wait(15s);
  // The code is empty if the program is still running after the wait, so this must hold before it
  // is dereferenced.
  ASSERT_TRUE(code.has_value()) << diagnostics();
  EXPECT_NE(*code, 101) << diagnostics();
  EXPECT_FALSE(fs::exists(box.data_dir() / "logs")) << diagnostics();
}

// A private X server, so that no other test's window covers ours in the screenshot.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const fs::path& dir) {
    const fs::path number = dir / "display.txt";
    // With -displayfd 1 Xvfb picks a free display number itself and writes it to standard output,
    // here display.txt. -noreset keeps the server from resetting when its last client leaves, as
    // happens between short-lived tools.
    server_ = Child::spawn(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, {}, number,
        dir / "xvfb.log");
    // The newline marks the number as complete; without it "1" could be read from a half-written
    // "12". The text "99\n" becomes ":99". If nothing arrives the name stays empty, which callers
    // must check.
    wait_until([&] { return read_file(number).find('\n') != std::string::npos; }, 10s);
    const std::string text = read_file(number);
    if (!text.empty()) display_ = ":" + text.substr(0, text.find('\n'));
  }
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

// ImageMagick's %k is the number of distinct colours. Any failure gives 0, which can never pass
// for a drawn window.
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

// The library's files in a data folder (all but the log and the web view's own data), each
// with its size and a digest of its bytes.
std::map<std::string, std::string> library_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (name.starts_with("logs") || name.starts_with("webview")) continue;
    // Folders are listed too, so an added or removed empty one shows up in the comparison.
    if (!entry.is_regular_file()) {
      files[name] = "<folder>";
      continue;
    }
    const std::string bytes = read_file(entry.path());
    // std::hash need only agree with itself within one run of a program, so digests may be
    // compared inside a test but not stored as expected values.
    files[name] = fmt::format("{} bytes, digest {:016x}", bytes.size(), std::hash<std::string>{}(bytes));
  }
  return files;
}

// A library that cannot be opened still ends the start, but first the user is told so in a
// dialog of its own (before any window of the program, which would otherwise vanish without a
// word); nothing of the library is moved, changed or deleted.
TEST_F(ProgramRun, DamagedLibraryIsToldInADialogBeforeAnyWindowAndLeftAsItWas) {
  if (!have_tool("xdotool") || !have_tool("xprop")) GTEST_SKIP() << "needs xdotool and xprop";
  PrivateDisplay x(box.dir.path);
  ASSERT_FALSE(x.display().empty()) << read_file(box.dir.path / "xvfb.log");
  std::string noise(8192, '\0');
  // The same noise on every run: the product is shifted right by 13 bits and its low byte kept.
  // For i = 1, 2654435761 >> 13 is 324027, whose low byte is 187.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> damages = {
      {"truncated", [](const fs::path& file) { fs::resize_file(file, 700); }},
      {"random", [&](const fs::path& file) { write_file(file, noise); }},
      {"header-broken",
       [](const fs::path& file) {
         std::string bytes = read_file(file);
         bytes.replace(0, 16, "SQLite format 4");
         write_file(file, bytes);
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    // Each kind of damage has its own data home, so no log or file from one round can satisfy the
    // checks of the next.
    const fs::path home = box.dir.path / ("data-" + name);
    const fs::path folder = home / "com.vokt.desktop";
    // Creates a working library to damage. The result is a temporary that ends with this
    // statement, so the test does not hold the database open while altering its file.
    ASSERT_TRUE(DatabaseManager::open(folder).ok());
    damage(folder / "whisper.db");
    // Taken after the damage and before the start, so any difference later is the program's doing.
    const auto before = library_files(folder);

    Child app = start({{"DISPLAY", x.display()}, {"XDG_DATA_HOME", home.string()}});
    const std::optional<StartDialog> dialog = answer_start_dialog(app, x.display());
    expect_start_dialog(dialog);
    EXPECT_EQ(app.wait(20s), 101) << diagnostics();
    // The log lies in this round's folder because XDG_DATA_HOME was changed; the fixture's log()
    // and diagnostics() still read the sandbox's own.
    const std::string log = read_file(folder / "logs" / "vokt.log");
    EXPECT_TRUE(contains(log, "Failed to init DB: ")) << log;

    // Names, sizes and digests must all match, so a new side file or backup fails this as surely
    // as a changed byte.
    EXPECT_EQ(library_files(folder), before) << "the library is left exactly as it was";
  }
}

#else

// Shares its suite name with the fixture, which works because only one branch is compiled:
// googletest does not allow TEST and TEST_F in one suite.
TEST(ProgramRun, NeedsTheProgram) { GTEST_SKIP() << "built without the command table or the --mcp mode"; }

#endif

}  // namespace
}  // namespace vokt::e2e
