// The shell end to end: the test application (the same shell with a test command handler)
// under the test display, driven by a page script.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "e2e_support.h"

namespace vokt::e2e {
namespace {

using nlohmann::json;

// The page script alone, without the interface's own listeners.
const std::map<std::string, std::string> kBlankPage = {{"VOKT_TESTAPP_BLANK_PAGE", "1"}};

// Each test writes a page script, starts the application with it and reads what happened from a
// report file, to which both the page's report command and the application's own events are
// written. The page cannot fail a test itself; it collects results and the test compares them.
class ShellRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no application is started without
    // a display.
    if (!have_display()) GTEST_SKIP() << "needs the test display (tests/harness/with-test-env.sh)";
    ASSERT_TRUE(box.bus.ok());
  }

  // The script must be on disk before the application starts. The extra variables are set last and
  // so win over the sandbox's own. A test may start a second application in the same sandbox,
  // which then sees the same data folder.
  void start(const std::string& page_script, std::map<std::string, std::string> extra = {}) {
    write_file(script_file(), page_script);
    auto env = box.env();
    env["VOKT_TESTAPP_SCRIPT"] = script_file().string();
    env["VOKT_TESTAPP_REPORT"] = report_file().string();
    for (auto& [k, v] : extra) env[k] = v;
    app = Child::spawn({VOKT_SHELL_TESTAPP}, env, box.out, box.err);
    ASSERT_TRUE(app.started());
  }

  std::vector<std::string> report_lines() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(report_file()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The first reported JSON object, once the page has sent it.
  std::optional<json> wait_for_page_report(std::chrono::milliseconds timeout = 30s) {
    // Stays empty if the timeout passes without a report, and the callers then print the
    // diagnostics.
    std::optional<json> found;
    wait_until(
        [&] {
          for (const auto& line : report_lines()) {
            // Plain lines such as "page-loaded" share the file with the page's JSON, so a line
            // counts as a report only if it starts with a brace. Later reports are ignored.
            if (!line.empty() && line.front() == '{') {
              // With false as the last argument a broken line gives a discarded value instead of
              // an exception. Callers that look up several keys therefore check is_object first.
              found = json::parse(line, nullptr, false);
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  std::string diagnostics() { return "report:\n" + read_file(report_file()) + "\nstderr:\n" + read_file(box.err); }

  fs::path script_file() const { return box.dir.path / "page-script.js"; }
  fs::path report_file() const { return box.dir.path / "report.txt"; }

  // Members are destroyed in reverse order, so the application is let go before the sandbox whose
  // files it uses. Keep app below box.
  Sandbox box;
  Child app;
};

// The attempt helper turns a rejected call into data, with the error and its type, so one failure
// does not stop the calls after it. All results gather in r and are reported once at the end; a
// throw outside attempt means no report at all, and the test then runs into its timeout. The long
// texts are compared in the page, and only true or false is sent back. The listeners are removed
// after use, so a later event cannot change a finished result.
constexpr const char* kBridgeScript = R"JS(
window.addEventListener("load", async () => {
  const v = window.__vokt;
  const attempt = async (f) => {
    try { return { ok: await f() }; } catch (e) { return { err: e, type: typeof e }; }
  };
  const r = {};
  r.greet = await attempt(() => v.invoke("greet", { name: "Åsa" }));
  r.fail = await attempt(() => v.invoke("fail", { detail: "ö" }));
  r.missing = await attempt(() => v.invoke("no_such_command"));
  r.bytes = await attempt(async () => {
    const b = await v.invoke("bytes");
    return { u8: b instanceof Uint8Array, values: Array.from(b) };
  });
  r.async = await attempt(() => v.invoke("async_echo", { n: 1, s: "å" }));
  // Answers long enough to come as bytes, in the signal and late, beyond ASCII too.
  const long = "Mötet: åäö € 🎙 ".repeat(4000);
  r.longGreet = await attempt(async () => (await v.invoke("greet", { name: long })) === "Hej, " + long + "!");
  r.longAsync = await attempt(async () => (await v.invoke("async_echo", { s: long })).s === long);
  r.longFail = (await attempt(() => v.invoke("fail", { detail: long }))).err === "Något gick fel: " + long;
  r.plugin = await attempt(() => v.invoke("plugin:test|ping"));
  const large = new Uint8Array(5_000_000).map((_, i) => i % 251);
  r.body = await attempt(() => v.invoke("plugin:test|body", { name: "möte", data: large.subarray(3) }));
  r.noBody = await attempt(() => v.invoke("plugin:test|body", { name: "möte" }));
  r.twoBodies = await attempt(() => v.invoke("plugin:test|body", { a: new Uint8Array(1), b: new Uint8Array(1) }));
  r.outsideScope = await attempt(() => v.invoke("plugin:opener|open_path", { path: "/" }));
  r.notGranted = await attempt(() => v.invoke("plugin:process|exit", { code: 3 }));
  r.appVersion = await attempt(() => v.invoke("plugin:app|version"));
  r.decorated = await attempt(() => v.invoke("plugin:window|is_decorated"));
  r.tray = await attempt(() => v.invoke("plugin:tray|new", {}));
  r.dropped = await attempt(() => v.invoke("drop"));
  const got = new Promise((resolve) => {
    const un = v.listen("test-event", (e) => { un(); resolve(e); });
  });
  const payload = { text: "hej\u2028</script>\"'", n: 5 };
  await v.invoke("emit", { event: "test-event", payload });
  r.event = await got;
  const order = [];
  const un = v.listen("sync-event", () => order.push("event"));
  await v.invoke("emit_now", { event: "sync-event", payload: 1 });
  order.push("reply");
  un();
  r.syncOrder = order;
  const ordered = [];
  const unOrdered = v.listen("ordered", (e) => ordered.push(e.payload));
  await v.invoke("emit_ordered");
  unOrdered();
  r.emissionOrder = ordered;
  const resp = await fetch("/index.html");
  r.contentType = resp.headers.get("content-type");
  const bundle = document.querySelector("script[type=module]").getAttribute("src");
  r.scriptType = (await fetch(bundle)).headers.get("content-type");
  const start = await resp.clone().text();
  r.csp = resp.headers.get("content-security-policy");
  r.fallback = (await (await fetch("/no/such/page")).text()) === start;
  r.secure = window.isSecureContext;
  r.uuid = typeof crypto.randomUUID === "function";
  r.root = document.getElementById("root") !== null;
  r.title = document.title;
  r.version = v.version;
  await v.invoke("report", r);
});
)JS";

TEST_F(ShellRun, PageCallsCommandsThroughTheBridgeAndReceivesEvents) {
  start(kBridgeScript);
  auto report = wait_for_page_report();
  // An absent report and one that could not be parsed both stop here, before the lookups below.
  ASSERT_TRUE(report && report->is_object()) << diagnostics();
  const json& r = *report;

  EXPECT_EQ(r["greet"], json({{"ok", "Hej, Åsa!"}}));
  // Errors reach the page as plain strings and not as Error objects, which is why the type is
  // checked too.
  EXPECT_EQ(r["fail"], json({{"err", "Något gick fel: ö"}, {"type", "string"}}));
  EXPECT_EQ(r["missing"], json({{"err", "Command no_such_command not found"}, {"type", "string"}}));
  // The values straddle 127 and 128, where signed characters or a text encoding would change them.
  EXPECT_EQ(r["bytes"]["ok"], json({{"u8", true}, {"values", {0, 1, 2, 127, 128, 255}}}));
  EXPECT_EQ(r["async"]["ok"], json({{"n", 1}, {"s", "å"}}));
  EXPECT_EQ(r["longGreet"], json({{"ok", true}}));
  EXPECT_EQ(r["longAsync"], json({{"ok", true}}));
  EXPECT_EQ(r["longFail"], true);
  EXPECT_EQ(r["plugin"]["ok"], "pong");
  // A Uint8Array argument arrives whole beside the others (a view's own bytes, not its buffer's).
  std::uint64_t sum = 0;
  // The page sends the view from byte 3 of a 5,000,000 byte buffer filled with i % 251. So
  // 4,999,997 bytes arrive and begin with 3, 4, 5, 6. Had the whole buffer been sent, the length
  // would be 5,000,000 and the head 0, 1, 2, 3.
  for (int i = 3; i < 5'000'000; ++i) sum += i % 251;
  EXPECT_EQ(r["body"]["ok"],
            json({{"args", {{"name", "möte"}}}, {"length", 4'999'997}, {"sum", sum}, {"head", {3, 4, 5, 6}}}));
  // Without bytes the command still runs, with the same arguments and an empty body.
  EXPECT_EQ(r["noBody"]["ok"],
            json({{"args", {{"name", "möte"}}}, {"length", 0}, {"sum", 0}, {"head", json::array()}}));
  // This text has the form of a JavaScript TypeError turned into a string, so it is compared with
  // its prefix.
  EXPECT_EQ(r["twoBodies"]["err"], "TypeError: only one argument may be bytes");
  // Four different refusals follow, each with its own text: an argument outside the permitted
  // scope, a command that was not granted, one that this platform lacks, and one whose handler let
  // go of the call without answering.
  EXPECT_EQ(r["outsideScope"]["err"], "Sökvägen / får inte öppnas");
  EXPECT_EQ(r["notGranted"]["err"], "Kommandot plugin:process|exit är inte tillåtet");
  EXPECT_EQ(r["appVersion"]["ok"], "0.12.6");
  EXPECT_EQ(r["decorated"]["ok"], false);
  EXPECT_EQ(r["tray"]["err"], "plugin:tray|new finns inte på den här plattformen");
  EXPECT_EQ(r["dropped"]["err"], "Kommandot drop fick inget svar");
  EXPECT_EQ(r["event"]["event"], "test-event");
  // U+2028, a closing script tag and both kinds of quotes can break a text that is placed in
  // script source without escaping. The payload has to come back unchanged.
  EXPECT_EQ(r["event"]["payload"], json({{"text", "hej\u2028</script>\"'"}, {"n", 5}}));
  // An event a synchronous command emits arrives before that command's reply.
  EXPECT_EQ(r["syncOrder"], json({"event", "reply"}));
  // Events from other threads and from the main thread reach the page in emission order.
  EXPECT_EQ(r["emissionOrder"], json({"first", "second", "third"}));

  EXPECT_EQ(r["contentType"], "text/html; charset=utf-8");
  EXPECT_EQ(r["scriptType"], "text/javascript; charset=utf-8");
  EXPECT_TRUE(r["csp"].is_string() && r["csp"].get<std::string>().starts_with("default-src 'self'; script-src"));
  // An unknown path is answered with the start page, so an address that only the interface knows
  // still loads it.
  EXPECT_EQ(r["fallback"], true);
  // Browsers offer crypto.randomUUID only in a secure context, so this check and the next depend
  // on the page's own scheme being treated as secure.
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["uuid"], true);
  EXPECT_EQ(r["root"], true);
  EXPECT_EQ(r["title"], "Vokt");
  EXPECT_EQ(r["version"], "0.12.6");

  app.signal(SIGTERM);
  // A process that leaves SIGTERM to its default action is ended by the signal and has no exit
  // code. A 0 here means that the application shut down in its own way.
  EXPECT_EQ(app.wait(10s), 0);
}

// The report shows -1 where no code was given, and the process then ends with 0. No signal is
// sent, because closing the window has to end the application by itself.
TEST_F(ShellRun, ClosingTheWindowRequestsTheExitWithoutACode) {
  start(R"JS(window.addEventListener("load", () => { window.__vokt.invoke("plugin:test|close"); });)JS", kBlankPage);
  EXPECT_EQ(app.wait(20s), 0) << diagnostics();
  const std::string report = read_file(report_file());
  // The empty page can finish loading after the close already went through, so only the end is fixed.
  EXPECT_TRUE(report.ends_with("exit-requested -1\nexit\n")) << report;
}

TEST_F(ShellRun, APageThatListensHoldsTheCloseUpUntilItDestroysTheWindow) {
  // The script waits for plugin:event|listen to be answered before it closes, because the shell
  // holds a close up only for a listener it knows of. On the first request the page reports and
  // triggers another close; on the second it destroys the window, which is what finally ends the
  // application.
  start(R"JS(
window.addEventListener("load", async () => {
  const v = window.__vokt;
  let asked = 0;
  v.listen("window-close-requested", async () => {
    asked += 1;
    if (asked === 1) {
      // The first request is prevented: the window stays and keeps answering.
      const open = await v.invoke("plugin:window|is_visible");
      await v.invoke("report", { asked, open });
      v.invoke("plugin:test|close");
    } else {
      await v.invoke("report", { asked });
      v.invoke("plugin:window|destroy");
    }
  });
  await v.invoke("plugin:event|listen", { event: "window-close-requested" });
  v.invoke("plugin:window|close");
});
)JS",
        kBlankPage);
  EXPECT_EQ(app.wait(30s), 0) << diagnostics();
  const std::string report = read_file(report_file());
  // The first close was the page's own button, the second the window manager's; both asked.
  EXPECT_NE(report.find("{\"asked\":1,\"open\":true}\n{\"asked\":2}\nexit-requested -1\nexit\n"), std::string::npos)
      << diagnostics();
}

// Both runs use the same sandbox and so the same data folder. The script reads the stored value
// before it writes, so the first run sees null and the second sees what the first one left.
TEST_F(ShellRun, PageStorageSurvivesARestart) {
  const std::string script = R"JS(
window.addEventListener("load", async () => {
  const before = localStorage.getItem("vokt-test");
  localStorage.setItem("vokt-test", "kept");
  await window.__vokt.invoke("report", { before });
});
)JS";
  start(script);
  auto first = wait_for_page_report();
  ASSERT_TRUE(first) << diagnostics();
  EXPECT_EQ((*first)["before"], nullptr);
  app.signal(SIGTERM);
  // The first application must have ended before the second starts, or both would work on the same
  // storage.
  ASSERT_EQ(app.wait(10s), 0);

  // Without this the second wait would find the first run's line at once and compare the old
  // answer.
  fs::remove(report_file());
  start(script);
  auto second = wait_for_page_report();
  ASSERT_TRUE(second) << diagnostics();
  EXPECT_EQ((*second)["before"], "kept");
  EXPECT_TRUE(fs::is_directory(box.data_dir() / "webview")) << diagnostics();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}

// A web server on 127.0.0.1 that answers every request with a small page.
class ForeignServer {
 public:
  // The port is left at 0, so the system picks a free one, and getsockname then tells which.
  // Listening starts before the thread does, so a connection made once the constructor is done is
  // queued even if accept has not been reached yet.
  ForeignServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      while (true) {
        int client = ::accept(fd_, nullptr, nullptr);
        // The destructor's shutdown makes the waiting accept fail, and this is how the thread
        // ends.
        if (client < 0) return;
        char buf[4096];
        (void)::recv(client, buf, sizeof buf, 0);
        // Counted before the reply goes out, so a client that has its answer is already in the
        // count.
        ++requests_;
        // The body is 15 bytes with its line break, as the header says. It is sent with
        // MSG_NOSIGNAL, because a client that has hung up would otherwise end the whole test
        // process with SIGPIPE.
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 15\r\n\r\n<p>foreign</p>\n";
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  // The order matters: the socket is shut down to wake the thread, and only then joined. A join
  // first would wait forever in accept.
  ~ForeignServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/elsewhere"; }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the server's thread counts while the test reads.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST_F(ShellRun, NoFrameAndNoPageScriptCanPostToTheNativeSideDirectly) {
  // JSON.stringify is replaced during one call to record each text it makes in the page's world,
  // and is put back in finally so that a failed call cannot leave the recorder in place. The
  // lookup in handlerIn gives "undefined" whether webkit, messageHandlers or the handler itself is
  // absent. At the end the script tries to overwrite the bridge; the attempt may throw or be
  // ignored, so only the value afterwards counts.
  start(R"JS(
window.addEventListener("load", async () => {
  const v = window.__vokt;
  const handlerIn = (w) => typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.vokt);
  const r = {};
  // The page's own world has no handler, and no text the page's world makes carries a secret.
  r.pageHandler = handlerIn(window);
  const made = [];
  const stringify = JSON.stringify;
  JSON.stringify = function (...args) {
    const text = stringify.apply(this, args);
    made.push(text);
    return text;
  };
  try {
    r.greet = await v.invoke("greet", { name: "Åsa" });
  } finally {
    JSON.stringify = stringify;
  }
  r.tokenSeen = made.some((text) => text.includes("token"));
  // A frame of our own origin gets neither the bridge nor a handler.
  const frame = document.createElement("iframe");
  frame.srcdoc = "<p>ram</p>";
  await new Promise((resolve) => {
    frame.onload = resolve;
    document.body.appendChild(frame);
  });
  r.frameHandler = handlerIn(frame.contentWindow);
  r.frameBridge = typeof frame.contentWindow.__vokt;
  try { window.__vokt = null; } catch (e) {}
  r.kept = window.__vokt === v;
  await v.invoke("report", r);
});
)JS");
  auto report = wait_for_page_report();
  ASSERT_TRUE(report && report->is_object()) << diagnostics();
  EXPECT_EQ(*report, json({{"pageHandler", "undefined"},
                           {"greet", "Hej, Åsa!"},
                           {"tokenSeen", false},
                           {"frameHandler", "undefined"},
                           {"frameBridge", "undefined"},
                           {"kept", true}}));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}

TEST_F(ShellRun, TheMainPageIsNeverLeftAndNoRequestGoesToAForeignAddress) {
  ForeignServer server;
  // A flag in sessionStorage outlives a reload in the same window. If the page is ever loaded a
  // second time, it reports "reloaded" and stops instead of starting the navigations again. After
  // each attempt the script pauses for 700 ms, so a navigation that was let through has time to
  // take the page away or reach the server. That the script gets to its last line at all shows
  // that the page stayed.
  const std::string script = R"JS(
window.addEventListener("load", async () => {
  const v = window.__vokt;
  if (sessionStorage.getItem("left")) {
    await v.invoke("report", { reloaded: true });
    return;
  }
  sessionStorage.setItem("left", "1");
  const pause = () => new Promise((resolve) => setTimeout(resolve, 700));
  const r = {};
  location.href = "@URL@";
  await pause();
  location.replace("@URL@?again");
  await pause();
  // An empty page would leave the window with no way back.
  location.href = "about:blank";
  await pause();
  r.href = location.href;
  await v.invoke("report", r);
});
)JS";
  std::string page = script;
  // The marker is 5 characters long and occurs twice. The search starts over after each
  // replacement, which ends because the inserted address does not contain the marker.
  for (auto at = page.find("@URL@"); at != std::string::npos; at = page.find("@URL@"))
    page.replace(at, 5, server.url());
  start(page);
  auto report = wait_for_page_report();
  ASSERT_TRUE(report && report->is_object()) << diagnostics();
  EXPECT_EQ((*report)["href"], "vokt://localhost/index.html");
  EXPECT_FALSE(report->contains("reloaded"));
  // The address alone would not show a request that was sent and then abandoned, so the server's
  // own count is checked as well.
  EXPECT_EQ(server.requests(), 0) << "a request left for the foreign address";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}

TEST_F(ShellRun, ExitRequestedByTheApplicationEndsWithItsCode) {
  start(R"JS(window.addEventListener("load", () => { window.__vokt.invoke("plugin:test|exit"); });)JS");
  // The code the application asks for appears twice: in the report's exit request and as the exit
  // status of the process.
  EXPECT_EQ(app.wait(20s), 7) << diagnostics();
  const std::string report = read_file(report_file());
  // The three lines must follow each other directly. Here the page is known to have finished
  // loading before the exit, unlike in the close test with the blank page.
  EXPECT_NE(report.find("page-loaded\nexit-requested 7\nexit\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace vokt::e2e
