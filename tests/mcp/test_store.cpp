// The read-only store: dates and titles in local time, turns and minutes, tool bodies, search.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "database/database_manager.h"
#include "fixture.h"
#include "mcp/store.h"
#include "mcp/text.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;
using testing::Library;
using testing::MeetingFixture;
using testing::TempDir;

// Shared setup for the date tests. The expected clock times hold because the zone is pinned here
// instead of being taken from the machine that runs the tests.
class LocalTime : public ::testing::Test {
 protected:
  // POSIX writes the offset as what is added to local time to reach UTC, so "-1" means one hour
  // ahead. No summer rule is given, so June gets the same hour as March.
  void SetUp() override { testing::set_time_zone("<+01>-1"); }  // one hour ahead of UTC
};

// Each title comes from the file name and the creation time. A generated name gives way to "Möte"
// and the date, while a name with content of its own keeps its stem and puts the date in brackets.
TEST_F(LocalTime, TitlesInLocalTime) {
  struct Case {
    std::string filename;
    std::string created_at;
    std::string title;
  };
  // Only "session_" followed by digits alone counts as generated, so "session_" and "session_12a"
  // stay as names. One extension is removed, which turns "a.b.wav" into "a.b". The June row
  // converts 23:30+02:00 to 21:30 UTC and then 22:30 local; the December row crosses into a new
  // year. A time without seconds and a zone is shown as text with the "T" turned into a space.
  // That text is cut at 16 bytes where a character ends there: "2024-03-0åäöx" is exactly 16.
  const Case cases[] = {
      {"session_1709626000000.wav", "2024-03-05T08:05:59Z", "Möte 5 mars 2024, 09:05"},
      {"Styrelsemöte.wav", "2024-03-05T08:05:59Z", "Styrelsemöte (5 mars 2024, 09:05)"},
      {"session_.wav", "2024-03-05T08:05:59Z", "session_ (5 mars 2024, 09:05)"},
      {"session_12a.wav", "2024-03-05T08:05:59Z", "session_12a (5 mars 2024, 09:05)"},
      {".wav", "2024-03-05T08:05:59Z", "Möte 5 mars 2024, 09:05"},
      {"   .wav", "2024-03-05T08:05:59Z", "Möte 5 mars 2024, 09:05"},
      {" Planering \u00a0.wav", "2024-03-05T08:05:59Z", "Planering (5 mars 2024, 09:05)"},
      {"utan_punkt", "2024-03-05T08:05:59Z", "utan_punkt (5 mars 2024, 09:05)"},
      {"a.b.wav", "2024-03-05T08:05:59Z", "a.b (5 mars 2024, 09:05)"},
      {"session_1.wav", "2024-06-30T23:30:00+02:00", "Möte 30 juni 2024, 22:30"},
      {"session_1.wav", "2024-12-31T23:30:00.123Z", "Möte 1 jan 2025, 00:30"},
      {"session_1.wav", "2024-03-05 10:00", "Möte 2024-03-05 10:00"},
      {"session_1.wav", "2024-03-05T10:00", "Möte 2024-03-05 10:00"},
      {"session_1.wav", "igår", "Möte igår"},
      {"session_1.wav", "2024-03-05Tåäöxxxxxx", "Möte 2024-03-05 åäöxxxxxx"},  // a cut at 16 bytes would split "ö",
      {"session_1.wav", "2024-03-0åäöxxxxxxxxxx", "Möte 2024-03-0åäöx"},
  };
  for (const auto& c : cases) {
    // Both inputs are printed on failure, since many rows share the same file name or the same
    // time.
    EXPECT_EQ(meeting_title(c.filename, c.created_at), c.title) << c.filename << " " << c.created_at;
  }
  // The month names are Swedish and of uneven length: "mars", "juni" and "juli" are written out
  // while the rest have three letters. The loop pins each of the twelve.
  const char* months[] = {"jan", "feb", "mars", "apr", "maj", "juni", "juli", "aug", "sep", "okt", "nov", "dec"};
  for (int m = 1; m <= 12; ++m) {
    // The month needs its leading zero to form a valid time. 10:00 UTC on the 15th becomes 11:00
    // on the same day in every month, so only the month name varies.
    const std::string created = "2023-" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "-15T10:00:00Z";
    EXPECT_EQ(meeting_title("x.wav", created), std::string("x (15 ") + months[m - 1] + " 2023, 11:00)");
  }
}

// Date filters work on the local calendar day, so a late evening in UTC belongs to the next day.
// Both helpers must also cope with stored times that do not parse.
TEST_F(LocalTime, LocalDatesAndRanges) {
  // 23:30 UTC is 00:30 local time, hence the sixth and not the fifth.
  EXPECT_EQ(local_date("2024-03-05T23:30:00Z"), "2024-03-06");
  // A time that does not parse gives its first ten bytes, without any shift of zone.
  EXPECT_EQ(local_date("2024-03-05 10:00"), "2024-03-05");
  // Text shorter than ten bytes comes back whole.
  EXPECT_EQ(local_date("2024-03"), "2024-03");
  EXPECT_EQ(local_date("2024-03-0ö"), "2024-03-0ö");  // the cut would split "ö"
  const std::optional<std::string> none;
  // Both ends of the range are inclusive, and the meeting is compared by its local day, 6 March.
  EXPECT_TRUE(in_date_range("2024-03-05T23:30:00Z", std::string("2024-03-06"), std::string("2024-03-06")));
  EXPECT_FALSE(in_date_range("2024-03-05T23:30:00Z", none, std::string("2024-03-05")));
  // The bounds are compared as text here, so an impossible date such as 2024-13-99 still works as
  // an upper limit.
  EXPECT_TRUE(in_date_range("2024-03-05T10:00:00Z", none, std::string("2024-13-99")));
  // A range whose start lies after its end matches nothing and is not swapped round.
  EXPECT_FALSE(in_date_range("2024-03-05T10:00:00Z", std::string("2024-03-06"), std::string("2024-03-04")));
  // Without bounds even a time that is no date passes, so an odd row is not lost from an
  // unfiltered list.
  EXPECT_TRUE(in_date_range("anything", none, none));
  EXPECT_FALSE(in_date_range("2024", std::string("2024-01-01"), none));  // a prefix sorts first
}

// Raw labels are turned into display names first, and neighbours with the same name are then
// joined with one space. The order matters: two different labels mapped to one person must end up
// as a single turn.
TEST(Turns, SpeakerMapsAndJoining) {
  struct Case {
    const char* name;
    std::vector<RawTurn> raw;
    std::optional<std::string> map;
    std::vector<std::pair<std::string, std::string>> expected;  // label, text
  };
  // "DU" and "mic" name the same speaker, as do "sys" and "MÖTET". When a map holds both keys of a
  // pair, the one that sorts last decides: "mic" sorts after "DU", so Bo beats Anna. A map that
  // cannot be used, or a blank or non-text name in it, falls back to the default label and does
  // not fail the transcript.
  const Case cases[] = {
      {"join DU and mic", {{"DU", 1.5, "  Hej "}, {"mic", 3, "alla"}}, std::nullopt, {{"Du", "Hej alla"}}},
      {"map key that sorts last wins",
       {{"DU", 0, "a"}, {"MÖTET", 1, "b"}},
       R"({"map":{"DU":"Anna","mic":"Bo"},"participants":[]})",
       {{"Bo", "a"}, {"Mötet", "b"}}},
      {"flat map", {{"DU", 0, "a"}}, R"({"DU":"Anna"})", {{"Anna", "a"}}},
      {"sys maps MÖTET", {{"MÖTET", 0, "a"}}, R"({"map":{"sys":" Kund "}})", {{"Kund", "a"}}},
      {"blank names and non-strings skipped",
       {{"DU", 0, "a"}, {"TALARE 2", 1, "b"}},
       R"({"map":{"DU":"  ","TALARE 2":5}})",
       {{"Du", "a"}, {"TALARE 2", "b"}}},
      {"numbered labels match exactly",
       {{"TALARE 2", 0, "a"}},
       R"({"map":{"talare 2":"X","TALARE 2":"Y"}})",
       {{"Y", "a"}}},
      {"map not an object", {{"DU", 0, "a"}}, R"({"map":["x"]})", {{"Du", "a"}}},
      {"invalid map", {{"DU", 0, "a"}}, "{nope", {{"Du", "a"}}},
      {"map with a NUL byte after it", {{"DU", 0, "a"}}, std::string(R"({"DU":"Anna"})") + '\0', {{"Du", "a"}}},
      {"blank turn between one speaker joins",
       {{"DU", 0, "a"}, {"MÖTET", 1, " \n "}, {"DU", 2, "b"}},
       std::nullopt,
       {{"Du", "a b"}}},
      {"MOLN dropped", {{"MOLN", 0, "x"}, {"DU", 1, "y"}}, std::nullopt, {{"Du", "y"}}},
      {"names joined after labelling",
       {{"DU", 0, "a"}, {"MÖTET", 1, "b"}},
       R"({"DU":"Eva","MÖTET":"Eva"})",
       {{"Eva", "a b"}}},
  };
  for (const auto& c : cases) {
    // The map goes through the same parser that reads the stored column, so the rows cover parsing
    // and labelling together.
    const auto turns = build_turns(c.raw, parse_speaker_map(c.map));
    // A fatal check, because the loop below indexes the expected turns by the position of the
    // actual ones.
    ASSERT_EQ(turns.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < turns.size(); ++i) {
      EXPECT_EQ(turns[i].speaker, c.expected[i].first) << c.name;
      EXPECT_EQ(turns[i].text, c.expected[i].second) << c.name;
    }
  }
  // A joined turn keeps the start of its first part: 1.5 and not 3. The empty second argument is a
  // map without names, so the default labels apply.
  const auto joined = build_turns({{"DU", 1.5, "Hej"}, {"mic", 3, "alla"}}, {});
  EXPECT_EQ(joined[0].start, 1.5);
}

// Cloud segments come from stored JSON whose shape is not guaranteed. Each element gives a raw
// turn, with defaults standing in for what is missing or of the wrong type.
TEST(Turns, CloudSegmentElementsAndStartSeconds) {
  const auto raw = raw_turns_from_cloud_segments(
      json::parse(R"([{"speaker":"DU","start_time":2,"text":"a"},{"start_time":"x"},5,{"speaker":1,"text":"b"}])"));
  // Four elements give four turns. Even the bare number 5 is kept as a turn with empty text, which
  // the joining step later skips as blank.
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[0].start, 2.0);
  EXPECT_EQ(raw[1].speaker, "MÖTET");
  // The start time "x" is text and not a number, so it counts as zero.
  EXPECT_EQ(raw[1].start, 0.0);
  EXPECT_EQ(raw[2].text, "");
  EXPECT_EQ(raw[3].speaker, "MÖTET");
  // Halves round away from zero: 2.5 gives 3, and -0.5 gives -1 on the next line.
  EXPECT_EQ(turn_to_json({"Du", "x", 2.5})["start_seconds"], 3);
  EXPECT_EQ(turn_to_json({"Du", "x", -0.5})["start_seconds"], -1);
  // Converting a double outside the range of the integer type is undefined in C++, so a huge value
  // must be clamped before the conversion.
  EXPECT_EQ(turn_to_json({"Du", "x", 1e300})["start_seconds"], INT64_MAX);
  // NaN compares false with everything and would slip through a plain clamp, so it needs its own
  // answer, zero.
  EXPECT_EQ(turn_to_json({"Du", "x", std::nan("")})["start_seconds"], 0);
}

// The analysis column holds JSON of varying shape. Minutes count as present when a summary, a
// decision or an action remains after trimming; a template name alone is not enough.
TEST(Minutes, LenientReading) {
  struct Case {
    const char* name;
    std::optional<std::string> analysis;
    std::optional<std::string> template_column;
    bool present;
    std::vector<std::string> decisions;
    std::vector<std::string> actions;
    std::optional<std::string> template_used;
  };
  // The keys "key_decisions" and "action_items" are read when "decisions" and "actions" are
  // missing. A key that is there with null still blocks its fallback. Items that are not text are
  // skipped, so the list " Ring", 3, an object and "" leaves just "Ring". The template comes from
  // the JSON if it names one, even an empty one, and otherwise from the column.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, false, {}, {}, {}},
      {"invalid", "{x", std::nullopt, false, {}, {}, {}},
      {"array", "[1]", std::nullopt, false, {}, {}, {}},
      {"string", "\"summary\"", std::nullopt, false, {}, {}, {}},
      {"only a template", R"({"template_used":"standard"})", std::nullopt, false, {}, {}, {}},
      {"blank everything", R"({"summary":"  ","decisions":[],"actions":[" "]})", std::nullopt, false, {}, {}, {}},
      {"fallback keys",
       R"({"key_decisions":["Ja "],"action_items":[" Ring",3,{"a":1},""]})",
       "mall",
       true,
       {"Ja"},
       {"Ring"},
       "mall"},
      {"null hides fallback",
       R"({"summary":"S","decisions":null,"key_decisions":["x"]})",
       std::nullopt,
       true,
       {},
       {},
       std::nullopt},
      {"empty template stays", R"({"summary":"S","template_used":""})", "namn", true, {}, {}, ""},
      {"structured items show nothing", R"({"actions":[{"text":"x"}]})", std::nullopt, false, {}, {}, {}},
      // A NUL byte is no end of the text, and nesting beyond the limit is no minutes either.
      {"text after a NUL byte", std::string(R"({"summary":"S"})") + '\0' + "x", std::nullopt, false, {}, {}, {}},
      {"nested too deeply",
       R"({"summary":"S","x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       std::nullopt,
       false,
       {},
       {},
       {}},
      {"nested within the limit",
       R"({"summary":"S","x":)" + std::string(100, '[') + std::string(100, ']') + "}",
       std::nullopt,
       true,
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    const auto p = parse_protocol(c.analysis, c.template_column);
    ASSERT_EQ(p.has_value(), c.present) << c.name;
    // Where no minutes are expected the check above has settled the case, and the remaining fields
    // of the row are unused.
    if (!p) continue;
    EXPECT_EQ(p->decisions, c.decisions) << c.name;
    EXPECT_EQ(p->action_items, c.actions) << c.name;
    EXPECT_EQ(p->template_used, c.template_used) << c.name;
  }
}

// Base for the tests that run whole tools against a library file on disk. GoogleTest makes a new
// fixture object for each test, so no test sees the meetings of another.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::set_time_zone("<+01>-1"); }

  // The single way into the tools. Arguments are written as JSON text, as a caller would send
  // them, and a malformed literal in a test throws here.
  StoreResult call(const std::string& tool, const std::string& args = "{}") {
    return run_store_tool(db_path(), tool, json::parse(args));
  }
  // Runs a tool that is expected to succeed. The check is not fatal, so after a failure the test
  // goes on with whatever value came back, and the first message in the log is the one to read.
  json ok(const std::string& tool, const std::string& args = "{}") {
    const auto r = call(tool, args);
    EXPECT_TRUE(r.ok) << tool << " " << args << ": " << r.error;
    return r.value;
  }
  // The counterpart for calls that must fail. It returns the text meant for the user, so tests can
  // compare it word for word.
  std::string error(const std::string& tool, const std::string& args = "{}") {
    const auto r = call(tool, args);
    EXPECT_FALSE(r.ok) << tool << " " << args;
    return r.error;
  }
  // Gives the path without creating the file. It comes into being when a test opens a Library on
  // it, and the test for a missing library depends on that.
  std::filesystem::path db_path() const { return dir_.path() / "whisper.db"; }

  TempDir dir_;
};

// A missing library is an ordinary state with an answer of its own, the same for all five tools,
// and not a fault.
TEST_F(StoreTest, NoDatabaseForEveryToolAndNothingCreated) {
  const std::string text = "Det finns inga möten i Vokt på den här datorn ännu.";
  EXPECT_EQ(error("vokt_list_meetings"), text);
  EXPECT_EQ(error("vokt_search_meetings", R"({"query":"budget"})"), text);
  EXPECT_EQ(error("vokt_get_transcript", R"({"id":1})"), text);
  EXPECT_EQ(error("vokt_get_protocol", R"({"id":1})"), text);
  EXPECT_EQ(error("vokt_list_action_items"), text);
  // SQLite creates a missing file when opened in its default mode, so this shows that reading
  // leaves no empty library behind.
  EXPECT_FALSE(std::filesystem::exists(db_path()));
  // Argument faults come before the database.
  EXPECT_EQ(error("vokt_get_protocol"), "id saknas. Hämta id med vokt_list_meetings eller vokt_search_meetings.");
  // Words of a single letter do not count, so "a b" leaves nothing to search for.
  EXPECT_EQ(error("vokt_search_meetings", R"({"query":"a b"})"), "Ange minst ett sökord med två eller fler bokstäver.");
  // An unknown tool is also reported before the library is looked for, with the name echoed back.
  EXPECT_EQ(error("vokt_unknown"), "Okänt verktyg: vokt_unknown");
}

// Covers the list as a whole: newest first, one page at a time, and without meetings that are
// still being transcribed.
TEST_F(StoreTest, ListPagingFilteringAndHiddenMeetings) {
  Library lib(db_path());
  std::vector<std::int64_t> ids;
  for (int day = 1; day <= 5; ++day) {
    MeetingFixture m;
    m.created_at = "2024-03-0" + std::to_string(day) + "T10:00:00Z";
    // The durations sit on either side of the half minute: 29 seconds shows as 0 minutes, 89 as 1
    // and 90 as 2.
    m.duration_sec = day == 1 ? 29 : day == 2 ? 89 : 90;
    ids.push_back(lib.add(m));
  }
  MeetingFixture busy;
  busy.created_at = "2024-03-09T10:00:00Z";
  // This exact state hides the meeting from the list and from the total, while a read by id still
  // reaches it.
  busy.processing_state = "processing";
  const auto busy_id = lib.add(busy);
  MeetingFixture other_case = busy;
  // The state is compared with regard to case. The capitalised form is not the hidden one, so this
  // meeting is listed, but as incomplete because the state is unknown.
  other_case.processing_state = "Processing";
  const auto other_id = lib.add(other_case);
  // Any run of white space separates words, so this segment holds three; the next one adds a
  // fourth.
  lib.segment(ids[4], "DU", 0, "ett  två\ntre");
  lib.segment(ids[4], "MÖTET", 1, "fyra");

  const json all = ok("vokt_list_meetings");
  // Five finished meetings and the one with the odd state; the hidden one is not counted.
  EXPECT_EQ(all["total"], 6);
  EXPECT_EQ(all["meetings"][0]["id"], other_id);
  EXPECT_EQ(all["meetings"][0]["complete"], false);
  EXPECT_EQ(all["meetings"][1]["id"], ids[4]);
  EXPECT_EQ(all["meetings"][1]["word_count"], 4);
  EXPECT_EQ(all["meetings"][1]["transcript_source"], "local");
  EXPECT_EQ(all["meetings"][1]["url"], "vokt://meeting/" + std::to_string(ids[4]));
  // The list runs from newest to oldest, so index 5 is the meeting of day 1 with its 29 seconds.
  EXPECT_EQ(all["meetings"][5]["duration_minutes"], 0);
  EXPECT_EQ(all["meetings"][4]["duration_minutes"], 1);
  EXPECT_EQ(all["meetings"][3]["duration_minutes"], 2);
  for (const auto& m : all["meetings"]) EXPECT_NE(m["id"], busy_id);

  const json page = ok("vokt_list_meetings", R"({"limit":2,"offset":1})");
  EXPECT_EQ(page["meetings"].size(), 2u);
  EXPECT_EQ(page["offset"], 1);
  // What remains is counted after the page: 6 in total, less 1 skipped and 2 shown.
  EXPECT_EQ(page["remaining"], 3);
  // An offset past the end is no error. It gives an empty page, zero remaining and the true total.
  const json past = ok("vokt_list_meetings", R"({"offset":10})");
  EXPECT_TRUE(past["meetings"].empty());
  EXPECT_EQ(past["remaining"], 0);
  EXPECT_EQ(past["total"], 6);
  // A limit of zero is honoured and not replaced by the default, which lets a caller ask for the
  // counts alone: 6 less 2 skipped leaves 4.
  const json zero = ok("vokt_list_meetings", R"({"limit":0,"offset":2})");
  EXPECT_TRUE(zero["meetings"].empty());
  EXPECT_EQ(zero["remaining"], 4);
  // Both days of the period are included, and the total counts what matches the filter, not the
  // whole library.
  const json period = ok("vokt_list_meetings", R"({"from":"2024-03-02","to":"2024-03-03"})");
  EXPECT_EQ(period["total"], 2);
  EXPECT_EQ(error("vokt_list_meetings", R"({"to":"3 mars"})"),
            "to ska vara ett datum som ÅÅÅÅ-MM-DD, fick \"3 mars\".");

  // A meeting still being transcribed is read by id and marked incomplete.
  const json transcript = ok("vokt_get_transcript", "{\"id\":" + std::to_string(busy_id) + "}");
  EXPECT_EQ(transcript["metadata"]["complete"], false);
  EXPECT_EQ(transcript["metadata"]["note"], "Mötet transkriberas fortfarande. Slutet av texten kan saknas.");
  EXPECT_EQ(transcript["metadata"]["transcript_source"], "none");
  EXPECT_EQ(transcript["text"], "");
}

// Meetings added from the same default fixture share one creation time. Without a second sort key
// their order could change between calls, and pages could then repeat or miss a meeting.
TEST_F(StoreTest, EqualTimesComeHigherIdFirst) {
  Library lib(db_path());
  const auto first = lib.add({});
  const auto second = lib.add({});
  const json list = ok("vokt_list_meetings");
  EXPECT_EQ(list["meetings"][0]["id"], second);
  EXPECT_EQ(list["meetings"][1]["id"], first);
}

// The transcript is taken from the first source that yields any turns: cloud segments, then local
// segments, then the plain cloud text. The answer names the source it used.
TEST_F(StoreTest, TranscriptSourcesAndPaging) {
  Library lib(db_path());
  MeetingFixture cloud;
  cloud.cloud_segments =
      R"([{"speaker":"DU","start_time":1.5,"text":" Hej "},{"speaker":"mic","start_time":3,"text":"alla"}])";
  const auto cloud_id = lib.add(cloud);
  // Local text is stored as well and must stay out of the answer, since the cloud segments are
  // usable.
  lib.segment(cloud_id, "DU", 0, "lokal text");

  MeetingFixture moln;
  // The only cloud segment has the speaker MOLN and is dropped, so this source gives no turns and
  // the plain text below is used instead.
  moln.cloud_segments = R"([{"speaker":"MOLN","start_time":0,"text":"bara moln"}])";
  moln.cloud_transcript = "  Hela texten  ";
  const auto text_id = lib.add(moln);

  MeetingFixture long_meeting;
  long_meeting.processing_state = "interrupted";
  const auto long_id = lib.add(long_meeting);
  // The speakers alternate, so no neighbours are joined and 150 segments remain 150 turns. With a
  // single speaker they would collapse into one and there would be nothing to page through.
  for (int i = 0; i < 150; ++i) lib.segment(long_id, i % 2 ? "DU" : "MÖTET", i, "tur " + std::to_string(i));

  MeetingFixture recovered;
  recovered.processing_state = "recovered";
  const auto recovered_id = lib.add(recovered);
  MeetingFixture odd;
  // A state the reader does not know still marks the text as incomplete, with a general note.
  odd.processing_state = "weird";
  const auto odd_id = lib.add(odd);

  const json c = ok("vokt_get_transcript", "{\"id\":" + std::to_string(cloud_id) + ",\"format\":\"turns\"}");
  EXPECT_EQ(c["metadata"]["transcript_source"], "cloud");
  EXPECT_EQ(c["text"], "Du: Hej alla");
  // The turn starts at 1.5 seconds, which is rounded to 2 in the answer.
  EXPECT_EQ(c["turns"], json::parse(R"([{"speaker":"Du","start_seconds":2,"text":"Hej alla"}])"));
  EXPECT_FALSE(c["metadata"].contains("note"));
  EXPECT_EQ(c["title"], "Möte 5 mars 2024, 09:05");

  // The id may also arrive as text, and the format is accepted in any case.
  const json t = ok("vokt_get_transcript", "{\"id\":\"" + std::to_string(text_id) + "\",\"format\":\"Turns\"}");
  EXPECT_EQ(t["metadata"]["transcript_source"], "cloud_text");
  EXPECT_EQ(t["text"], "Mötet: Hela texten");
  // Plain cloud text has no start times, so the list of turns is left out even though it was asked
  // for.
  EXPECT_FALSE(t.contains("turns"));

  const std::string id = std::to_string(long_id);
  const json p1 = ok("vokt_get_transcript", "{\"id\":" + id + ",\"offset\":100}");
  EXPECT_EQ(p1["metadata"]["total_turns"], 150);
  EXPECT_EQ(p1["metadata"]["remaining_turns"], 0);
  EXPECT_EQ(p1["metadata"]["offset"], 100);
  EXPECT_EQ(p1["metadata"]["note"], "Transkriberingen avbröts. Slutet av texten kan saknas.");
  const std::string page_text = p1["text"];
  // The 50 turns from 100 to 149 are separated by 49 line breaks, with none after the last.
  EXPECT_EQ(std::count(page_text.begin(), page_text.end(), '\n'), 49);
  const json p2 = ok("vokt_get_transcript", "{\"id\":" + id + ",\"limit\":500,\"format\":\"turns\"}");
  EXPECT_EQ(p2["turns"].size(), 150u);
  // As in the meeting list, a page past the end is empty and not an error. Here the empty list of
  // turns is still present, because the source has turns.
  const json p3 = ok("vokt_get_transcript", "{\"id\":" + id + ",\"offset\":200,\"format\":\"turns\"}");
  EXPECT_EQ(p3["text"], "");
  EXPECT_TRUE(p3["turns"].empty());
  EXPECT_EQ(p3["metadata"]["remaining_turns"], 0);
  const json p4 = ok("vokt_get_transcript", "{\"id\":" + id + ",\"limit\":10,\"offset\":5}");
  // 150 turns less 5 skipped and 10 shown.
  EXPECT_EQ(p4["metadata"]["remaining_turns"], 135);
  // The substring counts bytes: nine for the first line, one for the line break, one for "M" and
  // two for "ö" make 13.
  EXPECT_EQ(p4["text"].get<std::string>().substr(0, 13), "Du: tur 5\nMö");

  EXPECT_EQ(ok("vokt_get_transcript", "{\"id\":" + std::to_string(recovered_id) + "}")["metadata"]["note"],
            "Inspelningen återställdes efter att appen stängts. Ljudet kan sluta innan mötet gjorde det.");
  EXPECT_EQ(ok("vokt_get_transcript", "{\"id\":" + std::to_string(odd_id) + "}")["metadata"]["note"],
            "Mötets text är inte komplett.");
  // A negative id is well formed, so it gets the answer for a meeting that does not exist and not
  // the one for a faulty argument.
  EXPECT_EQ(error("vokt_get_transcript", R"({"id":-3})"),
            "Inget möte med id -3 finns i Vokt. Använd vokt_list_meetings eller vokt_search_meetings för att hitta "
            "rätt id.");
}

// Minutes are read one meeting at a time or gathered as action items over the whole library. Both
// ways use the same stored analysis.
TEST_F(StoreTest, ProtocolAndActionItems) {
  Library lib(db_path());
  MeetingFixture older;
  older.created_at = "2024-03-01T10:00:00Z";
  older.analysis_json = R"({"summary":"Äldre","actions":["A1","A2","A3"]})";
  const auto older_id = lib.add(older);
  MeetingFixture newer;
  newer.created_at = "2024-03-04T10:00:00Z";
  newer.analysis_json = R"({"summary":" Nytt ","decisions":["Beslut"],"actions":["B1","B2","B3"]})";
  // The JSON above names no template, so this column supplies it.
  newer.ai_template_used = "standard";
  const auto newer_id = lib.add(newer);
  const auto bare_id = lib.add({});

  const json p = ok("vokt_get_protocol", "{\"id\":" + std::to_string(newer_id) + "}");
  EXPECT_EQ(p["protocol"], json::parse(R"({"action_items":["B1","B2","B3"],"ai_generated":true,
      "decisions":["Beslut"],"summary":"Nytt","template_used":"standard"})"));
  EXPECT_FALSE(p.contains("note"));
  const json o = ok("vokt_get_protocol", "{\"id\":" + std::to_string(older_id) + "}");
  // Without a template the key is still there with null, so callers can tell "none" from a missing
  // field.
  EXPECT_TRUE(o["protocol"]["template_used"].is_null());
  // A meeting without minutes is a successful answer with a note, not an error.
  const json none = ok("vokt_get_protocol", "{\"id\":" + std::to_string(bare_id) + "}");
  EXPECT_TRUE(none["protocol"].is_null());
  EXPECT_EQ(none["note"],
            "Mötet har inget protokoll. Skapa ett i Vokt, eller läs transkriptet med vokt_get_transcript.");

  const json one = ok("vokt_list_action_items", R"({"limit":1})");
  // The limit cuts the list of items but not the totals: three actions from each of two meetings
  // make 6.
  EXPECT_EQ(one["total"], 6);
  EXPECT_EQ(one["meetings_with_actions"], 2);
  EXPECT_EQ(one["ai_generated"], true);
  ASSERT_EQ(one["action_items"].size(), 1u);
  // The newest meeting comes first and its items keep their stored order, so B1 leads. Comparing
  // parsed JSON makes the order of the keys irrelevant.
  EXPECT_EQ(one["action_items"][0], json::parse(R"({"action":"B1","date":"2024-03-04T10:00:00Z",
      "meeting_complete":true,"meeting_id":)" + std::to_string(newer_id) +
                                                R"(,"meeting_title":"Möte 4 mars 2024, 11:00","url":"vokt://meeting/)" +
                                                std::to_string(newer_id) + "\"}"));
  const json empty = ok("vokt_list_action_items", R"({"from":"2025-01-01"})");
  // With no items the "ai_generated" mark is left out, as there is nothing for it to describe.
  EXPECT_EQ(empty, json::parse(R"({"action_items":[],"meetings_with_actions":0,"total":0})"));
  EXPECT_EQ(ok("vokt_list_action_items", R"({"to":"2024-03-02"})")["total"], 3);
}

// The tools must not depend on the processing_state column being there. Without it each meeting
// counts as complete.
TEST_F(StoreTest, OlderLibraryWithoutProcessingState) {
  Library lib(db_path(), false);
  lib.add({});
  const json list = ok("vokt_list_meetings");
  EXPECT_EQ(list["total"], 1);
  EXPECT_EQ(list["meetings"][0]["complete"], true);
}

// The window rebuilds a library made before its ids were kept unique; the assistant reads every
// meeting, transcript, minutes and search hit of it exactly as before, under the same ids.
TEST_F(StoreTest, ALibraryRebuiltByTheWindowReadsAsBefore) {
  // The answers are recorded as text before and after the window opens the library, and compared
  // one by one.
  std::vector<std::int64_t> ids;
  {
    Library lib(db_path());
    for (int day = 1; day <= 4; ++day) {
      MeetingFixture m;
      m.created_at = "2024-03-0" + std::to_string(day) + "T10:00:00Z";
      m.analysis_json = R"({"summary":"Möte )" + std::to_string(day) + R"(","actions":["Ring budgetgruppen"]})";
      ids.push_back(lib.add(m));
      lib.segment(ids.back(), "DU", 0, "Budgeten för dag " + std::to_string(day));
      lib.segment(ids.back(), "MÖTET", 2, "Vi tar budgeten igen");
    }
    // The deletion leaves a gap in the ids, so a rebuild that renumbered the meetings would show
    // up. The deleted id stays in the list, and its calls must give the same error both times.
    lib.exec("DELETE FROM recordings WHERE id = " + std::to_string(ids[1]));
  }
  std::vector<std::pair<std::string, std::string>> calls = {
      {"vokt_list_meetings", "{}"},
      {"vokt_search_meetings", R"({"query":"budgeten"})"},
      {"vokt_list_action_items", "{}"},
  };
  for (std::int64_t id : ids) {
    calls.emplace_back("vokt_get_transcript", "{\"id\":" + std::to_string(id) + "}");
    calls.emplace_back("vokt_get_protocol", "{\"id\":" + std::to_string(id) + "}");
  }
  // Errors are turned into text as well, so a call that fails is compared just as strictly as one
  // that succeeds.
  const auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& [tool, args] : calls) {
      const StoreResult r = call(tool, args);
      out.push_back(r.ok ? r.value.dump() : "error: " + r.error);
    }
    return out;
  };
  const std::vector<std::string> before = answers();
  // Without this check the test could pass with the same failure on both sides.
  EXPECT_EQ(before[0].find("error"), std::string::npos);

  // The manager stays open until the test ends, so the second round of answers is read while the
  // window has the library in use.
  Result<DatabaseManager> window = DatabaseManager::open(dir_.path());
  ASSERT_TRUE(window.ok()) << window.error();
  const std::vector<std::string> after = answers();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << calls[i].first << calls[i].second;
}

// A library that cannot be read stays so: the assistant is told to let the user open Vokt, which
// says what is wrong, not to wait for it to pass.
TEST_F(StoreTest, DatabaseFaultsSayTheLibraryCannotBeRead) {
  const std::string text(kUnreadableLibraryText);
  {
    // The library is closed at the end of this scope, before its file is removed and replaced
    // below.
    Library lib(db_path());
    const auto good = lib.add({});
    // The table is rebuilt with looser columns so that it will accept the bad values. Columns
    // without a declared type have no affinity, so the number 5 stored below stays a number; a
    // TEXT column would turn it into "5".
    lib.exec(
        "CREATE TABLE r2 AS SELECT * FROM recordings; DROP TABLE recordings;"
        "CREATE TABLE recordings (id INTEGER PRIMARY KEY, filename TEXT, file_path TEXT, duration_sec, "
        "created_at TEXT, sync_status TEXT, cloud_job_id TEXT, analysis_json, ai_template_used TEXT, "
        "cloud_transcript TEXT, audio_deleted INTEGER, speaker_map TEXT, cloud_segments TEXT, "
        "processing_state TEXT); INSERT INTO recordings SELECT * FROM r2;"
        "INSERT INTO recordings (filename, created_at, duration_sec) VALUES (NULL, '2024-01-01', 1);");
    ::testing::internal::CaptureStderr();
    // One unreadable row fails the whole list. Leaving it out silently would make the list look
    // complete.
    EXPECT_EQ(error("vokt_list_meetings"), text);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "vokt --mcp: databasfel: Invalid column type Null at index: 1, name: filename\n");
    // The good meeting can still be read by id.
    EXPECT_TRUE(call("vokt_get_protocol", "{\"id\":" + std::to_string(good) + "}").ok);
    // Now the good meeting itself is damaged, with a number where the minutes should be text.
    lib.exec("UPDATE recordings SET analysis_json = 5 WHERE id = " + std::to_string(good));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(error("vokt_get_protocol", "{\"id\":" + std::to_string(good) + "}"), text);
    ::testing::internal::GetCapturedStderr();
    // The minutes are made readable again, so the missing segments table is the one fault left for
    // the transcript to meet.
    lib.exec("UPDATE recordings SET analysis_json = NULL, duration_sec = 60 WHERE id = " + std::to_string(good) +
             "; DROP TABLE segments;");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(error("vokt_get_transcript", "{\"id\":" + std::to_string(good) + "}"), text);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("no such table: segments"), std::string::npos);
  }
  std::filesystem::remove(db_path());
  // SQLite recognises a database by its header, which this text lacks.
  testing::write_file(db_path(), "not a database at all, just some text that is long enough");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error("vokt_list_meetings"), text);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("databasfel"), std::string::npos);
  EXPECT_NE(log.find("file is not a database"), std::string::npos) << log;
}

// While the window holds the library longer than the busy time-out, the assistant may try again.
TEST_F(StoreTest, ALibraryHeldByAWriterPassesByItself) {
  // This connection holds the lock for the whole of the failing call. The reader waits out its
  // busy time-out before giving up, so the test takes at least that long.
  Library lib(db_path());
  lib.add({});
  // An exclusive transaction keeps other connections from reading unless the database is in WAL
  // mode, so this test relies on the rollback journal.
  lib.exec("BEGIN EXCLUSIVE; UPDATE recordings SET duration_sec = 2;");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error("vokt_list_meetings"), "Vokt kunde inte läsa mötena just nu. Försök igen om en stund.");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("database is locked"), std::string::npos);
  // Nothing else changes between the two calls, so the success that follows shows that the lock
  // alone was the cause.
  lib.exec("ROLLBACK;");
  EXPECT_EQ(ok("vokt_list_meetings")["total"], 1);
}

// The file is made write-protected, and the tool must still be able to open and read it.
TEST_F(StoreTest, ConnectionIsReadOnly) {
  Library lib(db_path());
  lib.add({});
  ::chmod(db_path().c_str(), 0444);
  EXPECT_TRUE(call("vokt_list_meetings").ok);
  // No journal or other file appears beside the library.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
  // The library itself is the one file allowed. A journal, WAL or shared-memory file would raise
  // the count.
  EXPECT_EQ(files, 1u);
}

// ---- search ----

TEST(Search, Snippets) {
  std::string text(1000, 'x');
  // Puts the word at a chosen place in a text of a thousand characters, so the edges of the
  // snippet can be worked out by hand.
  auto at = [&](std::size_t pos) {
    std::string t = text;
    t.replace(pos, 6, "budget");
    return t;
  };
  const std::string ellipsis = "\u2026";
  const std::string early = at(50);
  // The hit at 50 lies closer to the start than the lead-in of 73 characters, so the snippet
  // begins at 0 and only its end is marked as cut.
  EXPECT_EQ(search_snippet(early, early, "budget"), early.substr(0, 220) + ellipsis);
  const std::string middle = at(500);
  // The window starts 73 characters before the hit: 500 - 73 = 427. It is 220 characters long and
  // has text cut off on both sides.
  EXPECT_EQ(search_snippet(middle, middle, "budget"), ellipsis + middle.substr(427, 220) + ellipsis);
  // White space is trimmed and collapsed, and a text that fits whole gets no ellipsis.
  EXPECT_EQ(search_snippet("  kort\n text  ", "  kort\n text  ", "text"), "kort text");

  // "İ" lower-cases to two characters: the snippet starts at the beginning.
  std::string dotted = "İ" + std::string(300, 'a') + " budget";
  // A position in the lower-cased text no longer points to the same character in the original, so
  // the hit is not used to place the window. "İ" and 219 letters make up the 220 characters.
  EXPECT_EQ(search_snippet(dotted, to_lower(dotted), "budget"), "İ" + std::string(219, 'a') + ellipsis);

  // Positions count characters, not bytes.
  std::string swedish;
  for (int i = 0; i < 100; ++i) swedish += "å";
  swedish += " Budget";
  std::string expected = ellipsis;
  for (int i = 0; i < 72; ++i) expected += "å";
  expected += " Budget";
  // The hit is character 101, so the window starts at 28 and keeps 72 of the 100 letters. In bytes
  // the hit would be at 201 and the cut could fall inside a letter. The snippet keeps the capital
  // of the original text.
  EXPECT_EQ(search_snippet(swedish, to_lower(swedish), "budget"), expected);
}

// The function expects text that is already lower-cased. It splits on white space and drops words
// of fewer than two characters.
TEST(Search, QueryWords) {
  EXPECT_EQ(query_words(to_lower("  Budget  styrelse ")), (std::vector<std::string>{"budget", "styrelse"}));
  EXPECT_TRUE(query_words("a b").empty());
  // "ö" takes two bytes but is one character, so it must be dropped; a length in bytes would let
  // it through.
  EXPECT_EQ(query_words("åt ö"), (std::vector<std::string>{"åt"}));
  // Repeated words are kept, and each copy counts as a match of its own in the ranking.
  EXPECT_EQ(query_words("budget budget").size(), 2u);
}

// Ranking goes by how many of the query words a meeting contains, then by the total number of
// occurrences, then by newest first.
TEST_F(StoreTest, SearchRankingAndMatching) {
  Library lib(db_path());
  auto meeting = [&](const std::string& created, const std::string& text,
                     std::optional<std::string> analysis = std::nullopt) {
    MeetingFixture m;
    m.created_at = created;
    m.analysis_json = std::move(analysis);
    const auto id = lib.add(m);
    // An empty text adds no segment at all, which differs from a segment with blank text.
    if (!text.empty()) lib.segment(id, "DU", 0, text);
    return id;
  };
  const auto both = meeting("2024-03-01T10:00:00Z", "Vi pratade om BUDGET och Styrelsen.");
  const auto many =
      meeting("2024-03-02T10:00:00Z", "budget budget budget budget budget budget budget budget budget budget");
  const auto minutes_only =
      meeting("2024-03-03T10:00:00Z", "inget här", R"({"summary":"","actions":["Skicka STYRELSEN budgeten"]})");
  const auto inte = meeting("2024-03-04T10:00:00Z", "Det är inte vinter ÄNNU, sa Åsa i ÖSTERSUND");
  MeetingFixture busy;
  busy.processing_state = "processing";
  const auto busy_id = lib.add(busy);
  lib.segment(busy_id, "DU", 0, "budget styrelse");

  const json r = ok("vokt_search_meetings", R"({"query":"  Budget  styrelse  "})");
  // The answer echoes the query trimmed at the ends but with its inner spaces kept; the words are
  // split separately.
  EXPECT_EQ(r["query"], "Budget  styrelse");
  ASSERT_EQ(r["results"].size(), 3u);
  // Both words beat one word ten times; equal counts keep newest first.
  EXPECT_EQ(r["results"][0]["id"], minutes_only);
  EXPECT_EQ(r["results"][1]["id"], both);
  EXPECT_EQ(r["results"][2]["id"], many);
  EXPECT_EQ(r["results"][2]["matches"], 10);
  // The text searched is the transcript followed by the minutes. The empty summary in between
  // leaves an extra space, which the snippet collapses.
  EXPECT_EQ(r["results"][0]["snippet"], "inget här Skicka STYRELSEN budgeten");
  EXPECT_EQ(r["results"][1]["url"], "vokt://meeting/" + std::to_string(both));
  EXPECT_EQ(r["results"][1]["title"], "Möte 1 mars 2024, 11:00");

  const json doubled = ok("vokt_search_meetings", R"({"query":"budget budget"})");
  EXPECT_EQ(doubled["results"][0]["id"], many);
  // Ten occurrences count once for each copy of the word, so the doubled query gives 20.
  EXPECT_EQ(doubled["results"][0]["matches"], 20);

  const json in = ok("vokt_search_meetings", R"({"query":"in"})");
  ASSERT_EQ(in["results"].size(), 2u);
  EXPECT_EQ(in["results"][0]["id"], inte);
  // Words match inside other words: "inte" and "vinter" each hold one "in". The other meeting
  // found has it in "inget".
  EXPECT_EQ(in["results"][0]["matches"], 2);
  const json swedish = ok("vokt_search_meetings", R"({"query":"änNu åsa östersund"})");
  ASSERT_EQ(swedish["results"].size(), 1u);
  // Lower-casing has to cover the Swedish letters on both sides, in the query's "änNu" as well as
  // in the text's "ÄNNU", "Åsa" and "ÖSTERSUND".
  EXPECT_EQ(swedish["results"][0]["matches"], 3);
  // A search without hits succeeds with an empty list, not null and not an error.
  EXPECT_EQ(ok("vokt_search_meetings", R"({"query":"aa"})")["results"], json::array());
  EXPECT_EQ(ok("vokt_search_meetings", R"({"query":"budget","limit":1})")["results"].size(), 1u);
  EXPECT_EQ(ok("vokt_search_meetings", R"({"query":"budget","limit":0})")["results"].size(), 0u);
  // A query that is not text is handled like one without usable words.
  EXPECT_EQ(error("vokt_search_meetings", R"({"query":7})"), "Ange minst ett sökord med två eller fler bokstäver.");
}

TEST_F(StoreTest, SearchOverManyMeetingsKeepsTheOrder) {
  // Enough meetings for the matching to run beside the reads.
  Library lib(db_path());
  // One transaction around the inserts avoids a separate commit to disk for each statement.
  lib.exec("BEGIN");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 60; ++i) {
    MeetingFixture m;
    m.created_at = "2024-01-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z";
    ids.push_back(lib.add(m));
    std::string text;
    // The number of hits cycles from 0 to 6, so many meetings tie and the order among equals is
    // truly tested. Every seventh meeting has none and must not appear.
    for (int k = 0; k < i % 7; ++k) text += "ärende ";
    lib.segment(ids.back(), "DU", 0, text + "slut");
  }
  lib.exec("COMMIT");
  const json r = ok("vokt_search_meetings", R"({"query":"ÄRENDE","limit":25})");
  ASSERT_EQ(r["results"].size(), 25u);
  // Most matches first; equal counts newest (higher second) first.
  std::vector<std::int64_t> expected;
  // Eight meetings each have 6, 5 and 4 hits, which makes 24. The last place goes to the newest
  // meeting with 3 hits, number 59.
  for (int count = 6; count >= 1 && expected.size() < 25; --count) {
    for (int i = 59; i >= 0 && expected.size() < 25; --i) {
      if (i % 7 == count) expected.push_back(ids[static_cast<std::size_t>(i)]);
    }
  }
  for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(r["results"][i]["id"], expected[i]) << i;
}

TEST_F(StoreTest, SearchTextAgreesWithTheTranscriptReaders) {
  // The search builds each meeting's text straight from the stored texts; it must be the text
  // that the turns and minutes give, whatever the source. Over 32 meetings the texts are built on
  // helper threads, under that inline: both run.
  struct Case {
    std::string name;
    MeetingFixture fixture;
    std::vector<std::pair<std::string, std::string>> segments;  // speaker, text
  };
  auto fixture = [](std::optional<std::string> cloud_segments, std::optional<std::string> cloud_transcript,
                    std::optional<std::string> analysis = std::nullopt) {
    MeetingFixture m;
    m.cloud_segments = std::move(cloud_segments);
    m.cloud_transcript = std::move(cloud_transcript);
    m.analysis_json = std::move(analysis);
    // Both sides of the conversation get the same name, so their turns are joined. The search text
    // must come out the same although it is built without that step.
    m.speaker_map = R"({"map":{"DU":"Anna","sys":"Anna"}})";
    return m;
  };
  // Each case aims at one rule for choosing or dropping text, and each has "nyckel" in text that
  // should be kept. Unwanted sources often carry the word too, so reading the wrong one changes
  // the number of matches.
  const std::vector<Case> cases = {
      {"cloud",
       fixture(R"([{"speaker":"DU","text":" nyckel ett "},{"speaker":"MOLN","text":"nyckel bort"},
                         {"text":"nyckel två"},{"speaker":"mic","text":"  "},{"speaker":7,"text":"nyckel tre"}])",
               "nyckel cloud_text"),
       {{"DU", "nyckel lokal"}}},
      {"cloud only MOLN falls to local",
       fixture(R"([{"speaker":"MOLN","text":"nyckel moln"}])", std::nullopt),
       {{"MÖTET", " nyckel A "}, {"MOLN", "nyckel bort"}, {"DU", "\t"}, {"mic", "nyckel \xff B"}}},
      {"cloud not an array", fixture(R"({"text":"nyckel"})", std::nullopt), {{"sys", "nyckel C"}}},
      {"blank cloud segments", fixture("  ", std::nullopt), {{"TALARE 2", "nyckel D"}}},
      {"cloud text", fixture(std::nullopt, "  nyckel hela texten \n"), {{"MOLN", "nyckel bort"}, {"DU", " "}}},
      {"minutes only",
       fixture(std::nullopt, "   ", R"({"summary":" ","decisions":["nyckel beslut"],"actions":[" x "]})"),
       {}},
      {"all of it",
       fixture("[]", "nyckel ej", R"({"summary":"nyckel sammanfattning","key_decisions":["b"]})"),
       {{"DU", "nyckel E"}, {"DU", "F"}}},
  };
  // One copy gives 7 meetings and six give 42, on either side of the threshold of 32.
  for (const std::size_t copies : {std::size_t{1}, std::size_t{6}}) {
    std::filesystem::remove(db_path());
    Library lib(db_path());
    std::vector<std::pair<std::int64_t, const Case*>> ids;
    for (std::size_t copy = 0; copy < copies; ++copy) {
      for (const auto& c : cases) {
        const auto id = lib.add(c.fixture);
        double start = 0;
        // The start time grows by one for each segment, so transcript order is the order written
        // in the case.
        for (const auto& [speaker, text] : c.segments) lib.segment(id, speaker, start += 1, text);
        ids.emplace_back(id, &c);
      }
    }
    const json r = ok("vokt_search_meetings", R"({"query":"nyckel","limit":25})");
    // Every meeting holds the word, so the number of results is limited by the 25 asked for or by
    // the number of meetings.
    ASSERT_EQ(r["results"].size(), std::min<std::size_t>(ids.size(), 25));
    const MeetingDb db = open_meeting_db(db_path());
    for (const auto& hit : r["results"]) {
      const auto id = hit["id"].get<std::int64_t>();
      const MeetingRow row = load_meeting_row(db, id);
      const std::string text =
          search_text(load_turns(db, row).turns, parse_protocol(row.analysis_json, row.ai_template_used));
      const std::string lowered = to_lower(text);
      EXPECT_EQ(hit["snippet"], search_snippet(text, lowered, "nyckel")) << id;
      std::uint64_t count = 0;
      // Occurrences are counted without overlap, moving on by the six bytes of the word after each
      // hit.
      for (auto p = lowered.find("nyckel"); p != std::string::npos; p = lowered.find("nyckel", p + 6)) ++count;
      EXPECT_EQ(hit["matches"], count) << id;
    }
  }
  // Spot checks of the texts themselves.
  const MeetingDb db = open_meeting_db(db_path());
  auto text_of = [&](std::int64_t id) {
    const MeetingRow row = load_meeting_row(db, id);
    return search_text(load_turns(db, row).turns, parse_protocol(row.analysis_json, row.ai_template_used));
  };
  EXPECT_EQ(text_of(1), "nyckel ett nyckel två nyckel tre");
  // The invalid byte becomes one replacement character, while the blank turn and the one from MOLN
  // leave no trace, not even an extra space.
  EXPECT_EQ(text_of(2), "nyckel A nyckel \uFFFD B");
  EXPECT_EQ(text_of(5), "nyckel hela texten");
  // There is no transcript and the summary is blank, but both still take their place in the text,
  // hence the two leading spaces.
  EXPECT_EQ(text_of(6), "  nyckel beslut x");
  EXPECT_EQ(text_of(7), "nyckel E F nyckel sammanfattning b");
}

// Two readers return the segments of a meeting: one gives whole rows and the other packs the texts
// for the search. They must agree on the order and on which rows fail.
TEST_F(StoreTest, SegmentTextsComeInTranscriptOrder) {
  // A column without a declared type keeps integers as integers, so integer and real start
  // times compare by their exact values, as the database orders them; equal starts go by id.
  Library lib(db_path());
  lib.exec(
      "DROP TABLE segments; CREATE TABLE segments (id INTEGER PRIMARY KEY, recording_id INTEGER NOT NULL, "
      "start_time NOT NULL, end_time NOT NULL, text TEXT NOT NULL, speaker TEXT NOT NULL)");
  const auto id = lib.add({});
  // The start is spliced into the SQL without quotes, so the way it is written decides whether an
  // integer or a real number is stored.
  struct Row {
    const char* start;
    const char* text;
    const char* speaker;
  };
  // The large integer is one above 2 to the 53rd and has no exact double. Rounded, it would tie
  // with the real number inserted after it, and "g" would come before "f" by id. The integers and
  // the real 3.0 are truly equal, so they keep the order of insertion.
  const Row rows[] = {{"3", "c", "DU"},
                      {"2.5", "b", "DU"},
                      {"3.0", "d", "DU"},
                      {"-1", "a", "MÖTET"},
                      {"9007199254740993", "g", "DU"},
                      {"9007199254740992.0", "f", "DU"},
                      {"3", "e", "MOLN"},
                      {"3", "e2", "DU"},
                      {"1e300", "h", "DU"},
                      {"-0.0", "a2", "DU"}};
  for (const auto& r : rows) {
    lib.exec("INSERT INTO segments (recording_id, start_time, end_time, text, speaker) VALUES (" + std::to_string(id) +
             ", " + r.start + ", 0, '" + r.text + "', '" + r.speaker + "')");
  }
  const MeetingDb db = open_meeting_db(db_path());
  std::vector<std::string> expected;
  for (const auto& raw : read_segment_rows(db, id)) {
    // The row reader hands out the MOLN rows too, while the reader for the search leaves them out
    // itself, so they are removed here before the comparison.
    if (raw.speaker != "MOLN") expected.push_back(raw.text);
  }
  EXPECT_EQ(expected, (std::vector<std::string>{"a", "a2", "b", "c", "d", "e2", "f", "g", "h"}));
  const SegmentTexts texts = read_segment_texts(db, id);
  std::vector<std::string> got;
  // The texts lie one after the other in a single buffer, and each span gives the offset and
  // length of one of them.
  for (const auto& [offset, length] : texts.spans) got.push_back(texts.bytes.substr(offset, length));
  EXPECT_EQ(got, expected);

  // A start time of another storage class fails the read, as it fails the turns.
  lib.exec("INSERT INTO segments (recording_id, start_time, end_time, text, speaker) VALUES (" + std::to_string(id) +
           ", 'x', 0, 'z', 'DU')");
  // Both readers must refuse the row. If one of them skipped it, search and transcript would
  // disagree about the meeting.
  EXPECT_THROW(read_segment_texts(db, id), StoreFailure);
  EXPECT_THROW(read_segment_rows(db, id), StoreFailure);

  // The search fails as a whole, also while helpers are matching other meetings' texts.
  for (int i = 0; i < 40; ++i) lib.segment(lib.add({}), "DU", i, "nyckel");
  ::testing::internal::CaptureStderr();
  // One unreadable row stops the whole search, although the forty meetings added after it have
  // hits of their own.
  EXPECT_EQ(error("vokt_search_meetings", R"({"query":"nyckel"})"), kUnreadableLibraryText);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("vokt --mcp: databasfel: "), std::string::npos);
}

// Rows of a meeting may lie together in storage, with other meetings' rows among them, or spread
// thinly over the whole table: each meeting reads exactly its own rows, in transcript order.
TEST_F(StoreTest, SegmentTextsWhereverTheRowsLie) {
  Library lib(db_path());
  const auto together = lib.add({});
  const auto spread = lib.add({});
  const auto other = lib.add({});
  const auto none = lib.add({});
  lib.exec("BEGIN");
  lib.segment(together, "DU", 1, "t1");
  lib.segment(other, "DU", 0, "o-inside");  // inside the span of `together`
  // The later text is stored first, so rows read in storage order would come out the wrong way
  // round.
  lib.segment(together, "DU", 0, "t0");
  for (int i = 0; i < 1000; ++i) {
    // Five rows, at 0, 200, 400, 600 and 800, lie among more than a thousand rows of another
    // meeting.
    if (i % 200 == 0) lib.segment(spread, "DU", i, "s" + std::to_string(i));
    lib.segment(other, "DU", i + 1, "o");
  }
  lib.exec("COMMIT");
  const MeetingDb db = open_meeting_db(db_path());
  auto texts_of = [&](std::int64_t id) {
    const SegmentTexts texts = read_segment_texts(db, id);
    std::vector<std::string> got;
    for (const auto& [offset, length] : texts.spans) got.push_back(texts.bytes.substr(offset, length));
    return got;
  };
  EXPECT_EQ(texts_of(together), (std::vector<std::string>{"t0", "t1"}));
  EXPECT_EQ(texts_of(spread), (std::vector<std::string>{"s0", "s200", "s400", "s600", "s800"}));
  // A thousand rows from the loop and the one placed earlier among the rows of the first meeting.
  EXPECT_EQ(texts_of(other).size(), 1001u);
  EXPECT_TRUE(texts_of(none).empty());
  // An id that belongs to no meeting gives an empty result and does not throw.
  EXPECT_TRUE(texts_of(12345).empty());
  // The search sees the same texts.
  const json found = ok("vokt_search_meetings", R"({"query":"s200 t0 inside"})");
  ASSERT_EQ(found["results"].size(), 3u);

  // Each text is repaired on its own, even where two stored texts together would form a character.
  const auto cut = lib.add({});
  // This byte and the first byte of the next segment would together form "å".
  lib.segment(cut, "DU", 0, "x\xC3");
  lib.segment(cut, "DU", 1, "\xA5y");
  const json repaired = ok("vokt_search_meetings", "{\"query\":\"x\uFFFD \uFFFDy\"}");
  ASSERT_EQ(repaired["results"].size(), 1u);
  // Each half becomes a replacement character of its own, and a space separates the segments, so
  // both query words match once.
  EXPECT_EQ(repaired["results"][0]["matches"], 2);
  EXPECT_TRUE(ok("vokt_search_meetings", R"({"query":"xåy"})")["results"].empty());
}

// The search counts words without building whole meeting texts; its answer must be the one the
// definition gives: every meeting's joined turns and minutes, lower-cased whole, ranked, and the
// snippets taken from that text. Characters whose lower case differs in length or yields ASCII
// (İ, the Kelvin sign), final sigma at the ends of segments, repaired bytes, rows that are left
// out, and rows of other meetings in between all take part; below and above the helpers' threshold.
TEST_F(StoreTest, SearchAgreesWithTheWholeTextDefinition) {
  struct Meeting {
    MeetingFixture fixture;
    std::vector<std::pair<std::string, std::string>> segments;  // speaker, text
  };
  // Builds a meeting with the given cloud text and minutes; either may be absent.
  auto with = [](std::optional<std::string> cloud_transcript, std::optional<std::string> analysis = std::nullopt) {
    MeetingFixture m;
    m.cloud_transcript = std::move(cloud_transcript);
    m.analysis_json = std::move(analysis);
    return m;
  };
  // The word "kronor" also stands in a MOLN row that must not count, and in a cloud text that
  // counts because the local rows give nothing. In "budgetbudget" two hits touch, which a count
  // without overlap must find as 2.
  const std::vector<Meeting> meetings = {
      {with(std::nullopt), {{"DU", "\u212Aronor och KRONOR, Budget"}, {"MÖTET", "budgetbudget"}}},
      {with(std::nullopt), {{"DU", "İnte INTE inte"}, {"DU", "  \t "}, {"MOLN", "kronor budget inte"}}},
      {with(std::nullopt), {{"DU", "ΟΔΟΣ"}, {"MÖTET", "ΣΑ ας"}, {"DU", "ΑΣ"}}},
      {with("kronor i molnet"), {{"MOLN", "budget"}, {"DU", " "}}},
      {with("ej använd", R"({"summary":"Åtgärd: BUDGET%","actions":["styrelse_möte"]})"), {{"DU", "x\xC3 åtgärd"}}},
      {with(std::nullopt, R"({"summary":"","decisions":["100% klart"]})"), {}},
      {with(std::nullopt), {{"sys", "Styrelsen och styrelsemötet om budgeten"}, {"TALARE 2", "ÅTGÄRD åtgärd"}}},
  };
  // "%" and "_" are wildcards in SQL patterns but must match literally here. The query of
  // two-letter words gives many close hits, and the last one has nine words without hits before
  // the one that has them.
  const std::vector<std::string> queries = {"kronor",
                                            "KRONOR budget",
                                            "nte",
                                            "İnte",
                                            "inte",
                                            "ας",
                                            "σα ΟΔΟΣ",
                                            "åtgärd budget",
                                            "x\uFFFD",
                                            "100% styrelse_möte",
                                            "budget budget",
                                            "ko ro no or nr",
                                            "a1 b2 c3 d4 e5 f6 g7 h8 i9 budget"};

  for (const std::size_t copies : {std::size_t{1}, std::size_t{6}}) {
    std::filesystem::remove(db_path());
    {
      Library lib(db_path());
      lib.exec("BEGIN");
      std::vector<std::int64_t> ids;
      for (std::size_t copy = 0; copy < copies; ++copy) {
        for (const auto& m : meetings) ids.push_back(lib.add(m.fixture));
      }
      // Segments saved in turns, so that each meeting's rows have other meetings' rows between them.
      for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
          // Whole copies of the list are added one after another, so the remainder leads from an
          // id back to the meeting it was made from.
          const auto& segments = meetings[i % meetings.size()].segments;
          if (k < segments.size()) lib.segment(ids[i], segments[k].first, static_cast<double>(k), segments[k].second);
        }
      }
      // Rows that no search reads: of a meeting still being transcribed and of no meeting at all,
      // neither of them readable.
      MeetingFixture busy;
      busy.processing_state = "processing";
      const auto busy_id = lib.add(busy);
      lib.exec("INSERT INTO segments (recording_id, start_time, end_time, text, speaker) VALUES (" +
               std::to_string(busy_id) + ", x'00', 0, 'budget', 'DU'), (99999, 'x', 0, 'budget', 'DU')");
      lib.exec("COMMIT");
    }
    const MeetingDb db = open_meeting_db(db_path());
    // The rows arrive in the order that breaks ties in the ranking, and the meeting still being
    // transcribed is not among them; its start time would make the reading of turns below throw.
    const std::vector<MeetingRow> rows = load_meeting_rows(db);
    for (const auto& query : queries) {
      const auto words = query_words(to_lower(query));
      struct Expected {
        std::uint64_t matched = 0;
        std::uint64_t occurrences = 0;
        json result;
      };
      std::vector<Expected> expected;
      for (const auto& row : rows) {
        const std::string text =
            search_text(load_turns(db, row).turns, parse_protocol(row.analysis_json, row.ai_template_used));
        const std::string lowered = to_lower(text);
        Expected e;
        // The snippet is placed at the first word of the query that has a hit, in the order of the
        // query and not of the text.
        std::optional<std::string> first;
        for (const auto& word : words) {
          std::uint64_t count = 0;
          // The search moves on by the length of the word in bytes, so hits do not overlap.
          for (auto p = lowered.find(word); p != std::string::npos; p = lowered.find(word, p + word.size())) ++count;
          if (count == 0) continue;
          ++e.matched;
          e.occurrences += count;
          if (!first) first = word;
        }
        if (e.matched == 0) continue;
        e.result = {{"date", row.created_at},
                    {"id", row.id},
                    {"matches", e.occurrences},
                    {"snippet", search_snippet(text, lowered, *first)},
                    {"title", meeting_title(row.filename, row.created_at)},
                    {"url", meeting_url(row.id)}};
        expected.push_back(std::move(e));
      }
      // The sort must be stable: meetings equal in both counts keep the order in which the rows
      // were loaded.
      std::stable_sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
        return a.matched != b.matched ? a.matched > b.matched : a.occurrences > b.occurrences;
      });
      json want = json::array();
      for (std::size_t i = 0; i < expected.size() && i < 25; ++i) want.push_back(expected[i].result);
      // The arguments are built as JSON and then written out, so the characters of each query are
      // escaped correctly.
      const json got = ok("vokt_search_meetings", json({{"query", query}, {"limit", 25}}).dump());
      EXPECT_EQ(got["results"], want) << query << " over " << rows.size() << " meetings";
    }
  }
}

// The whole path from query to snippet with a letter that grows when lower-cased: query and text
// must be lowered in the same way for the word to match at all.
TEST_F(StoreTest, SearchDottedCapitalI) {
  Library lib(db_path());
  const auto id = lib.add({});
  lib.segment(id, "DU", 0, "İstanbul " + std::string(300, 'k') + " budget");
  const json r = ok("vokt_search_meetings", R"({"query":"İSTANBUL budget"})");
  ASSERT_EQ(r["results"].size(), 1u);
  EXPECT_EQ(r["results"][0]["matches"], 2);
  // Ten bytes: two for "İ", seven for the other letters and one for the space. The snippet begins
  // at the start of the text and keeps the capital letter.
  EXPECT_EQ(r["results"][0]["snippet"].get<std::string>().substr(0, 10), "İstanbul ");
}

}  // namespace
}  // namespace vokt::mcp
