/*
 * Counts query words in a text by one of two ways, chosen once in the constructor. Words are first
 * reduced to distinct ones with a weight and a first position, so repeats cost no extra searching.
 * Few words are searched for one at a time; many are put into hash tables, one per word length,
 * and a window of that length is rolled over the text. Both ways yield the same totals, and
 * matching changes no member.
 */
#include "mcp/query_matcher.h"

#include <string.h>

#include <cstring>
#include <map>
#include <unordered_map>

namespace vokt::mcp {
namespace {

constexpr std::uint64_t kBase = 0x100000001B3ULL;

// Resumes after each match, not one byte on: "aa" in "aaa" is found at 0, the search goes on at 2,
// and the count is 1. An empty word would be found forever at the same place, hence the rule that
// no word is empty.
std::uint64_t count_occurrences(std::string_view haystack, std::string_view word) {
  std::uint64_t count = 0;
  const char* const end = haystack.data() + haystack.size();
  for (const char* at = haystack.data();;) {
    const void* found = ::memmem(at, static_cast<std::size_t>(end - at), word.data(), word.size());
    if (found == nullptr) return count;
    ++count;
    at = static_cast<const char*>(found) + word.size();
  }
}

// A polynomial in kBase, modulo 2^64 by unsigned wrap-around: "ab" gives 97 * kBase + 98. Bytes
// are taken as unsigned, as in match_hashed; otherwise non-ASCII words would not match.
std::uint64_t hash_of(std::string_view text) {
  std::uint64_t h = 0;
  for (const char c : text) h = h * kBase + static_cast<unsigned char>(c);
  return h;
}

// The shift binds tighter than the "&", so the mask is applied last. It must be a power of two
// less one to reach all slots.
std::uint64_t slot_of(std::uint64_t hash, std::uint64_t mask) {
  return (hash ^ (hash >> 31)) * 0x9E3779B97F4A7C15ULL >> 7 & mask;
}

}  // namespace

QueryMatcher::QueryMatcher(std::vector<std::string> words) : words_(std::move(words)) {
  // The keys are views into words_, which must not change while this map is in use.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(words_.size());
  distinct_.reserve(words_.size());
  weight_.reserve(words_.size());
  first_position_.reserve(words_.size());
  for (std::size_t i = 0; i < words_.size(); ++i) {
    // For a word seen before, emplace adds nothing and gives its existing index. The words a, b, a
    // give distinct a, b, weights 2, 1 and first positions 0, 1.
    const auto [it, added] = index.emplace(words_[i], distinct_.size());
    if (added) {
      distinct_.push_back(words_[i]);
      weight_.push_back(0);
      first_position_.push_back(i);
    }
    ++weight_[it->second];
  }
  // Leaving groups_ empty is what selects direct counting later.
  if (distinct_.size() <= kDirectWords) return;
  // An ordered map, so that the groups come out shortest first; match_hashed stops at the first
  // length that exceeds the text.
  std::map<std::size_t, std::vector<std::uint32_t>> by_length;
  hash_.reserve(distinct_.size());
  for (std::size_t w = 0; w < distinct_.size(); ++w) {
    hash_.push_back(hash_of(distinct_[w]));
    by_length[distinct_[w].size()].push_back(static_cast<std::uint32_t>(w));
  }
  for (const auto& [length, members] : by_length) {
    LengthGroup group;
    group.length = length;
    for (std::size_t i = 1; i < length; ++i) group.top_power *= kBase;
    // At least twice as many slots as words, so probing always meets an empty slot and ends. Nine
    // words need 18, so 16 is doubled to 32.
    std::size_t capacity = 16;
    while (capacity < members.size() * 2) capacity *= 2;
    group.slots.assign(capacity, 0);
    group.mask = capacity - 1;
    for (const std::uint32_t w : members) {
      std::uint64_t slot = slot_of(hash_[w], group.mask);
      while (group.slots[slot] != 0) slot = (slot + 1) & group.mask;
      group.slots[slot] = w + 1;
    }
    groups_.push_back(std::move(group));
  }
}

WordMatches QueryMatcher::match(std::string_view text) const {
  return groups_.empty() ? match_directly(text) : match_hashed(text);
}

WordMatches QueryMatcher::match_directly(std::string_view text) const {
  // Large enough because direct matching is used only with at most kDirectWords distinct words.
  std::uint64_t counts[kDirectWords] = {};
  count_into(text, counts);
  return summarize(counts);
}

void QueryMatcher::count_into(std::string_view text, std::uint64_t* counts) const {
  // One vectorised substring search per word beats hashing while the words are few.
  for (std::size_t w = 0; w < distinct_.size(); ++w) counts[w] += count_occurrences(text, distinct_[w]);
}

WordMatches QueryMatcher::summarize(const std::uint64_t* counts) const {
  WordMatches matches;
  for (std::size_t w = 0; w < distinct_.size(); ++w) {
    if (counts[w] == 0) continue;
    // Weights bring repeats back in: a word with weight 2 found 3 times adds 2 matched words and 6
    // occurrences.
    matches.matched_words += weight_[w];
    matches.occurrences += weight_[w] * counts[w];
    if (!matches.first_word || first_position_[w] < *matches.first_word) matches.first_word = first_position_[w];
  }
  return matches;
}

WordMatches QueryMatcher::match_hashed(std::string_view text) const {
  struct Found {
    std::uint64_t count = 0;
    std::size_t next_start = 0;  // a match counts only from here on (no overlap)
  };
  std::unordered_map<std::uint32_t, Found> found;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (const LengthGroup& group : groups_) {
    const std::size_t length = group.length;
    if (length > text.size()) break;  // the groups come shortest first
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < length; ++i) h = h * kBase + bytes[i];
    for (std::size_t start = 0;; ++start) {
      for (std::uint64_t slot = slot_of(h, group.mask); group.slots[slot] != 0; slot = (slot + 1) & group.mask) {
        const std::uint32_t w = group.slots[slot] - 1;
        // Equal hashes do not prove equal words, so the bytes decide. The hash is compared first
        // to spare most byte comparisons.
        if (hash_[w] != h || std::memcmp(distinct_[w].data(), bytes + start, length) != 0) continue;
        Found& f = found[w];
        // With "aba" in "ababa", the match at 0 sets next_start to 3, so the one at 2 is passed
        // over and the count is 1.
        if (start >= f.next_start) {
          ++f.count;
          f.next_start = start + length;
        }
        // The words are distinct, so no other word of this length can match here.
        break;
      }
      if (start + length >= text.size()) break;
      // Drops the first byte's term, shifts the rest and adds the next byte: from "ab" to "bc", 97
      // * kBase + 98 loses 97 * kBase, then becomes 98 * kBase + 99. The check above keeps the
      // read inside the text.
      h = (h - bytes[start] * group.top_power) * kBase + bytes[start + length];
    }
  }
  WordMatches matches;
  for (const auto& [w, f] : found) {
    matches.matched_words += weight_[w];
    matches.occurrences += weight_[w] * f.count;
    // The map has no fixed order, so the smallest position must be sought over all found words.
    if (!matches.first_word || first_position_[w] < *matches.first_word) matches.first_word = first_position_[w];
  }
  return matches;
}

}  // namespace vokt::mcp
