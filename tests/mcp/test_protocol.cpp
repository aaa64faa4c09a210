// Messages of the protocol layer, the catalogue, prompts and the analytics event.

#include <gtest/gtest.h>

#include "mcp/rpc.h"
#include "mcp/server.h"
#include "mcp/telemetry.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;
using Kind = IncomingMessage::Kind;

// Pins how a line is sorted. Text that is no JSON, a response with a result or an error, and a
// method with neither jsonrpc nor id are Skip; other JSON that breaks the rules is Invalid.
// Without an id a well-formed call is a Notification, even for tools/call. An id must be a string
// or a whole number, so 1.5, 1e2, true and null make the message Invalid with a null id, while a
// good id such as 7 is kept when another member is wrong.
TEST(Lines, Classification) {
  struct Case {
    std::string line;
    Kind kind;
    json id;
    std::string method;
  };
  const Case cases[] = {
      {"hello", Kind::Skip, nullptr, ""},
      {"", Kind::Skip, nullptr, ""},
      {"{\"jsonrpc\":\"2.0\",", Kind::Skip, nullptr, ""},
      {"\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", Kind::Request, 1, "ping"},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping","params":null})", Kind::Request, "a", "ping"},
      {R"({"jsonrpc":"2.0","id":-4,"method":"tools/list","params":{"cursor":"x"}})", Kind::Request, -4, "tools/list"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::Notification, nullptr,
       "notifications/initialized"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})", Kind::Notification, nullptr, "tools/call"},
      {R"({"method":"ping"})", Kind::Skip, nullptr, ""},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", Kind::Skip, nullptr, ""},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x"}})", Kind::Skip, nullptr, ""},
      {"42", Kind::Invalid, nullptr, ""},
      {"[]", Kind::Invalid, nullptr, ""},
      {"\"text\"", Kind::Invalid, nullptr, ""},
      {R"({})", Kind::Invalid, nullptr, ""},
      {R"({"jsonrpc":"2.0","id":1})", Kind::Invalid, 1, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", Kind::Invalid, 1, ""},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", Kind::Invalid, nullptr, ""},
      {R"({"jsonrpc":"2.0","id":1e2,"method":"ping"})", Kind::Invalid, nullptr, ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", Kind::Invalid, nullptr, ""},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", Kind::Invalid, nullptr, ""},
      {R"({"jsonrpc":2,"id":7,"method":"ping"})", Kind::Invalid, 7, ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":[1]})", Kind::Invalid, 7, ""},
  };
  for (const auto& c : cases) {
    const auto msg = classify_line(c.line);
    EXPECT_EQ(msg.kind, c.kind) << c.line;
    // For Skip and Notification the id column is only a placeholder and is not compared.
    if (c.kind == Kind::Request || c.kind == Kind::Invalid) {
      EXPECT_EQ(msg.id, c.id) << c.line;
    }
    // An Invalid message is not held to a method, even where its line names one, so those cases
    // leave the column empty.
    if (c.kind == Kind::Request || c.kind == Kind::Notification) {
      EXPECT_EQ(msg.method, c.method) << c.line;
    }
  }
}

// Gives valid JSON for 1 or more levels: 2 gives "[[]]". The brackets must balance, since a line
// of opening brackets alone is no JSON and is classified as Skip.
std::string deeply_nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Nesting beyond the limit is refused before any tree is walked; a NUL byte makes a line no JSON.
TEST(Lines, DepthAndNulBytes) {
  using namespace std::string_literals;
  // The code is compared for Invalid lines only; the 0 in the other cases is a placeholder.
  struct Case {
    std::string line;
    Kind kind;
    json id;
    int code;
  };
  const std::string deep = deeply_nested(100000);
  // What is refused depends on where the nesting sits. With a readable id beside it the error is
  // kInvalidParams and carries that id; inside the id itself, or with no object around it, it is
  // kInvalidRequest with a null id; without an id the line is Skip. The accepted case has 126
  // arrays inside params inside the message, 128 levels in all. The lines with a NUL byte need the
  // s suffix, because a string built from a plain literal would end at the NUL.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{"a":)" + deep + "}}}",
       Kind::Invalid, 1, kInvalidParams},
      {R"({"jsonrpc":"2.0","id":"q","method":"ping","extra":)" + deep + "}", Kind::Invalid, "q", kInvalidParams},
      {R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"ping"})", Kind::Invalid, nullptr, kInvalidRequest},
      {deep, Kind::Invalid, nullptr, kInvalidRequest},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"a":)" + deep + "}}", Kind::Skip, nullptr, 0},
      {std::string(100000, '['), Kind::Skip, nullptr, 0},  // not JSON at all
      // Just within the limit: an ordinary request.
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"a":)" + deeply_nested(126) + "}}", Kind::Request, 2, 0},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\0garbage"s, Kind::Skip, nullptr, 0},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\0"s, Kind::Skip, nullptr, 0},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"pi\0ng\"}"s, Kind::Skip, nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto msg = classify_line(c.line);
    // The deep lines are over 200,000 bytes long, so a failure message shows just their start.
    const std::string shown = c.line.substr(0, 80);
    EXPECT_EQ(msg.kind, c.kind) << shown;
    if (c.kind == Kind::Invalid) {
      EXPECT_EQ(msg.id, c.id) << shown;
      EXPECT_EQ(msg.error_code, c.code) << shown;
    }
  }
}

// A lone surrogate escape is no character: read as the replacement character, so that the
// request is answered; pairs, other escapes and escaped backslashes stay as they are.
TEST(Lines, ALoneSurrogateIsReadAsTheReplacementCharacter) {
  struct Case {
    std::string query;     // as written in the line
    std::string expected;  // as read
  };
  const Case cases[] = {
      {R"(\ud800 budget)", "\xEF\xBF\xBD budget"},
      {R"(\uDBFF)", "\xEF\xBF\xBD"},
      {R"(\udc00x)", "\xEF\xBF\xBDx"},
      {R"(\ud800\ud800)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(\ud800\u0041)",
       "\xEF\xBF\xBD"
       "A"},
      {R"(\ud83d\ude00 ok \udfff)", "\xF0\x9F\x98\x80 ok \xEF\xBF\xBD"},
      {R"(\ude00\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\\ud800)", R"(\ud800)"},
      {R"(\\\ud800)", "\\\xEF\xBF\xBD"},
      {R"(\"\ud800\")", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // The query is pasted between the quotes unescaped, so a case must itself be valid inside a
    // JSON string.
    const std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vokt_search_meetings","arguments":{"query":")" +
        c.query + R"("}}})";
    const auto msg = classify_line(line);
    // Must stop the test on failure: msg is const, and nlohmann's operator[] on a const object
    // requires the key to exist.
    ASSERT_EQ(msg.kind, Kind::Request) << line;
    EXPECT_EQ(msg.id, 1) << line;
    EXPECT_EQ(msg.params["arguments"]["query"], c.expected) << line;
  }
  // In a key, and in the method's name: read the same way.
  const auto key = classify_line(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"\ud800":1}})");
  ASSERT_EQ(key.kind, Kind::Request);
  EXPECT_TRUE(key.params.contains("\xEF\xBF\xBD"));
  const auto method = classify_line(R"({"jsonrpc":"2.0","id":"\udc01","method":"p\ud800ng"})");
  ASSERT_EQ(method.kind, Kind::Request);
  // The id is changed as well, so what is kept is the replacement character and not the escape
  // that was sent.
  EXPECT_EQ(method.id, "\xEF\xBF\xBD");
  EXPECT_EQ(method.method, "p\xEF\xBF\xBDng");
  // Broken for another reason as well: still no JSON.
  EXPECT_EQ(classify_line(R"({"jsonrpc":"2.0","id":3,"method":"\ud800)").kind, Kind::Skip);
}

// A line too long to be read: its id from the members that start it or from its last member.
TEST(Lines, TheIdOfADroppedLine) {
  // head and tail are the two kept ends of one line, as in DroppedLine; what lay between them is
  // gone, so neither has to be JSON by itself.
  struct Case {
    std::string head;
    std::string tail;
    json id;
  };
  const std::string filler(100, 'x');
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"q":")" + filler, filler + R"("}})", 7},
      {R"({"id":"abc","jsonrpc")", "", "abc"},
      {"\xEF\xBB\xBF"
       R"(  {"id":-3,)",
       "", -3},
      {R"({"method":"tools/call","params":{"arguments":{"q":")" + filler, filler + R"("}},"jsonrpc":"2.0","id":42})",
       42},
      {R"({"method":"x","params":{"q":")",
       R"(x"}},"jsonrpc":"2.0","id" : "r-1" }  )"
       "\r",
       "r-1"},
      {R"({"method":"x")", R"(",{"id":5}})", nullptr},      // an id of a nested object
      {R"({"method":"x")", R"(","id":5}]})", nullptr},      // not the top object's end
      {R"({"method":"x")", R"(x\",\"id\":5}"})", nullptr},  // inside a string
      {R"({"method":"x")", R"("q":"a\\","id":6})", 6},      // after an escaped backslash
      {R"({"method":"x")", R"("q":"\"id\":8"})", nullptr},  // a string that looks like it
      {R"({"method":"x")", R"(,"id":1.5})", nullptr},       // no whole number
      {R"({"method":"x")", R"(,"id":null})", nullptr},
      {R"({"params":{"id":9},"id":)", "", nullptr},  // cut off before the value
      {R"({"params":{"id":9},"id":10,)", "", 10},
      {R"({"params":{"id":9},"method":")", "", nullptr},
      {R"({"id":{"a":1},"method":")", "", nullptr},
      {R"([{"id":1})", "", nullptr},
      {"", "", nullptr},
      {R"({"id":3})", R"({"id":4})", 3},  // the start first
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_line_id(c.head, c.tail), c.id) << c.head << " ... " << c.tail;
}

TEST(ServerInfo, VersionsAndCapabilities) {
  struct Case {
    json requested;
    std::string answered;
  };
  // The first four versions are echoed. Anything else, whether newer, malformed, null or a number,
  // gets the last of those four instead of an error. The fifth version is listed by discovery_info
  // below and still negotiates down to the fourth.
  const Case cases[] = {{"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
                        {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"2030-01-01", "2025-11-25"},
                        {"1.0", "2025-11-25"},        {nullptr, "2025-11-25"},      {5, "2025-11-25"}};
  for (const auto& c : cases) EXPECT_EQ(negotiate_protocol_version(c.requested), c.answered) << c.requested;
  const json info = server_info("2025-06-18");
  EXPECT_EQ(info["capabilities"], json::parse(R"({"prompts":{},"tools":{}})"));
  // The program's version is a literal here, so raising it means changing this line too.
  EXPECT_EQ(info["serverInfo"], json::parse(R"({"name":"vokt","version":"0.12.6"})"));
  EXPECT_EQ(info["instructions"],
            "Vokt is a Swedish meeting transcription app. These tools read the user's meetings stored on this "
            "computer: transcripts (mostly Swedish) and AI meeting minutes with decisions and action items. All tools "
            "are read-only. Prefer vokt_get_protocol for an overview of one meeting and vokt_search_meetings to find "
            "meetings, and read full transcripts with vokt_get_transcript only when the details are needed. Cite "
            "meetings by title and date.");
  EXPECT_EQ(discovery_info()["supportedVersions"],
            json::parse(R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"])"));
}

TEST(Catalogue, FiveReadOnlyTools) {
  const json tools = tool_definitions();
  // Stops here if the count is wrong, because the checks below reach into tools by fixed index and
  // so also pin the order of the catalogue.
  ASSERT_EQ(tools.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> names = {{"vokt_list_meetings", "List meetings"},
                                                                  {"vokt_search_meetings", "Search meetings"},
                                                                  {"vokt_get_transcript", "Get transcript"},
                                                                  {"vokt_get_protocol", "Get meeting minutes"},
                                                                  {"vokt_list_action_items", "List action items"}};
  for (std::size_t i = 0; i < 5; ++i) {
    const json& t = tools[i];
    EXPECT_EQ(t["name"], names[i].first);
    EXPECT_EQ(t.size(), 4u) << "name, description, inputSchema, annotations only";
    // The whole object is compared, so a hint added, dropped or changed for a single tool fails.
    // The order of the keys does not matter.
    EXPECT_EQ(t["annotations"], json({{"title", names[i].second},
                                      {"readOnlyHint", true},
                                      {"destructiveHint", false},
                                      {"idempotentHint", true},
                                      {"openWorldHint", false}}));
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    // Ties the name lookup to the catalogue: a tool that is listed but not known would fail here.
    // The lookup is exact, so capitals or a trailing space make a name unknown.
    EXPECT_TRUE(is_known_tool(names[i].first));
  }
  EXPECT_FALSE(is_known_tool("VOKT_LIST_MEETINGS"));
  EXPECT_FALSE(is_known_tool("vokt_list_meetings "));
  EXPECT_EQ(tools[0]["inputSchema"], json::parse(R"({"type":"object","properties":{
      "limit":{"type":"integer","minimum":1,"maximum":50,"default":20},
      "offset":{"type":"integer","minimum":0,"default":0},
      "from":{"type":"string","description":"Date as YYYY-MM-DD (inclusive)."},
      "to":{"type":"string","description":"Date as YYYY-MM-DD (inclusive)."}}})"));
  EXPECT_EQ(tools[1]["inputSchema"]["required"], json::parse(R"(["query"])"));
  EXPECT_EQ(tools[1]["inputSchema"]["properties"]["query"]["description"],
            "One or more words, for example \"budget styrelse\".");
  // Both types are announced because parse_meeting_id takes 42 as well as "42".
  EXPECT_EQ(
      tools[2]["inputSchema"]["properties"]["id"],
      json::parse(
          R"({"type":["string","integer"],"description":"Meeting id from vokt_list_meetings or vokt_search_meetings."})"));
  // The two values match wants_turns, where "turns" in lower case is the one spelling that selects
  // turns and the rest falls back to text.
  EXPECT_EQ(tools[2]["inputSchema"]["properties"]["format"],
            json::parse(R"({"type":"string","enum":["turns","text"],"default":"text"})"));
  EXPECT_EQ(tools[3]["inputSchema"], json::parse(R"({"type":"object","required":["id"],"properties":{
      "id":{"type":["string","integer"],"description":"Meeting id."}}})"));
  EXPECT_FALSE(tools[4]["inputSchema"].contains("required"));
  EXPECT_EQ(tools[4]["inputSchema"]["properties"]["limit"]["maximum"], 200);
  // A second call must give an equal catalogue, so building it may not depend on earlier calls.
  EXPECT_EQ(tool_definitions(), tools);
}

TEST(Prompts, Rendering) {
  const json prompts = prompt_definitions();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0]["name"], "vokt_vad_har_jag_lovat");
  EXPECT_EQ(prompts[0]["arguments"][0], json::parse(R"({"name":"period","required":false,
      "description":"Till exempel \"den här veckan\" eller \"sedan 1 oktober\". Utelämnas: senaste 14 dagarna."})"));
  // The required flag agrees with the cases below, where this prompt without a usable argument
  // gives no text.
  EXPECT_EQ(prompts[1]["arguments"][0]["required"], true);

  const std::string lovat_head = "Använd vokt_list_action_items för perioden ";
  const std::string lovat_tail =
      " och sammanställ vad jag har lovat att göra, grupperat per möte med datum. Markera punkter där det framgår "
      "att någon annan än jag är ansvarig. Hitta inte på punkter som inte står i protokollen.";
  // period_or_mote is the text expected inside the prompt after trimming; nullopt means that
  // render_prompt returns nothing.
  struct Case {
    std::string name;
    json args;
    std::optional<std::string> period_or_mote;
  };
  // The two prompts treat a bad argument differently. A period that is missing, blank or no string
  // falls back to the last 14 days, and null arguments count as none given. A mote has no
  // fallback, so the same faults give no text, and 42 is not turned into "42". Prompt names are
  // case-sensitive.
  const Case cases[] = {
      {"vokt_vad_har_jag_lovat", json::object(), "de senaste 14 dagarna"},
      {"vokt_vad_har_jag_lovat", nullptr, "de senaste 14 dagarna"},
      {"vokt_vad_har_jag_lovat", {{"period", "  den här veckan "}}, "den här veckan"},
      {"vokt_vad_har_jag_lovat", {{"period", 14}}, "de senaste 14 dagarna"},
      {"vokt_vad_har_jag_lovat", {{"period", "  "}}, "de senaste 14 dagarna"},
      {"vokt_uppfoljningsmejl", {{"mote", "  Styrelsemöte \"mars\" "}}, "Styrelsemöte \"mars\""},
      {"vokt_uppfoljningsmejl", json::object(), std::nullopt},
      {"vokt_uppfoljningsmejl", {{"mote", ""}}, std::nullopt},
      {"vokt_uppfoljningsmejl", {{"mote", "   "}}, std::nullopt},
      {"vokt_uppfoljningsmejl", {{"mote", 42}}, std::nullopt},
      {"VOKT_VAD_HAR_JAG_LOVAT", json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto text = render_prompt(c.name, c.args);
    // Compares presence first, so that the optional is read below only when it holds a text.
    ASSERT_EQ(text.has_value(), c.period_or_mote.has_value()) << c.name << " " << c.args;
    if (!text) continue;
    if (c.name == "vokt_vad_har_jag_lovat") {
      EXPECT_EQ(*text, lovat_head + *c.period_or_mote + lovat_tail);
    } else {
      // The title is put between quotes as it is, so the inner quotes of Styrelsemöte "mars"
      // appear unescaped in the prompt.
      EXPECT_EQ(*text, "Hitta mötet \"" + *c.period_or_mote +
                           "\" med vokt_search_meetings eller vokt_list_meetings, läs protokollet med "
                           "vokt_get_protocol (och transkriptet bara om protokollet saknas), och skriv ett kort "
                           "uppföljningsmejl på svenska till deltagarna: tack för mötet, besluten, åtgärderna med "
                           "ansvarig, och nästa steg. Skriv bara det som står i mötet.");
    }
  }
}

TEST(ToolResults, SuccessAndErrorForms) {
  const json value = {{"b", "å"}, {"a", 1}};
  const json ok = tool_success(value);
  EXPECT_EQ(ok["content"][0]["text"], "{\"a\":1,\"b\":\"å\"}");
  // The result carries the same value twice, as serialized text and as structured JSON, and the
  // two must agree.
  EXPECT_EQ(ok["structuredContent"], value);
  EXPECT_EQ(ok["isError"], false);
  const json err = tool_error("fel");
  // Comparing the whole object also shows that an error has no structuredContent.
  EXPECT_EQ(err, json::parse(R"({"content":[{"type":"text","text":"fel"}],"isError":true})"));
  EXPECT_EQ(session_error_text(SessionState::Expired),
            "Inloggningen i Vokt har gått ut. Öppna Vokt så förnyas den, och försök sedan igen.");
  EXPECT_EQ(session_error_text(SessionState::Invalid),
            "Vokt kunde inte läsa sin MCP-inställning. Slå av och på MCP under Inställningar i Vokt.");
}

TEST(Analytics, AddressAndBody) {
  Session s;
  s.user_id = "u1";
  s.plan = "pro";
  EXPECT_EQ(capture_url(s), std::nullopt);  // no key
  // An empty key counts the same as none: there is no address, so nothing to send to.
  s.posthog_key = "";
  EXPECT_EQ(capture_url(s), std::nullopt);
  s.posthog_key = "phc";
  // No host has been set yet, so this is the default one. An empty host in the cases below is
  // different: it gives no address and does not fall back to the default.
  EXPECT_EQ(capture_url(s), "https://eu.i.posthog.com/capture/");
  struct Case {
    std::string host;
    std::optional<std::string> url;
  };
  const Case cases[] = {{"https://h.example//", "https://h.example/capture/"},
                        {"HTTP://h:8000/base/", "HTTP://h:8000/base/capture/"},
                        {"", std::nullopt},
                        {"///", std::nullopt},
                        {"ftp://h", std::nullopt},
                        {"file:///etc", std::nullopt},
                        {"h.example", std::nullopt},
                        {"https://h\r\nX: y", std::nullopt},
                        {"https://h x", std::nullopt}};
  for (const auto& c : cases) {
    s.posthog_host = c.host;
    EXPECT_EQ(capture_url(s), c.url) << c.host;
  }
  // The match is exact: "Pro" and unknown plans are reported as "free", which keeps the label to
  // two values.
  for (const auto& [plan, label] : std::vector<std::pair<std::string, std::string>>{
           {"pro", "pro"}, {"free", "free"}, {"Pro", "free"}, {"enterprise", "free"}}) {
    s.plan = plan;
    EXPECT_EQ(plan_label(s), label) << plan;
  }
  // The session still holds the refused host and the plan "enterprise" from the loops above.
  // Neither matters here: the body takes its plan from the argument and does not look at the
  // address. Keys come out sorted, and app_version is written as null instead of being left out.
  EXPECT_EQ(mcp_call_body(s, "vokt_list_meetings", "free", "ok", 12),
            R"({"api_key":"phc","distinct_id":"u1","event":"mcp_call","properties":{"app_version":null,)"
            R"("duration_ms":12,"outcome":"ok","plan":"free","platform":"desktop_mcp","tool":"vokt_list_meetings"}})");
}

}  // namespace
}  // namespace vokt::mcp
