// Argument rules of the tools, the `--mcp` switch and the text helpers.

#include <gtest/gtest.h>

#include "mcp/args.h"
#include "mcp/mcp_mode.h"
#include "mcp/store.h"
#include "mcp/text.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;

// Element 0 is the program path and does not count, so {"--mcp"} alone is false, and an empty list
// must be answered without reading element 0. The other arguments are compared whole and
// case-sensitively.
TEST(McpFlag, OnlyTheExactSwitchAfterTheProgramPathCounts) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  const Case cases[] = {
      {{"vokt", "--mcp"}, true},          {{"vokt", "--verbose", "--mcp"}, true},
      {{"vokt", "--mcp", "--mcp"}, true}, {{"vokt", "--MCP"}, false},
      {{"vokt", "--mcp=1"}, false},       {{"vokt", "-mcp"}, false},
      {{"vokt", " --mcp"}, false},        {{"--mcp"}, false},
      {{"--mcp", "other"}, false},        {{}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Brackets around each argument make the leading space of " --mcp" visible in a failure
    // message.
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(has_mcp_flag(c.args), c.expected) << joined;
  }
}

// The JSON number type decides, not the value: nlohmann reads 50 as unsigned, but -5 and -0 as
// signed and 10.0 and 1e2 as floating point, so those four give the default. A usable value is
// then capped, 500 becoming 400. 0 is kept, neither raised to 1 nor replaced by the default.
TEST(ToolArguments, CountsAreWholeUnsignedNumbersElseTheDefault) {
  struct Case {
    const char* args;
    std::uint64_t limit;
  };
  // vokt_get_transcript: default 120, at most 400.
  const Case cases[] = {
      {R"({})", 120},
      {R"({"limit":50})", 50},
      {R"({"limit":500})", 400},
      {R"({"limit":0})", 0},
      {R"({"limit":-5})", 120},
      {R"({"limit":10.5})", 120},
      {R"({"limit":10.0})", 120},
      {R"({"limit":1e2})", 120},
      {R"({"limit":"50"})", 120},
      {R"({"limit":true})", 120},
      {R"({"limit":null})", 120},
      {R"({"limit":-0})", 120},
      {R"({"limit":18446744073709551615})", 400},
      {R"({"Limit":5})", 120},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_limit(json::parse(c.args), 120, 400), c.limit) << c.args;
  }
  EXPECT_EQ(read_offset(json::parse(R"({"offset":3.0})")), 0u);
  EXPECT_EQ(read_offset(json::parse(R"({"offset":7})")), 7u);
  // This offset needs more than 32 bits, so a narrower type anywhere on the way would change it.
  EXPECT_EQ(read_offset(json::parse(R"({"offset":123456789012})")), 123456789012u);
}

// The JSON type picks the error. A float, or an integer above INT64_MAX such as 2^63, is "not
// whole"; a string that gives no 64-bit number is "wrong"; a missing key, null, a boolean or an
// array counts as missing. Strings are trimmed of Unicode white space and may have one sign, so
// "+42" is 42 but "+-3" is refused.
TEST(ToolArguments, MeetingIds) {
  const std::string missing = "id saknas. Hämta id med vokt_list_meetings eller vokt_search_meetings.";
  const std::string not_whole = "id ska vara ett heltal.";
  // The message quotes the string as it came, before trimming, so three spaces are shown as three
  // spaces.
  auto wrong = [](const std::string& s) { return "id ska vara ett mötes-id, fick \"" + s + "\"."; };
  struct Case {
    std::string args;
    std::optional<std::int64_t> id;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":42})", 42, ""},
      {R"({"id":"42"})", 42, ""},
      {R"({"id":"  42 "})", 42, ""},
      {R"({"id":"+42"})", 42, ""},
      {R"({"id":"042"})", 42, ""},
      {R"({"id":"-3"})", -3, ""},
      {R"({"id":-7})", -7, ""},
      {R"({"id":"\u00a042\u2003"})", 42, ""},
      {R"({"id":9223372036854775807})", INT64_MAX, ""},
      {R"({"id":"-9223372036854775808"})", INT64_MIN, ""},
      {R"({"id":""})", std::nullopt, wrong("")},
      {R"({"id":"   "})", std::nullopt, wrong("   ")},
      {R"({"id":"+"})", std::nullopt, wrong("+")},
      {R"({"id":"+-3"})", std::nullopt, wrong("+-3")},
      {R"({"id":"4 2"})", std::nullopt, wrong("4 2")},
      {R"({"id":"9223372036854775808"})", std::nullopt, wrong("9223372036854775808")},
      {R"({"id":"4x"})", std::nullopt, wrong("4x")},
      {R"({"id":42.0})", std::nullopt, not_whole},
      {R"({"id":1e2})", std::nullopt, not_whole},
      {R"({"id":9223372036854775808})", std::nullopt, not_whole},
      {R"({"id":true})", std::nullopt, missing},
      {R"({"id":null})", std::nullopt, missing},
      {R"({"id":[1]})", std::nullopt, missing},
      {R"({"ID":1})", std::nullopt, missing},
      {R"({})", std::nullopt, missing},
  };
  for (const auto& c : cases) {
    const auto result = parse_meeting_id(json::parse(c.args));
    if (c.id) {
      ASSERT_TRUE(result.ok()) << c.args << ": " << result.error();
      EXPECT_EQ(result.value(), *c.id) << c.args;
    } else {
      ASSERT_FALSE(result.ok()) << c.args;
      EXPECT_EQ(result.error(), c.error) << c.args;
    }
  }
}

// Only the shape is checked, four, two and two ASCII digits with hyphens, so month 13 and day 45
// pass. Unlike ids, dates are not trimmed. A value that is no string, such as a number, means no
// bound and is not an error.
TEST(ToolArguments, Dates) {
  struct Case {
    std::string args;
    std::optional<std::string> date;  // nullopt + empty error: no bound
    std::string error;
  };
  const Case cases[] = {
      {R"({"from":"2024-03-05"})", "2024-03-05", ""},
      {R"({"from":"2024-13-45"})", "2024-13-45", ""},
      {R"({"from":20240305})", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
      {R"({"from":"2024-1-5"})", std::nullopt, "from ska vara ett datum som ÅÅÅÅ-MM-DD, fick \"2024-1-5\"."},
      {R"({"from":"2024/03/05"})", std::nullopt, "from ska vara ett datum som ÅÅÅÅ-MM-DD, fick \"2024/03/05\"."},
      {R"({"from":" 2024-03-05"})", std::nullopt, "from ska vara ett datum som ÅÅÅÅ-MM-DD, fick \" 2024-03-05\"."},
      {R"({"from":"2024-03-0٥"})", std::nullopt, "from ska vara ett datum som ÅÅÅÅ-MM-DD, fick \"2024-03-0٥\"."},
  };
  for (const auto& c : cases) {
    const auto result = parse_date_arg(json::parse(c.args), "from");
    // An empty expected error marks success, and value() is itself optional there: nullopt says
    // that no bound was given.
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << c.args;
      EXPECT_EQ(result.value(), c.date) << c.args;
    } else {
      ASSERT_FALSE(result.ok()) << c.args;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  const auto to = parse_date_arg(json::parse(R"({"to":"x"})"), "to");
  ASSERT_FALSE(to.ok());
  EXPECT_EQ(to.error(), "to ska vara ett datum som ÅÅÅÅ-MM-DD, fick \"x\".");
}

TEST(ToolArguments, FormatAndQuery) {
  EXPECT_TRUE(wants_turns(json::parse(R"({"format":"turns"})")));
  for (const char* args :
       {R"({"format":"Turns"})", R"({"format":"text"})", R"({"format":1})", R"({})", R"({"format":" turns"})"}) {
    EXPECT_FALSE(wants_turns(json::parse(args))) << args;
  }
  // Trimming touches the ends only; the double space between the words stays.
  EXPECT_EQ(read_query(json::parse(R"({"query":"  Budget  styrelse \n"})")), "Budget  styrelse");
  EXPECT_EQ(read_query(json::parse(R"({"query":5})")), "");
}

TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
  EXPECT_EQ(trim("\u00a0\u2003 hej \u3000\n"), "hej");
  EXPECT_EQ(trim("\u200b hej"), "\u200b hej");  // zero-width space is not White_Space
  const auto words = split_whitespace("  en\u2028två\u0085tre  ");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1], "två");
  EXPECT_EQ(count_words("a  b\tc\n"), 3u);
  EXPECT_EQ(count_words(" \u00a0 "), 0u);
}

TEST(Text, TotalOnTextEndingInACutSequence) {
  // Every lead byte and every cut of a multi-byte character at the end of the text, after
  // whitespace too: the helpers answer without reading or pointing past the end.
  std::vector<std::string> tails = {"\xc3", "\xe2", "\xe2\x80", "\xf0", "\xf0\x9f", "\xf0\x9f\x98", "\xff", "\x80"};
  for (const auto& tail : tails) {
    for (const std::string before : {"", " ", "a", "\u00a0", "hej \u3000"}) {
      // The text needs a name of its own, because trim returns a view into it and the check below
      // compares that view's end with the end of this buffer.
      const std::string text = before + tail;
      EXPECT_NO_THROW({
        const std::string_view t = trim(text);
        EXPECT_LE(t.data() + t.size(), text.data() + text.size());
        (void)split_whitespace(text);
        (void)count_words(text);
        (void)to_lower(text);
        (void)meeting_title(text, "2024-03-05T08:05:59Z");
        (void)meeting_title(text + ".wav", text);
      }) << text;
    }
  }
  EXPECT_EQ(trim(" \xc3"), "\xc3");
  EXPECT_EQ(meeting_title(" \xe2\x80", "igår"), "\xe2\x80 (igår)");
}

TEST(Text, FullLowerCaseMapping) {
  EXPECT_EQ(to_lower("ÅÄÖ BUDGET"), "åäö budget");
  EXPECT_EQ(to_lower("İ"), "i\u0307");
  EXPECT_EQ(char_count(to_lower("İ")), 2u);
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" is one:
  // unsplit, it would be read as part of the escape.
  EXPECT_EQ(sanitize_utf8("a\xff"
                          "b"),
            "a\uFFFDb");
  // The same capital sigma becomes ς at the end of a word and σ at the start of one, so its lower
  // case cannot be chosen without looking at its neighbours.
  EXPECT_EQ(to_lower("ΑΣ ΣΑ"), "ας σα");
}

TEST(Text, ValidationAndLowerCasingOverMixedRuns) {
  // Invalid bytes at every position around the eight-byte steps.
  const std::string bad[] = {"\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\x80"};
  for (const auto& b : bad) {
    // With "å" taking two bytes, the invalid bytes start at offsets 2 to 21, which covers each
    // position within an eight-byte step more than once.
    for (std::size_t before = 0; before < 20; ++before) {
      const std::string text = std::string(before, 'a') + "å" + b + std::string(9, 'b');
      EXPECT_FALSE(is_valid_utf8(text)) << before;
      EXPECT_TRUE(is_valid_utf8(sanitize_utf8(text))) << before;
      EXPECT_EQ(sanitize_utf8(text).substr(0, before + 2), std::string(before, 'a') + "å") << before;
    }
  }
  // One replacement per ill-formed subpart, as everywhere else in the program.
  EXPECT_EQ(sanitize_utf8("a\xe2\x82z"), "a\uFFFDz");
  EXPECT_EQ(sanitize_utf8("a\xc0\xafz"), "a\uFFFD\uFFFDz");
  // \xe2\x82 above is a good start of a three-byte character, so the pair counts as one subpart.
  // Here \xa0 may not follow \xed, so each of the three bytes is replaced by itself.
  EXPECT_EQ(sanitize_utf8("a\xed\xa0\x80z"), "a\uFFFD\uFFFD\uFFFDz");
  // Lower-casing runs of ASCII of every length between other characters, as ICU does.
  const char* const others[] = {"Å", "ä", "Ö", "İ", "\u1E9E", "\U00010400", "€", "ﬃ"};
  std::string mixed;
  for (int length = 0; length < 40; ++length) {
    // 7 and 11 share no factor, so a run of 11 or more uses each of the eleven characters. @, [, `
    // and { lie just outside the letter ranges and catch bounds that are off by one.
    for (int i = 0; i < length; ++i) mixed += static_cast<char>("AbZz@[`{Q9 "[(i * 7 + length) % 11]);
    mixed += others[length % 8];
  }
  EXPECT_TRUE(is_valid_utf8(mixed));
  for (std::size_t cut = 0; cut < 24; ++cut) {
    const std::string_view tail = std::string_view(mixed).substr(cut);
    // A cut may fall inside a character: cut 1 lands in the middle of the leading "Å". Such tails
    // are left out of the comparison.
    if (!is_valid_utf8(tail)) continue;
    EXPECT_EQ(to_lower(tail), to_lower_icu(tail)) << cut;
  }
}

TEST(Text, AsciiFromOtherCharactersAndFolding) {
  // Which ASCII bytes the lower case of a character beyond ASCII holds, over every scalar value:
  // the searcher relies on "i" and "k" being the only ones.
  std::string buffer;
  std::string utf8;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    utf8.clear();
    // Each branch writes all bytes but the last, which is added after the branches. U+0130 gives
    // 0xC4 here and 0xB0 there.
    if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    utf8 += static_cast<char>(0x80 | (c & 0x3F));
    for (const char b : to_lower(utf8, buffer)) {
      if (static_cast<unsigned char>(b) < 0x80) {
        // An ASCII byte found here came from a character beyond ASCII, so the function must not
        // claim it for ASCII alone. "İ" is such a case, giving "i" and a combining dot.
        ASSERT_FALSE(ascii_from_ascii_only(b)) << std::hex << static_cast<std::uint32_t>(c);
      }
    }
  }
  // Folding lower-cases ASCII capitals only, around the eight-byte steps, and keeps other bytes.
  const std::string text = "ABCxyz@[`{ÅÄÖ\xff\xc3 İZ QWERTYUIOPASDFGHJKL\x80Z";
  std::string folded_buffer;
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    const std::string_view part = std::string_view(text).substr(cut);
    std::string want(part);
    // Adding 32 turns 'A' (65) into 'a' (97). Bytes of "ÅÄÖ" fall outside the range and stay,
    // unlike in to_lower.
    for (char& ch : want) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
    EXPECT_EQ(fold_ascii(part, folded_buffer), want) << cut;
  }
}

TEST(Text, CharacterWiseLowerCaseAgreesWithIcu) {
  // Every character of the Basic Multilingual Plane outside the surrogates, and a few beyond.
  std::string all;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x80) {
      all += static_cast<char>(c);
    } else if (c < 0x800) {
      all += static_cast<char>(0xC0 | (c >> 6));
      all += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      all += static_cast<char>(0xE0 | (c >> 12));
      all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      all += static_cast<char>(0x80 | (c & 0x3F));
    }
    all += ' ';
  }
  all += "\U00010400 \U0001E900 İstanbul ÅÄÖ";
  std::string without_sigma = all;
  // Capital sigma is taken out for the first comparison because its lower case depends on context;
  // the second comparison puts it back. It is two bytes long in UTF-8, hence the 2.
  for (std::size_t p = without_sigma.find("\u03a3"); p != std::string::npos; p = without_sigma.find("\u03a3")) {
    without_sigma.replace(p, 2, "x");
  }
  EXPECT_EQ(to_lower(without_sigma), to_lower_icu(without_sigma));
  EXPECT_EQ(to_lower(all), to_lower_icu(all));
}

}  // namespace
}  // namespace vokt::mcp
