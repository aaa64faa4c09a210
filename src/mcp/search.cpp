#include "mcp/store.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "mcp/args.h"
#include "mcp/query_matcher.h"
#include "mcp/segment_tally.h"
#include "mcp/text.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

struct SearchHit {
  std::uint64_t matched_words = 0;
  std::uint64_t occurrences = 0;
  json result;  // null while only the counts are known
};

}  // namespace

std::vector<std::string> query_words(std::string_view lowered_query) {
  const std::vector<std::string_view> pieces = split_whitespace(lowered_query);
  std::vector<std::string> words;
  words.reserve(pieces.size());
  for (const auto word : pieces) {
    if (char_count(word) >= 2) words.emplace_back(word);
  }
  return words;
}

void append_minutes_text(std::string& text, const std::optional<Protocol>& minutes) {
  if (!minutes) return;
  text += ' ';
  text += minutes->summary;
  for (const auto& d : minutes->decisions) (text += ' ') += d;
  for (const auto& a : minutes->action_items) (text += ' ') += a;
}

std::string search_text(const std::vector<Turn>& turns, const std::optional<Protocol>& minutes) {
  std::string text;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (i > 0) text += ' ';
    text += turns[i].text;
  }
  append_minutes_text(text, minutes);
  return text;
}

std::string search_snippet(std::string_view text, std::string_view lowered, std::string_view word) {
  const std::size_t n = char_count(text);
  const std::size_t m = char_count(lowered);
  std::size_t start = 0;
  std::size_t end = std::min<std::size_t>(220, n);
  if (n == m) {
    const std::size_t byte = lowered.find(word);
    const std::size_t p = byte == std::string_view::npos ? 0 : char_count(lowered.substr(0, byte));
    start = p >= 73 ? p - 73 : 0;
    end = std::min(start + 220, n);
  }
  const std::size_t from = char_to_byte(text, start);
  const std::size_t to = char_to_byte(text, end);
  std::string piece;
  if (start > 0) piece += kEllipsis;
  piece += text.substr(from, to - from);
  if (end < n) piece += kEllipsis;
  std::string snippet;
  for (const auto part : split_whitespace(piece)) {
    if (!snippet.empty()) snippet += ' ';
    snippet += part;
  }
  return snippet;
}

namespace {

// The turns' part of the searchable text is every kept stored text, trimmed, joined with one
// space: joining a speaker's turns and joining the turns both use one space, and the labels are
// not part of the text. So the search needs neither the speaker names nor the turn records.
void append_kept_text(std::string& out, std::string_view speaker, std::string_view text) {
  if (speaker == "MOLN") return;
  const std::string_view kept = trim(text);
  if (kept.empty()) return;
  if (!out.empty()) out += ' ';
  out += kept;
}

// The cloud segments' text; false when they give no turn, so the local segments come next.
bool cloud_text(const std::string& cloud_segments, std::string& out) {
  const auto doc = read_stored_json(cloud_segments);
  if (doc.is_discarded() || !doc.is_array()) return false;
  for (const auto& turn : raw_turns_from_cloud_segments(doc)) append_kept_text(out, turn.speaker, turn.text);
  return !out.empty();
}

void local_text(const SegmentTexts& segments, std::string& out) {
  out.reserve(segments.bytes.size() + segments.spans.size());
  // The texts lie back to back in `bytes`: when the whole is valid and no text begins inside a
  // character (so none ends inside one either), every text is valid, checked in one pass.
  const std::string_view bytes = segments.bytes;
  const bool all_valid =
      is_valid_utf8(bytes) && std::none_of(segments.spans.begin(), segments.spans.end(),
                                           [&](const auto& span) { return splits_char(bytes, span.first); });
  std::string repaired;
  for (const auto& [offset, length] : segments.spans) {
    std::string_view text(segments.bytes.data() + offset, length);
    if (!all_valid && !is_valid_utf8(text)) {
      repaired = sanitize_utf8(text);
      text = repaired;
    }
    append_kept_text(out, {}, text);
  }
}

// One meeting's work: its cloud segments are tried first when it has any; else (or when they
// give no turn) its local segments, which come with it or are read by the helper that takes it.
struct MeetingWork {
  std::size_t index = 0;
  const MeetingRow* row = nullptr;
  bool cloud = false;
  SegmentTexts local;
  bool read_local = false;
};

struct MeetingOutcome {
  enum class Kind { NoHit, Hit, NeedsLocal };
  Kind kind = Kind::NoHit;
  SearchHit hit;
};

MeetingOutcome match_meeting(const MeetingWork& work, const QueryMatcher& matcher) {
  const MeetingRow& row = *work.row;
  std::string text;
  if (work.cloud) {
    if (!cloud_text(*row.cloud_segments, text)) return {MeetingOutcome::Kind::NeedsLocal, {}};
  } else {
    local_text(work.local, text);
    if (text.empty() && row.cloud_transcript) text = trim(*row.cloud_transcript);
  }
  append_minutes_text(text, parse_protocol(row.analysis_json, row.ai_template_used));

  const std::string lowered = to_lower(text);
  MeetingOutcome outcome;
  SearchHit& hit = outcome.hit;
  const WordMatches matches = matcher.match(lowered);
  hit.matched_words = matches.matched_words;
  hit.occurrences = matches.occurrences;
  if (hit.matched_words == 0) return outcome;
  outcome.kind = MeetingOutcome::Kind::Hit;
  hit.result = {{"date", row.created_at},
                {"id", row.id},
                {"matches", hit.occurrences},
                {"snippet", search_snippet(text, lowered, matcher.words()[*matches.first_word])},
                {"title", meeting_title(row.filename, row.created_at)},
                {"url", meeting_url(row.id)}};
  return outcome;
}

// A few helpers read, build, lower-case and match meetings side by side, each reading the
// segments of the meetings it takes through a read-only connection of its own (without helpers
// the calling thread does it all on `db`). The outcome is the same as one pass in order: when
// reads fail, the failure of the first meeting in order ends the call.
class MatchPipeline {
 public:
  MatchPipeline(const QueryMatcher& matcher, std::vector<MeetingOutcome>& outcomes, unsigned helpers,
                const MeetingDb& db, const std::filesystem::path& db_path)
      : matcher_(matcher), outcomes_(outcomes), db_(db), db_path_(db_path) {
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
  }
  MatchPipeline(const MatchPipeline&) = delete;
  MatchPipeline& operator=(const MatchPipeline&) = delete;
  ~MatchPipeline() { stop(); }

  void push(MeetingWork meeting) {
    if (threads_.empty()) {
      if (meeting.read_local) meeting.local = read_segment_texts(db_, meeting.row->id);
      outcomes_[meeting.index] = match_meeting(meeting, matcher_);
      return;
    }
    std::unique_lock lock(mutex_);
    space_.wait(lock, [this] { return queue_.size() < kQueueLimit; });
    queue_.push_back(std::move(meeting));
    ready_.notify_one();
  }

  // Waits for the helpers.
  void finish() {
    stop();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  static constexpr std::size_t kQueueLimit = 16;

  void stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  void work() {
    std::optional<MeetingDb> own_db;
    for (;;) {
      MeetingWork meeting;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        meeting = std::move(queue_.front());
        queue_.pop_front();
      }
      space_.notify_one();
      try {
        if (meeting.read_local) {
          if (!own_db) own_db.emplace(open_meeting_db(db_path_));
          meeting.local = read_segment_texts(*own_db, meeting.row->id);
        }
        outcomes_[meeting.index] = match_meeting(meeting, matcher_);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_ || meeting.index < failed_index_) {
          failure_ = std::current_exception();
          failed_index_ = meeting.index;
        }
      }
    }
  }

  const QueryMatcher& matcher_;
  std::vector<MeetingOutcome>& outcomes_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<MeetingWork> queue_;
  const MeetingDb& db_;
  const std::filesystem::path& db_path_;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::size_t failed_index_ = 0;
  std::vector<std::thread> threads_;
};

unsigned helper_count(std::size_t meetings) {
  if (meetings < 32) return 0;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(4u, cores);
}

bool has_cloud_segments(const MeetingRow& row) { return row.cloud_segments && !trim(*row.cloud_segments).empty(); }

// Every meeting read and matched whole, as the definition goes: the way for many query words,
// and the reference that reports a fault of any meeting's rows.
std::vector<MeetingOutcome> read_and_match(const MeetingDb& db, const std::filesystem::path& db_path,
                                           const std::vector<MeetingRow>& rows, const QueryMatcher& matcher) {
  std::vector<MeetingOutcome> outcomes(rows.size());
  {
    MatchPipeline pipeline(matcher, outcomes, helper_count(rows.size()), db, db_path);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const MeetingRow& row = rows[i];
      const bool cloud = has_cloud_segments(row);
      pipeline.push({i, &row, cloud, {}, !cloud});
    }
    pipeline.finish();
  }
  // Meetings whose cloud segments gave no turn: their local segments, in a second round.
  const bool second_round = std::any_of(outcomes.begin(), outcomes.end(), [](const MeetingOutcome& outcome) {
    return outcome.kind == MeetingOutcome::Kind::NeedsLocal;
  });
  if (second_round) {
    MatchPipeline pipeline(matcher, outcomes, helper_count(rows.size()), db, db_path);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (outcomes[i].kind == MeetingOutcome::Kind::NeedsLocal) pipeline.push({i, &rows[i], false, {}, true});
    }
    pipeline.finish();
  }
  return outcomes;
}

// The same outcomes from counts alone for the meetings whose text comes from their local
// segments: those texts are tallied in one pass over the table, and the results of the hits that
// are shown are built afterwards (build_results). Meetings with cloud segments are matched whole.
// Empty when a fault stands in the way; read_and_match then reports it.
std::optional<std::vector<MeetingOutcome>> tally_and_match(const MeetingDb& db, const std::filesystem::path& db_path,
                                                           const std::vector<MeetingRow>& rows,
                                                           const QueryMatcher& matcher) {
  std::vector<MeetingOutcome> outcomes(rows.size());
  {
    MatchPipeline pipeline(matcher, outcomes, helper_count(rows.size()), db, db_path);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (has_cloud_segments(rows[i])) pipeline.push({i, &rows[i], true, {}, false});
    }
    pipeline.finish();
  }
  std::vector<SegmentTally> tallies(rows.size());
  std::unordered_map<std::int64_t, std::size_t> meeting_index;
  meeting_index.reserve(rows.size());
  bool any_wanted = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    tallies[i].wanted = !has_cloud_segments(rows[i]) || outcomes[i].kind == MeetingOutcome::Kind::NeedsLocal;
    tallies[i].wants_kept = rows[i].cloud_transcript.has_value();
    any_wanted = any_wanted || tallies[i].wanted;
    meeting_index.emplace(rows[i].id, i);
  }
  if (!any_wanted) return outcomes;
  if (!tally_segments(db, db_path, meeting_index, matcher, helper_count(rows.size()), tallies)) return std::nullopt;
  std::string repaired;
  std::string lowered;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SegmentTally& tally = tallies[i];
    if (!tally.wanted) continue;
    if (tally.unreadable) return std::nullopt;
    const MeetingRow& row = rows[i];
    if (!tally.kept && row.cloud_transcript) {
      count_text(*row.cloud_transcript, matcher, tally.counts.data(), repaired, lowered);
    }
    std::string minutes;
    append_minutes_text(minutes, parse_protocol(row.analysis_json, row.ai_template_used));
    count_text(minutes, matcher, tally.counts.data(), repaired, lowered);
    const WordMatches matches = matcher.summarize(tally.counts.data());
    outcomes[i] = {};
    if (matches.matched_words == 0) continue;
    outcomes[i].kind = MeetingOutcome::Kind::Hit;
    outcomes[i].hit.matched_words = matches.matched_words;
    outcomes[i].hit.occurrences = matches.occurrences;
  }
  return outcomes;
}

// The result objects of the first `limit` hits in rank order. The hits known by their counts
// alone are read and matched whole now, side by side; should the library have changed meanwhile
// so that one no longer matches, the hits after it move up.
json build_results(const MeetingDb& db, const std::filesystem::path& db_path, const std::vector<MeetingRow>& rows,
                   const QueryMatcher& matcher, std::vector<std::pair<std::size_t, SearchHit>>& ranked,
                   std::size_t limit) {
  json results = json::array();
  std::size_t next = 0;
  while (results.size() < limit && next < ranked.size()) {
    const std::size_t end = std::min(ranked.size(), next + (limit - results.size()));
    std::vector<MeetingOutcome> built(rows.size());
    {
      std::size_t unbuilt = 0;
      for (std::size_t k = next; k < end; ++k) unbuilt += ranked[k].second.result.is_null() ? 1 : 0;
      const unsigned cores = std::thread::hardware_concurrency();
      const unsigned helpers = unbuilt < 2 || cores <= 1 ? 0 : std::min({4u, cores, static_cast<unsigned>(unbuilt)});
      MatchPipeline pipeline(matcher, built, helpers, db, db_path);
      for (std::size_t k = next; k < end; ++k) {
        const std::size_t i = ranked[k].first;
        if (ranked[k].second.result.is_null()) pipeline.push({i, &rows[i], false, {}, true});
      }
      pipeline.finish();
    }
    for (; next < end; ++next) {
      auto& [index, hit] = ranked[next];
      if (hit.result.is_null()) {
        if (built[index].kind != MeetingOutcome::Kind::Hit) continue;
        hit.result = std::move(built[index].hit.result);
      }
      results.push_back(std::move(hit.result));
    }
  }
  return results;
}

}  // namespace

StoreResult search_meetings(const std::filesystem::path& db_path, const json& args) {
  const std::string query = read_query(args);
  const auto pieces = split_whitespace(query);
  if (std::none_of(pieces.begin(), pieces.end(), [](std::string_view word) { return char_count(word) >= 2; })) {
    return StoreResult::failure("Ange minst ett sökord med två eller fler bokstäver.");
  }
  const QueryMatcher matcher(query_words(to_lower(query)));
  const auto limit = read_limit(args, 10, 25);
  try {
    const MeetingDb db = open_meeting_db(db_path);
    const std::vector<MeetingRow> rows = load_meeting_rows(db);
    std::optional<std::vector<MeetingOutcome>> outcomes;
    if (matcher.counts_directly()) outcomes = tally_and_match(db, db_path, rows, matcher);
    if (!outcomes) outcomes = read_and_match(db, db_path, rows, matcher);
    std::vector<std::pair<std::size_t, SearchHit>> hits;
    for (std::size_t i = 0; i < outcomes->size(); ++i) {
      if ((*outcomes)[i].kind == MeetingOutcome::Kind::Hit) hits.emplace_back(i, std::move((*outcomes)[i].hit));
    }
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
      if (a.second.matched_words != b.second.matched_words) return a.second.matched_words > b.second.matched_words;
      return a.second.occurrences > b.second.occurrences;
    });
    json results = build_results(db, db_path, rows, matcher, hits, limit);
    return StoreResult::success({{"query", query}, {"results", std::move(results)}});
  } catch (const StoreFailure& failure) {
    return StoreResult::failure(store_error_text(failure.error));
  }
}

}  // namespace vokt::mcp
