#include "mcp/store.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "mcp/args.h"
#include "mcp/text.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

struct SearchHit {
  std::uint64_t matched_words = 0;
  std::uint64_t occurrences = 0;
  json result;
};

std::uint64_t count_occurrences(std::string_view haystack, std::string_view word) {
  std::uint64_t count = 0;
  for (std::size_t pos = haystack.find(word); pos != std::string_view::npos;
       pos = haystack.find(word, pos + word.size())) {
    ++count;
  }
  return count;
}

}  // namespace

std::vector<std::string> query_words(std::string_view lowered_query) {
  std::vector<std::string> words;
  for (const auto word : split_whitespace(lowered_query)) {
    if (char_count(word) >= 2) words.emplace_back(word);
  }
  return words;
}

std::string search_text(const std::vector<Turn>& turns, const std::optional<Protocol>& minutes) {
  std::string text;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (i > 0) text += ' ';
    text += turns[i].text;
  }
  if (minutes) {
    text += ' ';
    text += minutes->summary;
    for (const auto& d : minutes->decisions) (text += ' ') += d;
    for (const auto& a : minutes->action_items) (text += ' ') += a;
  }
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

// One meeting's searchable text, read on the connection's thread and matched on any thread.
struct MeetingText {
  std::size_t index = 0;
  const MeetingRow* row = nullptr;
  std::string text;
};

std::optional<SearchHit> match_meeting(const MeetingText& meeting, const std::vector<std::string>& words) {
  const std::string lowered = to_lower(meeting.text);
  SearchHit hit;
  const std::string* snippet_word = nullptr;
  for (const auto& word : words) {
    const std::uint64_t count = count_occurrences(lowered, word);
    if (count == 0) continue;
    ++hit.matched_words;
    hit.occurrences += count;
    if (snippet_word == nullptr) snippet_word = &word;
  }
  if (hit.matched_words == 0) return std::nullopt;
  const MeetingRow& row = *meeting.row;
  hit.result = {{"date", row.created_at},
                {"id", row.id},
                {"matches", hit.occurrences},
                {"snippet", search_snippet(meeting.text, lowered, *snippet_word)},
                {"title", meeting_title(row.filename, row.created_at)},
                {"url", meeting_url(row.id)}};
  return hit;
}

// Lower-casing and matching run beside the database reads: the connection stays on the calling
// thread, a few helpers match the texts it hands over. The outcome is the same as one pass.
class MatchPipeline {
 public:
  MatchPipeline(const std::vector<std::string>& words, std::size_t meetings, unsigned helpers)
      : words_(words), hits_(meetings) {
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
  }
  MatchPipeline(const MatchPipeline&) = delete;
  MatchPipeline& operator=(const MatchPipeline&) = delete;
  ~MatchPipeline() { stop(); }

  void push(MeetingText meeting) {
    if (threads_.empty()) {
      hits_[meeting.index] = match_meeting(meeting, words_);
      return;
    }
    std::unique_lock lock(mutex_);
    space_.wait(lock, [this] { return queue_.size() < kQueueLimit; });
    queue_.push_back(std::move(meeting));
    ready_.notify_one();
  }

  // Waits for the helpers; the hits in meeting order.
  std::vector<std::optional<SearchHit>>& finish() {
    stop();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return hits_;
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
    for (;;) {
      MeetingText meeting;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        meeting = std::move(queue_.front());
        queue_.pop_front();
      }
      space_.notify_one();
      try {
        hits_[meeting.index] = match_meeting(meeting, words_);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
    }
  }

  const std::vector<std::string>& words_;
  std::vector<std::optional<SearchHit>> hits_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<MeetingText> queue_;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

unsigned helper_count(std::size_t meetings) {
  if (meetings < 32) return 0;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(3u, cores - 1);
}

}  // namespace

StoreResult search_meetings(const std::filesystem::path& db_path, const json& args) {
  const std::string query = read_query(args);
  if (query_words(query).empty()) {
    return StoreResult::failure("Ange minst ett sökord med två eller fler bokstäver.");
  }
  const std::vector<std::string> words = query_words(to_lower(query));
  const auto limit = read_limit(args, 10, 25);
  try {
    const MeetingDb db = open_meeting_db(db_path);
    const std::vector<MeetingRow> rows = load_meeting_rows(db);
    std::vector<SearchHit> hits;
    {
      MatchPipeline pipeline(words, rows.size(), helper_count(rows.size()));
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const MeetingRow& row = rows[i];
        const Transcript transcript = load_turns(db, row);
        pipeline.push(
            {i, &row, search_text(transcript.turns, parse_protocol(row.analysis_json, row.ai_template_used))});
      }
      for (auto& hit : pipeline.finish()) {
        if (hit) hits.push_back(std::move(*hit));
      }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
      if (a.matched_words != b.matched_words) return a.matched_words > b.matched_words;
      return a.occurrences > b.occurrences;
    });
    json results = json::array();
    for (std::size_t i = 0; i < hits.size() && i < limit; ++i) results.push_back(std::move(hits[i].result));
    return StoreResult::success({{"query", query}, {"results", std::move(results)}});
  } catch (const StoreFailure& failure) {
    return StoreResult::failure(store_error_text(failure.error));
  }
}

}  // namespace vokt::mcp
