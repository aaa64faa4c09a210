// The server binary over its standard streams: exit codes, raw lines, ordering, analytics.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "capture_server.h"
#include "fixture.h"
#include "process.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;
using testing::CaptureServer;
using testing::Library;
using testing::MeetingFixture;
using testing::ServerProcess;
using testing::TempDir;
using namespace std::chrono_literals;

const char* const kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
const char* const kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

class ServerTest : public ::testing::Test {
 protected:
  std::vector<std::string> env() const {
    return {"VOKT_DATA_DIR=" + data_dir().string(), "TZ=<+01>-1", "HOME=" + dir_.path().string(), "PATH=/usr/bin:/bin"};
  }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }

  std::unique_ptr<ServerProcess> start_served(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> whole = env();
    whole.insert(whole.end(), extra_env.begin(), extra_env.end());
    auto server = std::make_unique<ServerProcess>(whole);
    server->send(kInitialize);
    const auto answer = server->read_line();
    EXPECT_TRUE(answer.has_value());
    if (answer) {
      EXPECT_EQ(json::parse(*answer)["result"]["protocolVersion"], "2025-06-18");
    }
    server->send(kInitialized);
    return server;
  }

  static json request(ServerProcess& s, int id, const std::string& method, const json& params) {
    s.send(json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}).dump());
    const auto line = s.read_line();
    EXPECT_TRUE(line.has_value()) << method;
    return line ? json::parse(*line) : json();
  }

  static json call_tool(ServerProcess& s, int id, const std::string& tool, const json& args = json::object()) {
    return request(s, id, "tools/call", {{"name", tool}, {"arguments", args}});
  }

  void write_session(const std::string& analytics) {
    std::filesystem::create_directories(data_dir());
    testing::write_file(data_dir() / "mcp-session.json", testing::session_json(analytics));
  }

  TempDir dir_;
};

TEST_F(ServerTest, NoDataFolderExitsWithTwo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a user without a home folder";
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  ServerProcess server({"PATH=/usr/bin:/bin"}, [uid] {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(99);
  });
  ASSERT_EQ(server.wait(), 2);
  EXPECT_EQ(server.stderr_text(), "vokt --mcp: hittar ingen datakatalog\n");
  EXPECT_EQ(server.rest_of_stdout(), "");
}

TEST_F(ServerTest, InputClosedBeforeTheHandshakeExitsWithOne) {
  {
    ServerProcess server(env());
    server.close_stdin();
    ASSERT_EQ(server.wait(), 1);
    const std::string err = server.stderr_text();
    EXPECT_EQ(err.rfind("vokt --mcp: ", 0), 0u);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(server.rest_of_stdout(), "");
  }
  {
    // initialize answered, but no initialized notification before the end.
    ServerProcess server(env());
    server.send(kInitialize);
    ASSERT_TRUE(server.read_line().has_value());
    server.close_stdin();
    EXPECT_EQ(server.wait(), 1);
  }
}

TEST_F(ServerTest, ServedThenClosedExitsWithZeroAndSaysNothing) {
  auto server = start_served();  // the data folder does not even exist
  const json missing = call_tool(*server, 1, "vokt_list_meetings");
  EXPECT_EQ(missing["result"]["isError"], true);
  EXPECT_EQ(missing["result"]["content"][0]["text"],
            "MCP är inte påslaget i Vokt. Öppna Vokt, logga in och slå på \"Låt min AI-assistent läsa mina möten\" "
            "under Inställningar.");
  EXPECT_FALSE(missing["result"].contains("structuredContent"));
  server->close_stdin();
  EXPECT_EQ(server->wait(2s), 0);
  EXPECT_EQ(server->stderr_text(), "");
}

TEST_F(ServerTest, RawLines) {
  write_session(R"("posthog_key":null,"posthog_host":null)");
  {
    Library lib(data_dir() / "whisper.db");
    for (int i = 0; i < 25; ++i) lib.add({});
  }
  auto server = start_served();
  const std::vector<std::string> lines = {
      "this is not json",
      "\xEF\xBB\xBF"
      R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
      "[1,2]",
      R"({"jsonrpc":"2.0","id":2})",
      R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":4.5,"method":"ping"})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
      R"({"jsonrpc":"2.0","method":"tools/list"})",
      R"({"method":"tools/list"})",
      "",
      R"({"jsonrpc":"2.0","id":5,"method":"no/such/method"})",
      R"({"jsonrpc":"2.0","id":6,"method":"resources/read","params":{"uri":"x"}})",
      R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})",
      R"({"jsonrpc":"2.0","id":8,"method":"prompts/get","params":{"name":"VOKT_UPPFOLJNINGSMEJL"}})",
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"Vokt_list_meetings"}})",
      R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"vokt_list_meetings","arguments":[1]}})",
      R"({"jsonrpc":"2.0","id":"s","method":"ping"})",
      R"({"jsonrpc":"2.0","id":12,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})",
  };
  for (const auto& line : lines) server->send(line);
  std::vector<json> answers;
  for (int i = 0; i < 12; ++i) {
    const auto line = server->read_line();
    ASSERT_TRUE(line.has_value()) << "answer " << i;
    EXPECT_EQ(line->find('\n'), std::string::npos);
    answers.push_back(json::parse(*line));
  }
  const json expected = json::parse(R"([
    {"jsonrpc":"2.0","id":1,"result":{}},
    {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}},
    {"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid request"}},
    {"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request"}},
    {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}},
    {"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"no/such/method"}},
    {"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"resources/read"}},
    {"jsonrpc":"2.0","id":7,"result":{"resources":[]}},
    {"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"okänd prompt eller argument saknas: VOKT_UPPFOLJNINGSMEJL"}},
    {"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"okänt verktyg: Vokt_list_meetings"}},
    {"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"Invalid params"}},
    {"jsonrpc":"2.0","id":"s","result":{}}
  ])");
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], expected[i]) << i;
  const auto again = server->read_line();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(json::parse(*again)["result"]["protocolVersion"], "2025-11-25");

  // 10.0 and 1e2 are no counts: the default limit of 20 applies.
  for (const char* limit : {"10.0", "1e2", "\"5\"", "-1"}) {
    server->send(
        std::string(
            R"({"jsonrpc":"2.0","id":20,"method":"tools/call","params":{"name":"vokt_list_meetings","arguments":{"limit":)") +
        limit + "}}}");
    const auto line = server->read_line();
    ASSERT_TRUE(line.has_value());
    const json r = json::parse(*line)["result"];
    EXPECT_EQ(r["structuredContent"]["meetings"].size(), 20u) << limit;
    EXPECT_EQ(r["structuredContent"]["remaining"], 5) << limit;
    // The text item is the compact form of the structured content.
    EXPECT_EQ(r["content"][0]["text"], r["structuredContent"].dump());
  }
  server->close_stdin();
  EXPECT_EQ(server->wait(), 0);
}

TEST_F(ServerTest, DeepNestingAndNulBytesLeaveTheServiceRunning) {
  write_session(R"("posthog_key":null,"posthog_host":null)");
  auto server = start_served();
  // Two megabytes of brackets: enough to overflow the stack of any recursive walk.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  server->send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vokt_list_meetings","arguments":{"a":)" +
      deep + "}}}");
  server->send(std::string(R"({"jsonrpc":"2.0","id":2,"method":"ping"})") + '\0' + "junk");
  server->send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(json::parse(server->read_line().value()),
            json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params"}})"));
  EXPECT_EQ(json::parse(server->read_line().value()), json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
  server->close_stdin();
  EXPECT_EQ(server->wait(), 0);
}

TEST_F(ServerTest, RequestsBeforeInitializeAndALongLine) {
  ServerProcess server(env());
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(json::parse(server.read_line().value()), json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
  server.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  EXPECT_EQ(json::parse(server.read_line().value())["error"]["code"], -32002);
  server.send(kInitialize);
  ASSERT_TRUE(server.read_line().has_value());
  server.send(kInitialized);
  // A line far longer than the read buffer.
  const std::string mote(100000, 'x');
  server.send(json({{"jsonrpc", "2.0"},
                    {"id", 3},
                    {"method", "prompts/get"},
                    {"params", {{"name", "vokt_uppfoljningsmejl"}, {"arguments", {{"mote", mote}}}}}})
                  .dump());
  const json answer = json::parse(server.read_line().value());
  EXPECT_NE(answer["result"]["messages"][0]["content"]["text"].get<std::string>().find(mote), std::string::npos);
  server.close_stdin();
  EXPECT_EQ(server.wait(), 0);
}

// How much more than before the server may hold at its peak: a line's limit and its string's
// growth. The sanitizers keep freed memory aside for a while, so under them the bound is looser,
// still far below a 64 MiB line; AddressSanitizer's quarantine of freed memory (256 MiB unless
// told) would hold every chunk of the 69 MiB read, so the server is told to keep only a little.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VOKT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOKT_SANITIZED 1
#endif
#ifdef VOKT_SANITIZED
constexpr std::size_t kPeakGrowthLimit = 40u << 20;
#else
constexpr std::size_t kPeakGrowthLimit = 16u << 20;
#endif

// The peak of the process's resident memory, in bytes.
std::size_t peak_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

TEST_F(ServerTest, ALineOverTheLimitIsRefusedWithoutBeingHeldAndServingGoesOn) {
  write_session(R"("posthog_key":null,"posthog_host":null)");
  auto server = start_served({"ASAN_OPTIONS=quarantine_size_mb=4"});
  const std::size_t before = peak_memory(server->pid());
  ASSERT_GT(before, 0u);
  // A request of 5 MiB, then one of 64 MiB: neither is read whole, and each is answered with its
  // id, written first or last.
  const json refused = json::parse(R"({"jsonrpc":"2.0","error":{"code":-32600,)"
                                   R"("message":"Invalid request: line longer than 4 MiB"}})");
  for (const std::size_t size : {std::size_t{5} << 20, std::size_t{64} << 20}) {
    const std::string params =
        R"("params":{"name":"vokt_uppfoljningsmejl","arguments":{"mote":")" + std::string(size, 'x') + R"("}})";
    server->send(R"({"jsonrpc":"2.0","id":1,"method":"prompts/get",)" + params + "}");
    server->send(R"({"method":"prompts/get",)" + params + R"(,"jsonrpc":"2.0","id":"last"})");
    server->send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    for (const json& id : {json(1), json("last")}) {
      json expected = refused;
      expected["id"] = id;
      EXPECT_EQ(json::parse(server->read_line().value()), expected);
    }
    EXPECT_EQ(json::parse(server->read_line().value()), json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
  }
  // At most a line's limit (and its string's growth) more than before: far below 64 MiB.
  EXPECT_LT(peak_memory(server->pid()), before + kPeakGrowthLimit);
  // A line just under the limit is still served.
  const std::string mote((4u << 20) - 200, 'y');
  const json answer =
      request(*server, 3, "prompts/get", {{"name", "vokt_uppfoljningsmejl"}, {"arguments", {{"mote", mote}}}});
  EXPECT_TRUE(answer.contains("result")) << answer.dump().substr(0, 200);
  server->close_stdin();
  EXPECT_EQ(server->wait(), 0);
}

TEST_F(ServerTest, AnswersArriveInTheOrderTheyFinish) {
  write_session(R"("posthog_key":null,"posthog_host":null)");
  Library lib(data_dir() / "whisper.db");
  lib.add({});
  auto server = start_served();
  // A writer holds the library: the tool call waits for the lock while a ping is answered.
  lib.exec("BEGIN EXCLUSIVE");
  server->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vokt_list_meetings"}})");
  // A second tool call that needs no library (its argument is refused first), then a ping.
  server->send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"vokt_get_protocol"}})");
  server->send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  std::vector<json> early;
  for (int i = 0; i < 2; ++i) {
    const auto line = server->read_line(4s);
    ASSERT_TRUE(line.has_value());
    early.push_back(json::parse(*line)["id"]);
  }
  std::sort(early.begin(), early.end());
  EXPECT_EQ(early, (std::vector<json>{2, 3}));
  lib.exec("COMMIT");
  const auto second = server->read_line();
  ASSERT_TRUE(second.has_value());
  const json answer = json::parse(*second);
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["isError"], false);
  server->close_stdin();
  EXPECT_EQ(server->wait(), 0);
}

// A client that cancels a call in flight gets no answer to it, and the server goes on.
TEST_F(ServerTest, ACancelledCallIsNotAnswered) {
  write_session(R"("posthog_key":null,"posthog_host":null)");
  Library lib(data_dir() / "whisper.db");
  lib.add({});
  auto server = start_served();
  // A writer holds the library: the call waits for it until the client has cancelled the call.
  lib.exec("BEGIN EXCLUSIVE");
  server->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vokt_list_meetings"}})");
  server->send(R"({"jsonrpc":"2.0","id":"two","method":"tools/call","params":{"name":"vokt_list_meetings"}})");
  server->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"x"}})");
  // Not a call in flight, or not a request's id: nothing to cancel.
  server->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  server->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":["two"]}})");
  server->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})");
  server->send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(json::parse(server->read_line(4s).value()), json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
  lib.exec("COMMIT");
  const json answer = json::parse(server->read_line().value());
  EXPECT_EQ(answer["id"], "two");
  EXPECT_EQ(answer["result"]["isError"], false);
  // The input ends: the server ends without a word more, the cancelled call's work let finish.
  server->close_stdin();
  EXPECT_EQ(server->rest_of_stdout(), "");
  EXPECT_EQ(server->wait(), 0);
}

// A search whose query holds a lone surrogate escape is answered, as any other request.
TEST_F(ServerTest, ALoneSurrogateInARequestIsAnswered) {
  write_session(R"("posthog_key":null,"posthog_host":null)");
  Library lib(data_dir() / "whisper.db");
  lib.add({});
  auto server = start_served();
  server->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vokt_search_meetings",)"
               R"("arguments":{"query":"\ud800 budget"}}})");
  const json answer = json::parse(server->read_line(4s).value());
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["isError"], false) << answer.dump();
  EXPECT_EQ(answer["result"]["structuredContent"]["query"], "\xEF\xBF\xBD budget");
  server->close_stdin();
  EXPECT_EQ(server->wait(), 0);
}

TEST_F(ServerTest, OneAnalyticsEventPerToolCall) {
  CaptureServer capture;
  auto server = start_served();
  // No session file: no event.
  call_tool(*server, 1, "vokt_list_meetings");
  write_session(R"("posthog_key":"phc_test","posthog_host":")" + capture.url() + R"(//")");
  // A name outside the catalogue: no event.
  call_tool(*server, 2, "vokt_nope");
  // No library: a tool error, reported "invalid"; then an ordinary answer, reported "ok".
  EXPECT_EQ(call_tool(*server, 3, "vokt_get_protocol", {{"id", 999}})["result"]["isError"], true);
  { Library lib(data_dir() / "whisper.db"); }
  EXPECT_EQ(call_tool(*server, 4, "vokt_search_meetings", {{"query", "inget"}})["result"]["isError"], false);
  ASSERT_EQ(capture.wait_for(2, 5s), 2u);
  server->close_stdin();
  EXPECT_EQ(server->wait(), 0);

  const auto requests = capture.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<json> bodies;
  for (const auto& r : requests) {
    EXPECT_EQ(r.head.rfind("POST /capture/ HTTP/1.1\r\n", 0), 0u) << r.head;
    EXPECT_NE(r.head.find("Content-Type: application/json\r\n"), std::string::npos) << r.head;
    const json body = json::parse(r.body);
    EXPECT_EQ(r.body, body.dump());  // compact, keys sorted
    bodies.push_back(body);
  }
  std::sort(bodies.begin(), bodies.end(),
            [](const json& a, const json& b) { return a["properties"]["tool"] < b["properties"]["tool"]; });
  for (auto& b : bodies) {
    EXPECT_TRUE(b["properties"]["duration_ms"].is_number_unsigned());
    b["properties"].erase("duration_ms");
  }
  EXPECT_EQ(bodies[0], json::parse(R"({"api_key":"phc_test","distinct_id":"user-1","event":"mcp_call","properties":
      {"app_version":"0.12.6","outcome":"invalid","plan":"pro","platform":"desktop_mcp","tool":"vokt_get_protocol"}})"));
  EXPECT_EQ(bodies[1]["properties"]["outcome"], "ok");
  EXPECT_EQ(bodies[1]["properties"]["tool"], "vokt_search_meetings");
}

TEST_F(ServerTest, NoEventWithoutAKeyOrForOtherSchemes) {
  CaptureServer capture;
  for (const std::string& analytics :
       {R"("posthog_key":null,"posthog_host":")" + capture.url() + "\"",
        R"("posthog_key":"","posthog_host":")" + capture.url() + "\"",
        R"("posthog_key":"k","posthog_host":"ftp://127.0.0.1:)" + std::to_string(capture.port()) + "\"",
        R"("posthog_key":"k","posthog_host":"127.0.0.1:)" + std::to_string(capture.port()) + "\""}) {
    write_session(analytics);
    auto server = start_served();
    EXPECT_EQ(call_tool(*server, 1, "vokt_list_meetings")["result"]["isError"], true);  // no library
    server->close_stdin();
    EXPECT_EQ(server->wait(), 0);
  }
  EXPECT_EQ(capture.connections(), 0u);
}

TEST_F(ServerTest, AnUnansweringAnalyticsHostDelaysNothing) {
  CaptureServer silent(true);
  write_session(R"("posthog_key":"k","posthog_host":")" + silent.url() + "\"");
  auto server = start_served();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 3; ++i) call_tool(*server, i, "vokt_list_meetings");
  const auto answered = std::chrono::steady_clock::now() - start;
  // The sends are under way (connected, no answer) when the input closes.
  for (int i = 0; i < 100 && silent.connections() < 3; ++i) ::usleep(10000);
  EXPECT_EQ(silent.connections(), 3u);
  const auto closed = std::chrono::steady_clock::now();
  server->close_stdin();
  EXPECT_EQ(server->wait(), 0);
  const auto exit_time = std::chrono::steady_clock::now() - closed;
  // Each send may take up to 3 s; neither the answers nor the exit wait for them.
  EXPECT_LT(answered, 2s);
  EXPECT_LT(exit_time, 2s);
}

}  // namespace
}  // namespace vokt::mcp
