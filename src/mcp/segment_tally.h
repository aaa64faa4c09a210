#pragma once
// Counts a few query words in the local segment texts of many meetings by one pass over the
// segments table, in row-id ranges side by side, without ordering, joining or copying the texts.
// The counts equal those over a meeting's joined text: the texts are joined by a space, no word
// holds white space, and lower-casing does not look past white space (final sigma included).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mcp/query_matcher.h"
#include "mcp/store.h"

namespace vokt::mcp {

struct SegmentTally {
  bool wanted = false;      // set by the caller: the meeting's local segments make its text
  bool wants_kept = false;  // set by the caller: whether `kept` is needed
  bool kept = false;        // a row whose speaker is not "MOLN" has a text that is not blank
  bool unreadable = false;  // a row of the meeting has a column of the wrong storage class
  std::array<std::uint64_t, QueryMatcher::kDirectWords> counts{};
};

// Adds the counts of one text as the meeting text holds it: invalid UTF-8 repaired, trimmed,
// lower-cased. False when the trimmed text is empty. The buffers are reused between calls.
bool count_text(std::string_view text, const QueryMatcher& matcher, std::uint64_t* counts, std::string& repaired,
                std::string& lowered);

// Tallies the rows of the wanted meetings; `meeting_index` maps a recording id to its place in
// `tallies`. Only for a matcher that counts directly. False when the table could not be read
// (the caller then reads meeting by meeting, which reports the fault as it always has).
bool tally_segments(const MeetingDb& db, const std::filesystem::path& db_path,
                    const std::unordered_map<std::int64_t, std::size_t>& meeting_index, const QueryMatcher& matcher,
                    unsigned helpers, std::vector<SegmentTally>& tallies);

}  // namespace vokt::mcp
