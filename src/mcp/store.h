#pragma once
// The read-only meeting store: one read-only connection per tool call (the search's helpers open
// one each beside it), rows read whole into memory, transcripts and minutes read leniently from
// the JSON columns.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/sqlite_connection.h"

namespace vokt::mcp {

struct MeetingRow {
  std::int64_t id = 0;
  std::string filename;
  std::string created_at;
  double duration_sec = 0;
  std::optional<std::string> analysis_json;
  std::optional<std::string> ai_template_used;
  std::optional<std::string> cloud_transcript;
  std::optional<std::string> cloud_segments;
  std::optional<std::string> speaker_map;
  std::optional<std::string> processing_state;
};

struct StoreError {
  enum class Kind { NoDatabase, NotFound, Db };
  Kind kind = Kind::Db;
  std::int64_t id = 0;
  std::string message;
};

// Thrown inside the store; run_store_tool turns it into its tool error text.
struct StoreFailure : std::runtime_error {
  explicit StoreFailure(StoreError e) : std::runtime_error(e.message), error(std::move(e)) {}
  StoreError error;
};

// The outcome of one tool call: a result object, or a tool error text.
struct StoreResult {
  bool ok = false;
  nlohmann::json value;
  std::string error;

  static StoreResult success(nlohmann::json v) { return {true, std::move(v), {}}; }
  static StoreResult failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// An open read-only library connection, closed when it goes out of scope. Reading through it
// changes nothing a caller can see, so the readers below take it as const.
class MeetingDb {
 public:
  explicit MeetingDb(db::Connection conn) : conn_(std::move(conn)) {}
  db::Connection& connection() const { return conn_; }

 private:
  mutable db::Connection conn_;
};

// Throws StoreFailure (NoDatabase or Db).
MeetingDb open_meeting_db(const std::filesystem::path& path);
std::string meeting_columns(const MeetingDb& db);
MeetingRow load_meeting_row(const MeetingDb& db, std::int64_t id);
std::vector<MeetingRow> load_meeting_rows(const MeetingDb& db);
std::vector<MeetingRow> retain_settled_meetings(std::vector<MeetingRow> rows);

// The meeting's calendar date in the computer's local time zone (or its first 10 bytes).
std::string local_date(std::string_view created_at);
bool in_date_range(std::string_view created_at, const std::optional<std::string>& from,
                   const std::optional<std::string>& to);
std::string meeting_title(std::string_view filename, std::string_view created_at);
std::string meeting_url(std::int64_t id);

// Transcript turns and minutes.
struct RawTurn {
  std::string speaker;
  double start = 0;
  std::string text;
};

struct Turn {
  std::string speaker;
  std::string text;
  double start = 0;
};

using SpeakerNames = std::unordered_map<std::string, std::string>;

struct Protocol {
  std::string summary;
  std::vector<std::string> decisions;
  std::vector<std::string> action_items;
  std::optional<std::string> template_used;
};

struct Transcript {
  std::vector<Turn> turns;
  std::string source;  // "cloud", "local", "cloud_text" or "none"
};

// A JSON column's value; discarded when it is malformed, nested too deeply or holds a NUL byte.
nlohmann::json read_stored_json(std::string_view text);

std::string canonical_speaker(const std::string& speaker);
SpeakerNames parse_speaker_map(const std::optional<std::string>& speaker_map);
std::vector<RawTurn> raw_turns_from_cloud_segments(const nlohmann::json& array);
std::vector<RawTurn> read_segment_rows(const MeetingDb& db, std::int64_t meeting_id);

// The local segment texts of a meeting as the search needs them: the texts of the rows whose
// speaker is not "MOLN", in the order of read_segment_rows, packed into one buffer and not yet
// checked for valid UTF-8. Every row is checked as read_segment_rows checks it.
struct SegmentTexts {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length in `bytes`
};
SegmentTexts read_segment_texts(const MeetingDb& db, std::int64_t meeting_id);
std::vector<Turn> build_turns(const std::vector<RawTurn>& raw, const SpeakerNames& names);
Transcript load_turns(const MeetingDb& db, const MeetingRow& row);
std::vector<std::string> string_items(const nlohmann::json& array);
std::optional<Protocol> parse_protocol(const std::optional<std::string>& analysis_json,
                                       const std::optional<std::string>& ai_template_used);
std::vector<std::string> transcript_lines(const std::vector<Turn>& turns);
nlohmann::json turn_to_json(const Turn& turn);

// Rounds halves away from zero into a signed 64-bit integer; saturates, NaN gives 0.
std::int64_t round_to_i64(double value);

// The tool error for a library that cannot be read (other than for a moment, while the window
// holds it).
inline constexpr std::string_view kUnreadableLibraryText =
    "Vokt kunde inte läsa mötesbiblioteket, och det går inte över av sig självt. Öppna Vokt: programmet visar "
    "själv vad som är fel.";

// Tool bodies.
std::string store_error_text(const StoreError& error);
StoreResult run_store_tool(const std::filesystem::path& db_path, std::string_view tool, const nlohmann::json& args);
StoreResult open_mcp_store(const std::filesystem::path& data_dir, std::string_view tool, const nlohmann::json& args);

// Search.
StoreResult search_meetings(const std::filesystem::path& db_path, const nlohmann::json& args);
std::vector<std::string> query_words(std::string_view lowered_query);
std::string search_text(const std::vector<Turn>& turns, const std::optional<Protocol>& minutes);
// Appends the minutes' part of the searchable text.
void append_minutes_text(std::string& text, const std::optional<Protocol>& minutes);
std::string search_snippet(std::string_view text, std::string_view lowered, std::string_view word);

}  // namespace vokt::mcp
