#include "mcp/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "database/library_failure.h"
#include "lib/core/json_limits.h"
#include "mcp/text.h"

namespace vokt::mcp {
namespace {

[[noreturn]] void fail_db(std::string message) {
  throw StoreFailure(StoreError{StoreError::Kind::Db, 0, std::move(message)});
}

template <typename T>
T must(Result<T> result) {
  if (!result.ok()) fail_db(result.error());
  return std::move(result).value();
}

// A stored number as SQLite orders it: integers and reals compare by their exact values.
struct StoredNumber {
  bool integer = false;
  std::int64_t i = 0;
  double r = 0;
};

// One statement of the library connection whose faults end the tool call as StoreFailure.
class Statement {
 public:
  Statement(const MeetingDb& db, std::string_view sql) {
    db::Connection& conn = db.connection();
    Result<db::Statement> prepared = conn.prepare(sql);
    // Without the statement text that the library's form adds.
    if (!prepared.ok()) fail_db(db::failure_text(conn.handle()));
    stmt_ = std::move(prepared).value();
  }

  void bind(int index, std::int64_t value) { must(stmt_.bind(index, value)); }

  // True while a row is available.
  bool step() { return must(stmt_.step()); }

  std::int64_t integer(int index) const { return must(stmt_.column_i64(index)); }
  double real(int index) const { return must(stmt_.column_f64(index)); }

  // An INTEGER or REAL value as stored.
  StoredNumber number(int index) const {
    if (stmt_.column_type(index) == SQLITE_INTEGER) return {true, integer(index), 0};
    return {false, 0, real(index)};
  }

  bool is_integer(int index) const { return stmt_.column_type(index) == SQLITE_INTEGER; }

  // An integer column that may also be NULL, which reads as 0.
  std::int64_t integer_or_zero(int index) const { return is_integer(index) ? integer(index) : 0; }

  // The column's bytes as stored, valid until the next step.
  std::string_view raw_text(int index) const { return must(stmt_.column_text_view(index)); }

  std::string text(int index) const { return sanitize_utf8(raw_text(index)); }

  std::optional<std::string> optional_text(int index) const {
    if (stmt_.column_type(index) == SQLITE_NULL) return std::nullopt;
    return text(index);
  }

 private:
  db::Statement stmt_;
};

MeetingRow read_row(const Statement& s) {
  MeetingRow row;
  row.id = s.integer(0);
  row.filename = s.text(1);
  row.created_at = s.text(2);
  row.duration_sec = s.real(3);
  row.analysis_json = s.optional_text(4);
  row.ai_template_used = s.optional_text(5);
  row.cloud_transcript = s.optional_text(6);
  row.cloud_segments = s.optional_text(7);
  row.speaker_map = s.optional_text(8);
  row.processing_state = s.optional_text(9);
  return row;
}

// Parsed RFC 3339 time: seconds since the epoch (fractions dropped).
std::optional<std::int64_t> parse_rfc3339(std::string_view t) {
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > t.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(5, 2, month) || t[7] != '-' ||
      !digits(8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(11, 2, hour) || t[13] != ':' ||
      !digits(14, 2, minute) || t[16] != ':' || !digits(17, 2, second)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == first) return std::nullopt;
  }
  if (pos >= t.size()) return std::nullopt;
  int offset = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    int oh = 0, om = 0;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !digits(pos + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60 * (t[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return std::nullopt;
  const int days_in_month = month_days[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days_in_month || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (second == 60) second = 59;  // a leap second shows as the second before it
  // Days from the civil date (proleptic Gregorian calendar).
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::optional<std::tm> local_time(std::string_view created_at) {
  const auto seconds = parse_rfc3339(created_at);
  if (!seconds) return std::nullopt;
  const auto t = static_cast<std::time_t>(*seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

// The first `n` bytes, or the whole text when shorter or when the cut would split a character.
std::string_view prefix_bytes(std::string_view text, std::size_t n) {
  if (text.size() <= n || splits_char(text, n)) return text;
  return text.substr(0, n);
}

}  // namespace

MeetingDb open_meeting_db(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw StoreFailure(StoreError{StoreError::Kind::NoDatabase, 0, {}});
  }
  return MeetingDb(must(db::Connection::open_read_only(path)));
}

std::string meeting_columns(const MeetingDb& db) {
  Statement probe(db, "SELECT COUNT(*) > 0 FROM pragma_table_info('recordings') WHERE name = 'processing_state'");
  bool has_column = false;
  if (probe.step()) has_column = probe.integer(0) != 0;
  return std::string(
             "id, filename, created_at, duration_sec, analysis_json, ai_template_used, cloud_transcript, "
             "cloud_segments, speaker_map, ") +
         (has_column ? "processing_state" : "NULL");
}

MeetingRow load_meeting_row(const MeetingDb& db, std::int64_t id) {
  Statement s(db, fmt::format("SELECT {} FROM recordings WHERE id = ?1", meeting_columns(db)));
  s.bind(1, id);
  if (!s.step()) throw StoreFailure(StoreError{StoreError::Kind::NotFound, id, {}});
  return read_row(s);
}

std::vector<MeetingRow> load_meeting_rows(const MeetingDb& db) {
  Statement s(db, fmt::format("SELECT {} FROM recordings ORDER BY created_at DESC, id DESC", meeting_columns(db)));
  std::vector<MeetingRow> rows;
  while (s.step()) rows.push_back(read_row(s));
  return retain_settled_meetings(std::move(rows));
}

std::vector<MeetingRow> retain_settled_meetings(std::vector<MeetingRow> rows) {
  std::erase_if(rows, [](const MeetingRow& row) { return row.processing_state == "processing"; });
  return rows;
}

std::string local_date(std::string_view created_at) {
  if (const auto tm = local_time(created_at)) {
    return fmt::format("{:04}-{:02}-{:02}", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
  }
  return std::string(prefix_bytes(created_at, 10));
}

bool in_date_range(std::string_view created_at, const std::optional<std::string>& from,
                   const std::optional<std::string>& to) {
  const std::string date = local_date(created_at);
  if (from && date < *from) return false;
  if (to && date > *to) return false;
  return true;
}

std::string meeting_title(std::string_view filename, std::string_view created_at) {
  static const char* const months[] = {"jan",  "feb", "mars", "apr", "maj", "juni",
                                       "juli", "aug", "sep",  "okt", "nov", "dec"};
  std::string date_part;
  if (const auto tm = local_time(created_at)) {
    date_part = fmt::format("{} {} {}, {:02}:{:02}", tm->tm_mday, months[tm->tm_mon], tm->tm_year + 1900, tm->tm_hour,
                            tm->tm_min);
  } else {
    date_part = std::string(prefix_bytes(created_at, 16));
    for (char& c : date_part) {
      if (c == 'T') c = ' ';
    }
  }
  const auto dot = filename.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? filename : filename.substr(0, dot);
  constexpr std::string_view prefix = "session_";
  bool numbered = stem.size() > prefix.size() && stem.substr(0, prefix.size()) == prefix;
  for (std::size_t i = prefix.size(); numbered && i < stem.size(); ++i) {
    numbered = stem[i] >= '0' && stem[i] <= '9';
  }
  if (!numbered) {
    const std::string_view trimmed = trim(stem);
    if (!trimmed.empty()) return fmt::format("{} ({})", trimmed, date_part);
  }
  return fmt::format("Möte {}", date_part);
}

std::string meeting_url(std::int64_t id) { return fmt::format("vokt://meeting/{}", id); }

std::int64_t round_to_i64(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// ---- Transcript turns and minutes ----

nlohmann::json read_stored_json(std::string_view text) {
  if (json_text_fault(text) != JsonTextFault::None) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

std::string canonical_speaker(const std::string& speaker) {
  if (speaker == "mic" || speaker == "DU") return "DU";
  if (speaker == "sys" || speaker == "MÖTET") return "MÖTET";
  return speaker;
}

SpeakerNames parse_speaker_map(const std::optional<std::string>& speaker_map) {
  SpeakerNames names;
  if (!speaker_map) return names;
  const auto doc = read_stored_json(*speaker_map);
  if (doc.is_discarded()) return names;
  const nlohmann::json* map = &doc;
  if (doc.is_object()) {
    const auto it = doc.find("map");
    if (it != doc.end()) map = &*it;
  }
  if (!map->is_object()) return names;
  for (const auto& [key, value] : map->items()) {
    if (!value.is_string()) continue;
    const std::string_view name = trim(value.get_ref<const std::string&>());
    if (name.empty()) continue;
    names[canonical_speaker(key)] = std::string(name);
  }
  return names;
}

std::vector<RawTurn> raw_turns_from_cloud_segments(const nlohmann::json& array) {
  std::vector<RawTurn> turns;
  if (!array.is_array()) return turns;
  turns.reserve(array.size());
  for (const auto& element : array) {
    RawTurn turn{"MÖTET", 0, {}};
    if (element.is_object()) {
      if (auto it = element.find("speaker"); it != element.end() && it->is_string()) turn.speaker = *it;
      if (auto it = element.find("start_time"); it != element.end() && it->is_number()) {
        turn.start = it->get<double>();
      }
      if (auto it = element.find("text"); it != element.end() && it->is_string()) turn.text = *it;
    }
    turns.push_back(std::move(turn));
  }
  return turns;
}

std::vector<RawTurn> read_segment_rows(const MeetingDb& db, std::int64_t meeting_id) {
  Statement s(db, "SELECT speaker, start_time, text FROM segments WHERE recording_id = ?1 ORDER BY start_time, id");
  s.bind(1, meeting_id);
  std::vector<RawTurn> turns;
  while (s.step()) turns.push_back(RawTurn{s.text(0), s.real(1), s.text(2)});
  return turns;
}

namespace {

// SQLite's comparison of an integer with a real.
int compare_int_real(std::int64_t i, double r) {
  if (r < -9223372036854775808.0) return 1;
  if (r >= 9223372036854775808.0) return -1;
  const auto y = static_cast<std::int64_t>(r);
  if (i != y) return i < y ? -1 : 1;
  const auto s = static_cast<double>(i);
  if (s != r) return s < r ? -1 : 1;
  return 0;
}

int compare_numbers(const StoredNumber& a, const StoredNumber& b) {
  if (a.integer && b.integer) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  if (!a.integer && !b.integer) return a.r < b.r ? -1 : a.r > b.r ? 1 : 0;
  if (a.integer) return compare_int_real(a.i, b.r);
  return -compare_int_real(b.i, a.r);
}

}  // namespace

namespace {

// Collects one meeting's segment texts as they come from storage and puts them in transcript
// order (start_time, then id), which spares SQLite copying every text through a sorter.
class SegmentTextsBuilder {
 public:
  // The same checks, in the same column order, as read_segment_rows: speaker, start, text.
  void add(const Statement& s, int speaker, int start, int text, int id) {
    const std::string_view speaker_text = s.raw_text(speaker);
    const StoredNumber start_time = s.number(start);
    const std::string_view segment_text = s.raw_text(text);
    if (speaker_text == "MOLN") return;
    entries_.push_back({start_time, s.integer(id), texts_.bytes.size(), segment_text.size()});
    texts_.bytes.append(segment_text);
  }

  SegmentTexts finish() {
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      const int order = compare_numbers(a.start, b.start);
      return order != 0 ? order < 0 : a.id < b.id;
    });
    texts_.spans.reserve(entries_.size());
    for (const auto& e : entries_) texts_.spans.emplace_back(e.offset, e.length);
    entries_.clear();
    return std::exchange(texts_, {});
  }

 private:
  struct Entry {
    StoredNumber start;
    std::int64_t id = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::vector<Entry> entries_;
  SegmentTexts texts_;
};

}  // namespace

SegmentTexts read_segment_texts(const MeetingDb& db, std::int64_t meeting_id) {
  // A meeting's rows normally lie together in storage (they are saved at once), and reading the
  // span of row ids between its first and last row costs far less than one index look-up per
  // row. Where other meetings' rows turn out to fill much of that span, the index is used after
  // all, so the work stays in proportion to the meeting's own rows. The whole read is one snapshot.
  // Nothing is written, so ending the transaction by a rollback is the same as a commit.
  const db::Transaction snapshot = must(db::Transaction::begin(db.connection()));
  Statement span(db, "SELECT MIN(id), MAX(id) FROM segments WHERE recording_id = ?1");
  span.bind(1, meeting_id);
  if (!span.step() || !span.is_integer(0)) return {};
  {
    SegmentTextsBuilder builder;
    Statement s(db, "SELECT speaker, start_time, text, id, recording_id = ?1 FROM segments WHERE id BETWEEN ?2 AND ?3");
    s.bind(1, meeting_id);
    s.bind(2, span.integer(0));
    s.bind(3, span.integer(1));
    std::int64_t own = 0;
    std::int64_t foreign = 0;
    bool scattered = false;
    while (s.step()) {
      if (s.integer_or_zero(4) == 0) {
        if (++foreign > 2 * own + 256) {
          scattered = true;
          break;
        }
        continue;
      }
      ++own;
      builder.add(s, 0, 1, 2, 3);
    }
    if (!scattered) return builder.finish();
  }
  Statement s(db, "SELECT speaker, start_time, text, id FROM segments WHERE recording_id = ?1");
  s.bind(1, meeting_id);
  SegmentTextsBuilder builder;
  while (s.step()) builder.add(s, 0, 1, 2, 3);
  return builder.finish();
}

std::vector<Turn> build_turns(const std::vector<RawTurn>& raw, const SpeakerNames& names) {
  std::vector<Turn> turns;
  for (const auto& r : raw) {
    const std::string_view text = trim(r.text);
    if (text.empty() || r.speaker == "MOLN") continue;
    const std::string canonical = canonical_speaker(r.speaker);
    std::string label;
    if (const auto it = names.find(canonical); it != names.end()) {
      label = it->second;
    } else if (canonical == "DU") {
      label = "Du";
    } else if (canonical == "MÖTET") {
      label = "Mötet";
    } else {
      label = canonical;
    }
    if (!turns.empty() && turns.back().speaker == label) {
      turns.back().text += ' ';
      turns.back().text += text;
    } else {
      turns.push_back(Turn{std::move(label), std::string(text), r.start});
    }
  }
  return turns;
}

Transcript load_turns(const MeetingDb& db, const MeetingRow& row) {
  const SpeakerNames names = parse_speaker_map(row.speaker_map);
  if (row.cloud_segments && !trim(*row.cloud_segments).empty()) {
    const auto doc = read_stored_json(*row.cloud_segments);
    if (!doc.is_discarded() && doc.is_array()) {
      auto turns = build_turns(raw_turns_from_cloud_segments(doc), names);
      if (!turns.empty()) return {std::move(turns), "cloud"};
    }
  }
  auto local = build_turns(read_segment_rows(db, row.id), names);
  if (!local.empty()) return {std::move(local), "local"};
  if (row.cloud_transcript) {
    const std::string_view text = trim(*row.cloud_transcript);
    if (!text.empty()) return {{Turn{"Mötet", std::string(text), 0}}, "cloud_text"};
  }
  return {{}, "none"};
}

std::vector<std::string> string_items(const nlohmann::json& array) {
  std::vector<std::string> items;
  if (!array.is_array()) return items;
  for (const auto& element : array) {
    if (!element.is_string()) continue;
    const std::string_view text = trim(element.get_ref<const std::string&>());
    if (!text.empty()) items.emplace_back(text);
  }
  return items;
}

std::optional<Protocol> parse_protocol(const std::optional<std::string>& analysis_json,
                                       const std::optional<std::string>& ai_template_used) {
  if (!analysis_json) return std::nullopt;
  const auto doc = read_stored_json(*analysis_json);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto pick = [&](const char* first, const char* second) -> std::vector<std::string> {
    auto it = doc.find(first);
    if (it == doc.end()) it = doc.find(second);
    if (it == doc.end()) return {};
    return string_items(*it);
  };
  Protocol p;
  if (auto it = doc.find("summary"); it != doc.end() && it->is_string()) {
    p.summary = std::string(trim(it->get_ref<const std::string&>()));
  }
  p.decisions = pick("decisions", "key_decisions");
  p.action_items = pick("actions", "action_items");
  if (auto it = doc.find("template_used"); it != doc.end() && it->is_string()) {
    p.template_used = it->get<std::string>();
  } else if (ai_template_used) {
    p.template_used = *ai_template_used;
  }
  if (p.summary.empty() && p.decisions.empty() && p.action_items.empty()) return std::nullopt;
  return p;
}

std::vector<std::string> transcript_lines(const std::vector<Turn>& turns) {
  std::vector<std::string> lines;
  lines.reserve(turns.size());
  for (const auto& t : turns) lines.push_back(t.speaker + ": " + t.text);
  return lines;
}

nlohmann::json turn_to_json(const Turn& turn) {
  return {{"speaker", turn.speaker}, {"start_seconds", round_to_i64(turn.start)}, {"text", turn.text}};
}

}  // namespace vokt::mcp
