// Writing a file in parts from the page, through the real program's bridge: the file the page
// opened is finished by "plugin:resources|close", as the export does it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/e2e_support.h"

namespace vokt::e2e {
namespace {

using json = nlohmann::json;

// Each step is kept as { ok } or { err }, so a refused call does not stop the ones after it. The
// grant stands outside that wrapper: if it is rejected, the script ends there, no report is sent
// and the wait runs out.
constexpr const char* kWriteScript = R"JS(
window.addEventListener("load", async () => {
  const v = window.__vokt;
  const cfg = @CONFIG@;
  const attempt = async (f) => {
    try { return { ok: await f() }; } catch (e) { return { err: e }; }
  };
  const r = {};
  await v.invoke("plugin:test|grant_write", { path: cfg.target });
  r.open = await attempt(() => v.invoke("plugin:fs|open", { path: cfg.target, options: { write: true } }));
  const rid = r.open.ok;
  r.first = await attempt(() => v.invoke("plugin:fs|write", { rid, data: btoa("del 1, ") }));
  r.second = await attempt(() => v.invoke("plugin:fs|write", { rid, data: btoa("del 2") }));
  r.close = await attempt(() => v.invoke("plugin:resources|close", { rid }));
  r.late = await attempt(() => v.invoke("plugin:fs|write", { rid, data: btoa("sent") }));
  r.closedAgain = await attempt(() => v.invoke("plugin:resources|close", { rid }));
  await v.invoke("plugin:test|report", r);
});
)JS";

class FilesThroughTheBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs the test display: run under tests/harness/with-test-env.sh";
    ASSERT_TRUE(box.bus.ok()) << "no private D-Bus session bus (dbus-daemon)";
    fs::create_directories(folder());
  }

  fs::path folder() const { return box.dir.path / "picked"; }
  fs::path report_file() const { return box.dir.path / "report.txt"; }

  void start(const json& config) {
    std::string script = kWriteScript;
    // 8 is the length of "@CONFIG@". The dumped JSON goes in unquoted, since it is also a
    // JavaScript object literal.
    script.replace(script.find("@CONFIG@"), 8, config.dump());
    const fs::path script_file = box.dir.path / "page-script.js";
    write_file(script_file, script);
    auto env = box.env();
    env["VOKT_E2E_SCRIPT"] = script_file.string();
    env["VOKT_E2E_REPORT"] = report_file().string();
    app = Child::spawn({VOKT_E2E_APP}, env, box.out, box.err);
    ASSERT_TRUE(app.started());
  }

  std::optional<json> wait_for_report() {
    std::optional<json> found;
    wait_until(
        [&] {
          const std::string text = read_file(report_file());
          const auto end = text.find('\n');
          // The newline marks a finished report; until it is there the text may be cut short.
          if (end == std::string::npos) return false;
          // Broken JSON gives a discarded value instead of an exception, and the test's is_object
          // check then fails with the diagnostics.
          found = json::parse(text.substr(0, end), nullptr, false);
          return true;
        },
        60s);
    return found;
  }

  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    return names;
  }

  std::string diagnostics() { return "report:\n" + read_file(report_file()) + "\nstderr:\n" + read_file(box.err); }

  // Lets go of the program while the sandbox and its folders still exist.
  void TearDown() override { app = Child(); }

  Sandbox box;
  Child app;
};

TEST_F(FilesThroughTheBridge, CloseFinishesTheOpenedFileAndEndsItsWrites) {
  const fs::path target = folder() / "Veckomöte.pdf";
  // Old text in the file shows whether the writes replace it, and the "ö" takes the path through
  // JSON and the bridge as UTF-8.
  write_file(target, "gammalt");
  start({{"target", target.string()}});
  auto report = wait_for_report();
  ASSERT_TRUE(report && report->is_object()) << diagnostics();
  const json& r = *report;

  ASSERT_TRUE(r["open"].contains("ok")) << r.dump();
  // A write answers the number of decoded bytes: "del 1, " is 7 and "del 2" is 5, 12 in the file.
  EXPECT_EQ(r["first"], json({{"ok", 7}}));
  EXPECT_EQ(r["second"], json({{"ok", 5}}));
  EXPECT_EQ(r["close"], json({{"ok", nullptr}}));
  EXPECT_EQ(read_file(target), "del 1, del 2");
  // The file is finished: later writes are refused and nothing else lies in the folder.
  EXPECT_EQ(r["late"]["err"], "Ingen öppen fil har nummer " + r["open"]["ok"].dump());
  // The number is used up after the first close, so a second close is an error too.
  EXPECT_TRUE(r["closedAgain"].contains("err")) << r.dump();
  // The listing has no fixed order, which does not matter while one name is expected.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"Veckomöte.pdf"});
}

}  // namespace
}  // namespace vokt::e2e
