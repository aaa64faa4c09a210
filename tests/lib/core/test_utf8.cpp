// The shared UTF-8 rules: the lossy repair and the white-space property.

#include "lib/core/debug_text.h"
#include "lib/core/utf8.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace vokt {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesEachMaximalBadSubsequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s", "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s"},
      {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"cut \xC3", "cut " + kFffd},
      {"cut3 \xE2\x82", "cut3 " + kFffd},                   // truncated three-byte form: one U+FFFD
      {"\xF0\x9F\x98x", kFffd + "x"},                       // truncated four-byte form before ASCII
      {"\xC0\xAF", kFffd + kFffd},                          // overlong form
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // overlong three-byte form
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // UTF-16 surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\x80\x80", kFffd + kFffd},                          // lone continuation bytes
      {"\xF5\x80", kFffd + kFffd},                          // lead byte that no sequence uses
      {"\xE0\xA0", kFffd},                                  // valid prefix cut off by the end
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},             // U+10FFFF itself
      {"\xE1\x80\xC3\xA4", kFffd + "\xC3\xA4"},             // cut off by the start of a valid one
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << "input of " << c.in.size() << " bytes";
  }
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'a', U'\0', U'\u0008', U'\u000E', U'\u001F', U'\u200B', U'\u180E', U'\uFEFF', U'\u3001'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(Utf8, ControlCharactersAreC0DelAndC1) {
  using namespace std::string_view_literals;
  for (std::string_view text : {"a\nb"sv, "\0"sv, "tab\t"sv, "\x1F"sv, "del\x7F"sv, "c1 \xC2\x80"sv, "c1 \xC2\x9F"sv}) {
    EXPECT_TRUE(has_control_character(text)) << debug_quoted(text);
  }
  // NBSP (C2 A0), "å", an emoji and a lone C2 at the end are no control characters.
  for (std::string_view text : {""sv, "https://exempel.se/möte?a=1"sv, "\xC2\xA0"sv, "\xF0\x9F\x8E\xA4"sv, "x\xC2"sv}) {
    EXPECT_FALSE(has_control_character(text)) << debug_quoted(text);
  }
}

}  // namespace
}  // namespace vokt
