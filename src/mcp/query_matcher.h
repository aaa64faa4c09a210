#pragma once
// Counts a query's words in meeting texts. Each word's occurrences are counted without overlap,
// left to right (the word "aa" occurs twice in "aaaa"), and a word that occurs twice in the query
// counts twice. Many distinct words are looked up by a rolling hash, one pass over a text per
// distinct word length, so the cost of a text does not grow with the number of words.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokt::mcp {

struct WordMatches {
  std::uint64_t matched_words = 0;        // query words found at least once
  std::uint64_t occurrences = 0;          // matches of all query words
  std::optional<std::size_t> first_word;  // the first query word, in query order, that was found
};

class QueryMatcher {
 public:
  // `words`: the query words in query order, none empty.
  explicit QueryMatcher(std::vector<std::string> words);

  // Safe to call from several threads at once.
  WordMatches match(std::string_view text) const;

  // Up to this many distinct words, each is counted on its own (and count_into may be used).
  static constexpr std::size_t kDirectWords = 8;
  bool counts_directly() const { return groups_.empty(); }
  std::size_t distinct_count() const { return distinct_.size(); }
  const std::vector<std::string>& distinct_words() const { return distinct_; }
  // Adds each distinct word's occurrences in `text` to counts[w] (distinct_count() entries).
  // Only when counts_directly().
  void count_into(std::string_view text, std::uint64_t* counts) const;
  // The matches of a text from its summed counts, for a text made of pieces that no word can
  // span (pieces joined by white space, which no word holds).
  WordMatches summarize(const std::uint64_t* counts) const;

  const std::vector<std::string>& words() const { return words_; }

 private:
  // The distinct words of one length, in an open-addressing table of their hashes.
  struct LengthGroup {
    std::size_t length = 0;
    std::uint64_t top_power = 1;       // the hash base to the power length - 1
    std::vector<std::uint32_t> slots;  // distinct word index + 1; 0: empty
    std::uint64_t mask = 0;
  };

  WordMatches match_directly(std::string_view text) const;
  WordMatches match_hashed(std::string_view text) const;

  std::vector<std::string> words_;
  std::vector<std::string> distinct_;        // each word once
  std::vector<std::uint64_t> weight_;        // how often each distinct word occurs in the query
  std::vector<std::size_t> first_position_;  // its first position in the query
  std::vector<std::uint64_t> hash_;          // its hash
  std::vector<LengthGroup> groups_;          // empty when the words are few
};

}  // namespace vokt::mcp
