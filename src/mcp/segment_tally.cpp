#include "mcp/segment_tally.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "lib/core/thread_name.h"
#include "mcp/text.h"

namespace vokt::mcp {
namespace {

struct IdRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// The row ids of the table split into `parts` ranges of about equal width; none when it is empty.
std::optional<std::vector<IdRange>> id_ranges(const MeetingDb& db, unsigned parts) {
  Result<db::Statement> span = db.connection().prepare(
      // Two subqueries: each is one step to an end of the table, where MIN and MAX side by side would
      // read every row.
      "SELECT (SELECT MIN(id) FROM segments), (SELECT MAX(id) FROM segments)");
  if (!span.ok()) return std::nullopt;
  db::Statement& s = span.value();
  const Result<bool> row = s.step();
  if (!row.ok()) return std::nullopt;
  std::vector<IdRange> ranges;
  if (!row.value() || s.column_type(0) != SQLITE_INTEGER || s.column_type(1) != SQLITE_INTEGER) return ranges;
  const std::int64_t first = s.column_i64(0).value();
  const std::int64_t last = s.column_i64(1).value();
  // Offsets from the first id in unsigned arithmetic: the width between any two signed 64-bit
  // ids fits, and adding an offset to the first id wraps back exactly.
  const std::uint64_t width = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
  auto id_at = [&](std::uint64_t offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + offset);
  };
  std::uint64_t begin = 0;
  for (unsigned k = 1; k < parts; ++k) {
    const std::uint64_t next = (width / parts) * k + (width % parts) * k / parts;
    if (next == begin) continue;
    ranges.push_back({id_at(begin), id_at(next - 1)});
    begin = next;
  }
  ranges.push_back({id_at(begin), last});
  return ranges;
}

// How one query word is counted in a stored text. A word of ASCII bytes that no other character
// lower-cases to is counted on the text with only its ASCII capitals folded, which spares the
// full lower-casing; any other word needs the lower-cased text, but only where the folded text
// holds the word's longest run of such bytes (when it has one).
struct WordPlan {
  bool on_folded = false;
  std::string anchor;
};

WordPlan plan_word(const std::string& word) {
  WordPlan plan;
  plan.on_folded = std::all_of(word.begin(), word.end(), ascii_from_ascii_only);
  for (std::size_t pos = 0; pos < word.size();) {
    std::size_t end = pos;
    while (end < word.size() && ascii_from_ascii_only(word[end])) ++end;
    if (end - pos > plan.anchor.size()) plan.anchor = word.substr(pos, end - pos);
    pos = end + 1;
  }
  return plan;
}

// Non-overlapping occurrences, left to right. Segment texts are short: a search without set-up
// (the first byte, then the rest) beats memmem here.
std::uint64_t occurrences(std::string_view text, std::string_view word) {
  std::uint64_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

// Tallies the rows of one id range. SQLite hands each row to a function of this statement, so the
// rows never travel back through the statement one by one.
class RangeScanner {
 public:
  RangeScanner(const std::unordered_map<std::int64_t, std::size_t>& meeting_index, const QueryMatcher& matcher,
               const std::vector<WordPlan>& plans, std::vector<SegmentTally>& tallies)
      : meeting_index_(meeting_index), matcher_(matcher), plans_(plans), tallies_(tallies) {}

  bool scan(const MeetingDb& db, IdRange range) {
    sqlite3* handle = db.connection().handle();
    if (sqlite3_create_function_v2(handle, kFunction, 4, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, &RangeScanner::call,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
    const bool scanned = run(db, range);
    // The function points at this scanner: it leaves the connection with it (its statement is gone).
    sqlite3_create_function_v2(handle, kFunction, 4, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
    return scanned && !failed_;
  }

 private:
  static constexpr const char* kFunction = "vokt_search_tally";

  static bool run(const MeetingDb& db, IdRange range) {
    Result<db::Statement> prepared = db.connection().prepare(
        "SELECT COUNT(*) FROM segments WHERE id BETWEEN ?1 AND ?2 AND vokt_search_tally(recording_id, speaker, "
        "start_time, text)");
    if (!prepared.ok()) return false;
    db::Statement& s = prepared.value();
    if (!s.bind(1, range.first).ok() || !s.bind(2, range.last).ok()) return false;
    return s.step().ok();
  }

  static void call(sqlite3_context* context, int, sqlite3_value** values) {
    auto* self = static_cast<RangeScanner*>(sqlite3_user_data(context));
    try {
      self->add_row(values);
    } catch (...) {
      self->failed_ = true;
    }
    sqlite3_result_int(context, 0);
  }

  static std::string_view text_of(sqlite3_value* value) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    return data == nullptr ? std::string_view() : std::string_view(data, static_cast<std::size_t>(size));
  }

  void add_row(sqlite3_value** values) {
    // A recording id of another storage class never equals a meeting's id.
    if (sqlite3_value_type(values[0]) != SQLITE_INTEGER) return;
    SegmentTally* tally = tally_of(sqlite3_value_int64(values[0]));
    if (tally == nullptr || !tally->wanted || tally->unreadable) return;
    const int start_type = sqlite3_value_type(values[2]);
    if (sqlite3_value_type(values[1]) != SQLITE_TEXT || (start_type != SQLITE_INTEGER && start_type != SQLITE_FLOAT) ||
        sqlite3_value_type(values[3]) != SQLITE_TEXT) {
      tally->unreadable = true;
      return;
    }
    if (text_of(values[1]) == "MOLN") return;
    const std::string_view text = text_of(values[3]);
    if (tally->wants_kept && !tally->kept) tally->kept = !trim(repaired(text)).empty();
    add_counts(text, *tally);
  }

  void add_counts(std::string_view raw, SegmentTally& tally) {
    const std::string_view folded = fold_ascii(raw, folded_);
    std::string_view lowered;
    bool lowered_ready = false;
    const auto& words = matcher_.distinct_words();
    for (std::size_t w = 0; w < words.size(); ++w) {
      const WordPlan& plan = plans_[w];
      if (plan.on_folded) {
        tally.counts[w] += occurrences(folded, words[w]);
        continue;
      }
      if (!plan.anchor.empty() && folded.find(plan.anchor) == std::string_view::npos) continue;
      if (!lowered_ready) {
        lowered = to_lower(trim(repaired(raw)), lowered_);
        lowered_ready = true;
      }
      tally.counts[w] += occurrences(lowered, words[w]);
    }
  }

  // The text as the meeting text holds it: invalid UTF-8 replaced.
  std::string_view repaired(std::string_view raw) {
    if (is_valid_utf8(raw)) return raw;
    repaired_ = sanitize_utf8(raw);
    return repaired_;
  }

  // A meeting's rows mostly follow each other, so the last look-up is tried first.
  SegmentTally* tally_of(std::int64_t recording_id) {
    if (!last_ || last_id_ != recording_id) {
      const auto it = meeting_index_.find(recording_id);
      last_ = true;
      last_id_ = recording_id;
      last_tally_ = it == meeting_index_.end() ? nullptr : &tallies_[it->second];
    }
    return last_tally_;
  }

  const std::unordered_map<std::int64_t, std::size_t>& meeting_index_;
  const QueryMatcher& matcher_;
  const std::vector<WordPlan>& plans_;
  std::vector<SegmentTally>& tallies_;
  bool failed_ = false;
  bool last_ = false;
  std::int64_t last_id_ = 0;
  SegmentTally* last_tally_ = nullptr;
  std::string repaired_;
  std::string folded_;
  std::string lowered_;
};

void merge_into(std::vector<SegmentTally>& total, const std::vector<SegmentTally>& part) {
  for (std::size_t i = 0; i < total.size(); ++i) {
    total[i].kept = total[i].kept || part[i].kept;
    total[i].unreadable = total[i].unreadable || part[i].unreadable;
    for (std::size_t w = 0; w < total[i].counts.size(); ++w) total[i].counts[w] += part[i].counts[w];
  }
}

}  // namespace

bool count_text(std::string_view text, const QueryMatcher& matcher, std::uint64_t* counts, std::string& repaired,
                std::string& lowered) {
  if (!is_valid_utf8(text)) {
    repaired = sanitize_utf8(text);
    text = repaired;
  }
  const std::string_view kept = trim(text);
  if (kept.empty()) return false;
  matcher.count_into(to_lower(kept, lowered), counts);
  return true;
}

bool tally_segments(const MeetingDb& db, const std::filesystem::path& db_path,
                    const std::unordered_map<std::int64_t, std::size_t>& meeting_index, const QueryMatcher& matcher,
                    unsigned helpers, std::vector<SegmentTally>& tallies) {
  const auto ranges = id_ranges(db, std::max(1u, helpers));
  if (!ranges) return false;
  std::vector<WordPlan> plans;
  for (const auto& word : matcher.distinct_words()) plans.push_back(plan_word(word));
  if (helpers == 0 || ranges->size() <= 1) {
    RangeScanner scanner(meeting_index, matcher, plans, tallies);
    for (const IdRange& range : *ranges) {
      if (!scanner.scan(db, range)) return false;
    }
    return true;
  }
  // Each helper tallies its range on a connection of its own into a copy, summed afterwards.
  std::vector<std::vector<SegmentTally>> parts(ranges->size(), tallies);
  std::vector<char> done(ranges->size(), 0);
  {
    std::vector<std::jthread> threads;
    threads.reserve(ranges->size());
    for (std::size_t k = 0; k < ranges->size(); ++k) {
      threads.emplace_back([&, k] {
        name_this_thread("vokt-mcp-search");
        try {
          const MeetingDb own = open_meeting_db(db_path);
          RangeScanner scanner(meeting_index, matcher, plans, parts[k]);
          done[k] = scanner.scan(own, (*ranges)[k]) ? 1 : 0;
        } catch (...) {
          done[k] = 0;
        }
      });
    }
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (!done[k]) return false;
    merge_into(tallies, parts[k]);
  }
  return true;
}

}  // namespace vokt::mcp
