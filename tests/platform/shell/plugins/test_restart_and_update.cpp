// Restart and update in the real window: the program starts again as a first instance with
// the same arguments, and an update from a local server is installed and started.

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "local_http_server.h"
#include "minisign_tool.h"
#include "release_tar.h"

namespace vokt::e2e {
namespace {

using nlohmann::json;

// A process that outlived its parent; the test is its reaper (PR_SET_CHILD_SUBREAPER). Only a
// child not yet reaped is signalled, so the pid cannot belong to anybody else.
void end_orphan(pid_t pid) {
  // With WNOHANG, waitpid returns 0 only for a child that is still running. A child that has ended
  // is reaped by this very call, and a pid that is not a child gives -1; in both cases nothing is
  // left to signal.
  if (pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) != 0) return;
  ::kill(pid, SIGTERM);
  if (!wait_until([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 5s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// The fixture runs a copy of the test program and follows it through a report file that the
// program, its page and its successor write to. Lines are told apart by how they begin, such as
// "setup " with a process id and the arguments, or "{" for what the page reported.
class RestartAndUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs the test display (tests/harness/with-test-env.sh)";
    ASSERT_TRUE(box.bus.ok());
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    fs::create_directories(install_dir());
    // A copy is installed, since the update replaces the program file, and it lies alone in its
    // folder, which lets a test count what an update left behind.
    fs::copy_file(VOKT_PLUGINS_TESTAPP, program());
  }
  void TearDown() override {
    for (pid_t pid : setup_pids()) {
      // The first process belongs to app; one started by a restart is an orphan once its parent
      // has ended, and is ended here by the id it reported.
      if (!app.started() || pid != app.pid()) end_orphan(pid);
    }
  }

  // Entries in extra are set last and win over the sandbox's. The argument "två ord" holds a space
  // and a letter outside ASCII, so a restart that splits or re-encodes the arguments shows up.
  void start(const std::string& page_script, std::map<std::string, std::string> extra = {}) {
    write_file(box.dir.path / "page.js", page_script);
    auto environment = box.env();
    environment["VOKT_TESTAPP_SCRIPT"] = (box.dir.path / "page.js").string();
    environment["VOKT_TESTAPP_REPORT"] = report_file().string();
    for (auto& [k, v] : extra) environment[k] = v;
    app = Child::spawn({program().string(), "--prov", "två ord"}, environment, box.out, box.err);
    ASSERT_TRUE(app.started());
  }

  std::vector<std::string> lines() {
    std::vector<std::string> found;
    std::istringstream in(read_file(report_file()));
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
  }

  std::vector<std::string> lines_starting(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

  std::vector<pid_t> setup_pids() {
    std::vector<pid_t> pids;
    // Six characters are skipped for "setup ", and atoi stops at the space after the number:
    // "setup 4711 [...]" gives 4711.
    for (const auto& line : lines_starting("setup ")) pids.push_back(std::atoi(line.c_str() + 6));
    return pids;
  }

  std::string diagnostics() { return "report:\n" + read_file(report_file()) + "\nstderr:\n" + read_file(box.err); }

  fs::path install_dir() const { return box.dir.path / "install"; }
  fs::path program() const { return install_dir() / "vokt"; }
  fs::path report_file() const { return box.dir.path / "report.txt"; }

  // Members are destroyed in reverse order, so app goes before the sandbox whose folder and output
  // files it uses.
  Sandbox box;
  Child app;
};

TEST_F(RestartAndUpdate, RestartStartsANewFirstInstanceWithTheSameArguments) {
  start(R"JS(
window.addEventListener("load", async () => {
  const v = window.__vokt;
  if (await v.invoke("restart_wanted")) {
    try { await v.invoke("plugin:process|restart"); } catch (e) { await v.invoke("report", { error: e }); }
  } else {
    await v.invoke("report", { running: true });
  }
});
)JS",
        {{"VOKT_TESTAPP_RESTART_FLAG", (box.dir.path / "restarted.flag").string()}});
  ASSERT_TRUE(wait_until([&] { return !lines_starting("{\"running\"").empty(); }, 60s)) << diagnostics();
  EXPECT_EQ(app.wait(20s), 0) << diagnostics();
  const auto setups = lines_starting("setup ");
  ASSERT_EQ(setups.size(), 2u) << diagnostics();
  const auto pids = setup_pids();
  EXPECT_NE(pids[0], pids[1]);
  EXPECT_EQ(pids[0], app.pid());
  // Signal 0 sends nothing and only asks whether the process exists.
  EXPECT_EQ(::kill(pids[1], 0), 0) << "the new process is running";
  const std::string args = R"(["--prov","två ord"])";
  // The search starts at 6, where the process id begins, so the space it finds is the one before
  // the arguments.
  EXPECT_EQ(setups[0].substr(setups[0].find(' ', 6) + 1), args);
  EXPECT_EQ(setups[1].substr(setups[1].find(' ', 6) + 1), args);
  EXPECT_TRUE(lines_starting("second-instance").empty()) << diagnostics();
}

// The listener is registered before the install is asked for, and an event equal to the one before
// it is dropped, so however many Progress messages arrive the list is Started, Progress, Finished.
constexpr const char* kUpdateScript = R"JS(
window.addEventListener("load", async () => {
  const v = window.__vokt;
  try {
    const update = await v.invoke("plugin:updater|check");
    if (!update) { await v.invoke("report", { none: true }); return; }
    const events = [];
    const channel = "updater-progress-" + crypto.randomUUID();
    v.listen(channel, (m) => { if (events[events.length - 1] !== m.payload.event) events.push(m.payload.event); });
    await v.invoke("plugin:updater|download_and_install", { version: update.version, channel });
    await v.invoke("report", { installed: update.version, body: update.body, events });
    await v.invoke("plugin:process|restart");
  } catch (e) {
    await v.invoke("report", { error: String(e) });
  }
});
)JS";

std::string new_program() {
  // Asked for its version before it is installed, it answers as the program does.
  std::string script =
      "#!/bin/sh\nif [ \"$*\" = --version ]; then echo 'vokt 0.13.0'; exit 0; fi\n"
      "echo \"new-program $*\" >> \"$VOKT_TESTAPP_REPORT\"\n";
  for (int i = 0; i < 5000; ++i) script += "# " + std::to_string(i) + "\n";
  return script;
}

TEST_F(RestartAndUpdate, AGoodUpdateIsInstalledAndStartedABadOneLeavesTheProgram) {
  if (!test::have_minisign()) GTEST_SKIP() << "needs minisign";
  test::MinisignKey key(box.dir.path / "key");
  test::LocalHttpServer server;
  const std::string program_bytes = new_program();
  const std::string body = test::tar_archive({{"vokt/vokt", program_bytes, 0755}, {"vokt/vokt-window.so", "module"}});
  const std::string old_bytes = read_file(program());
  auto serve = [&](const std::string& signature) {
    server.set("/vokt", {200, body});
    server.set("/update-manifest.json",
               {200, json{{"version", "0.13.0"},
                          {"notes", "Nytt"},
                          {"platforms",
                           {{"linux-x86_64", {{"url", server.url("/vokt")}, {"signature", test::base64(signature)}}}}}}
                         .dump()});
  };
  const std::map<std::string, std::string> settings = {
      {"VOKT_TESTAPP_UPDATE_ENDPOINT", server.url("/update-manifest.json")},
      {"VOKT_TESTAPP_UPDATE_PUBKEY", test::base64(key.public_text())}};

  const std::string comment = "version:0.13.0\tplatform:linux-x86_64";
  // The signature is genuine but covers other bytes, while its comment fits the offer; the failure
  // therefore comes from the downloaded data.
  serve(key.sign(body + "tampered", false, comment));
  start(kUpdateScript, settings);
  ASSERT_TRUE(wait_until([&] { return !lines_starting("{\"error\"").empty(); }, 60s)) << diagnostics();
  EXPECT_EQ(read_file(program()), old_bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);

  serve(key.sign(body, false, comment));
  // Without this the error line and the setup lines of the first run would be read as the second
  // run's.
  fs::remove(report_file());
  start(kUpdateScript, settings);
  ASSERT_TRUE(wait_until([&] { return !lines_starting("new-program").empty(); }, 60s)) << diagnostics();
  std::vector<json> installed;
  for (const auto& line : lines_starting("{")) {
    // Called this way, parse returns a discarded value for a broken line instead of throwing, and
    // contains is then false.
    json reported = json::parse(line, nullptr, false);
    if (reported.contains("installed")) installed.push_back(reported);
  }
  ASSERT_EQ(installed.size(), 1u) << diagnostics();
  const json& report = installed[0];
  EXPECT_EQ(report["installed"], "0.13.0");
  EXPECT_EQ(report["body"], "Nytt");
  EXPECT_EQ(report["events"], json({"Started", "Progress", "Finished"}));
  // $* joins the arguments with spaces, so this line shows their text and order; that "två ord"
  // stays one argument is checked by the restart test.
  EXPECT_EQ(lines_starting("new-program")[0], "new-program --prov två ord");
  EXPECT_EQ(read_file(program()), program_bytes);
  EXPECT_EQ(read_file(install_dir() / "vokt-window.so"), "module");
  EXPECT_EQ(app.wait(20s), 0) << diagnostics();
}

}  // namespace
}  // namespace vokt::e2e
