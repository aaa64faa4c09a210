// libFuzzer target: the MCP text helpers and the store. The input is split at "\x01" into the
// columns of one meeting, its segment texts and a query; the helpers run on the raw bytes and
// every tool runs over a library that holds the meeting. Nothing may crash, throw past a tool or
// answer differently from ICU's whole-text lower-casing.
// Input layout (fields split at "\x01"): filename, created_at, analysis_json, cloud_transcript,
// cloud_segments, speaker_map, processing_state, query, then segment texts.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../fixture.h"
#include "mcp/store.h"
#include "mcp/text.h"

namespace {

using nlohmann::json;
using namespace vokt::mcp;

std::vector<std::string_view> split_fields(std::string_view input) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t cut = input.find('\x01', start);
    fields.push_back(input.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return fields;
    start = cut + 1;
  }
}

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

void check_text_helpers(std::string_view raw) {
  // Total on any bytes.
  const std::string_view trimmed = trim(raw);
  if (trimmed.data() < raw.data() || trimmed.data() + trimmed.size() > raw.data() + raw.size()) {
    finding("trim left the text");
  }
  (void)split_whitespace(raw);
  (void)count_words(raw);
  (void)to_lower(raw);
  (void)char_count(raw);
  (void)local_date(raw);
  (void)meeting_title(raw, raw);
  // On valid text: the character-wise lower-casing is ICU's, and snippets stay valid text.
  const std::string text = sanitize_utf8(raw);
  if (!is_valid_utf8(text)) finding("sanitize_utf8 left invalid text");
  const std::string lowered = to_lower(text);
  if (lowered != to_lower_icu(text)) finding("to_lower differs from ICU");
  for (const auto& word : query_words(lowered)) {
    if (!is_valid_utf8(search_snippet(text, lowered, word))) finding("snippet cut a character");
    break;
  }
  if (char_to_byte(text, char_count(text)) != text.size()) finding("char_to_byte past the last character");
}

class FuzzLibrary {
 public:
  FuzzLibrary() {
    // Every tool call opens a connection; without the per-connection lookaside buffer a run costs
    // a fraction of the time under the address sanitizer.
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    char templ[] = "/tmp/vokt-fuzz-store-XXXXXX";
    if (::mkdtemp(templ) == nullptr) std::abort();
    dir_ = templ;
    library_ = std::make_unique<vokt::mcp::testing::Library>(dir_ / "whisper.db");
    library_->exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  }
  ~FuzzLibrary() {
    library_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void fill(const std::vector<std::string_view>& f) {
    auto field = [&](std::size_t i) -> std::optional<std::string_view> {
      if (i >= f.size()) return std::nullopt;
      return f[i];
    };
    sqlite3* db = library_->handle();
    library_->exec("DELETE FROM segments; DELETE FROM recordings;");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO recordings (id, filename, file_path, duration_sec, created_at, analysis_json, "
                       "cloud_transcript, cloud_segments, speaker_map, processing_state) "
                       "VALUES (7, ?1, '/x', 3600, ?2, ?3, ?4, ?5, ?6, ?7)",
                       -1, &s, nullptr);
    for (int i = 0; i < 7; ++i) {
      const auto value = field(static_cast<std::size_t>(i));
      if (value) {
        sqlite3_bind_text(s, i + 1, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
      } else if (i < 2) {
        sqlite3_bind_text(s, i + 1, "", 0, SQLITE_STATIC);
      } else {
        sqlite3_bind_null(s, i + 1);
      }
    }
    sqlite3_step(s);
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db,
                       "INSERT INTO segments (recording_id, start_time, end_time, text, speaker) "
                       "VALUES (7, ?1, ?1 + 1, ?2, ?3)",
                       -1, &s, nullptr);
    for (std::size_t i = 8; i < f.size() && i < 40; ++i) {
      sqlite3_bind_double(s, 1, static_cast<double>((i * 7) % 5));
      sqlite3_bind_text(s, 2, f[i].data(), static_cast<int>(f[i].size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, i % 3 == 0 ? "MOLN" : i % 2 ? "DU" : "MÖTET", -1, SQLITE_STATIC);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }

  std::filesystem::path db_path() const { return dir_ / "whisper.db"; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<vokt::mcp::testing::Library> library_;
};

void check_store(FuzzLibrary& library, const std::vector<std::string_view>& fields) {
  library.fill(fields);
  const std::string query = fields.size() > 7 ? sanitize_utf8(fields[7]) : std::string("ab");
  const json calls[][2] = {
      {"vokt_list_meetings", {{"limit", 50}}},
      {"vokt_list_meetings", {{"from", "2000-01-01"}, {"to", "2100-01-01"}}},
      {"vokt_search_meetings", {{"query", query}}},
      {"vokt_get_transcript", {{"id", 7}, {"format", "turns"}, {"limit", 400}}},
      {"vokt_get_transcript", {{"id", "7"}}},
      {"vokt_get_protocol", {{"id", 7}}},
      {"vokt_list_action_items", {{"limit", 200}}},
  };
  for (const auto& call : calls) {
    const StoreResult result = run_store_tool(library.db_path(), call[0].get<std::string>(), call[1]);
    // Every answer must be writable as the protocol's compact JSON.
    if (result.ok) (void)result.value.dump(-1, ' ', false, json::error_handler_t::strict);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzLibrary library;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_text_helpers(input);
  const auto fields = split_fields(input);
  for (const auto field : fields) check_text_helpers(field);
  check_store(library, fields);
  return 0;
}
