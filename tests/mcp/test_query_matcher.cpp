// The query matcher against the plain definition: per word, non-overlapping matches left to right.

#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "mcp/query_matcher.h"

namespace vokt::mcp {
namespace {

std::uint64_t plain_count(std::string_view text, std::string_view word) {
  std::uint64_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

WordMatches plain_matches(std::string_view text, const std::vector<std::string>& words) {
  WordMatches m;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint64_t c = plain_count(text, words[i]);
    if (c == 0) continue;
    ++m.matched_words;
    m.occurrences += c;
    if (!m.first_word) m.first_word = i;
  }
  return m;
}

TEST(QueryMatcher, AgreesWithThePlainDefinition) {
  // A two-letter alphabet makes words overlap, nest and end inside each other.
  std::mt19937 rng(7);
  auto random_text = [&](std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += "ab\xc3\xa5"[rng() % 3];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> words;
    const std::size_t count = 1 + rng() % (round % 2 ? 6 : 40);  // both the direct and the automaton way
    for (std::size_t i = 0; i < count; ++i) words.push_back(random_text(2 + rng() % 5));
    if (round % 3 == 0) words.push_back(words.front());  // a word twice in the query
    const QueryMatcher matcher(words);
    for (int t = 0; t < 5; ++t) {
      const std::string text = random_text(rng() % 200);
      const WordMatches got = matcher.match(text);
      const WordMatches want = plain_matches(text, words);
      ASSERT_EQ(got.matched_words, want.matched_words) << text;
      ASSERT_EQ(got.occurrences, want.occurrences) << text;
      ASSERT_EQ(got.first_word, want.first_word) << text;
    }
  }
  const QueryMatcher aa({"aa", "aaa", "ab", "ba", "bab", "abab", "b", "aab", "x9", "aaaa"});
  EXPECT_EQ(aa.match("aaaa").occurrences, 2u + 1u + 1u);  // aa twice, aaa once, aaaa once
}

}  // namespace
}  // namespace vokt::mcp
