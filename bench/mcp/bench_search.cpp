// Time of one vokt_search_meetings call and the server's peak memory over synthetic libraries of
// one-hour Swedish meetings (about 8,000 words each), from 100 to 1,000 meetings.
//
//   bench_mcp_search SERVER_BINARY [SIZES...]

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../tests/mcp/fixture.h"
#include "../../tests/mcp/process.h"

namespace {

using namespace vokt::mcp::testing;
using nlohmann::json;

// Times one search call over the server's JSON-RPC lines as the library grows, against an SQLite
// LIKE scan of the same database file. main grows one library in place through the sizes, starts a
// new server at each size and takes turns between search_ms and like_scan_ms, so that both meet
// the same machine conditions; the best times give the ratio. A second part times queries of 1 to
// 8 MB over a tiny library to show how time grows with query length. One generator with a fixed
// seed feeds all the text, so changing the order of calls changes the text.
const char* const kWords[] = {
    "och",      "att",         "det",     "som",          "en",           "på",         "är",       "av",
    "för",      "med",         "till",    "den",          "har",          "de",         "inte",     "om",
    "ett",      "han",         "men",     "var",          "jag",          "vi",         "så",       "från",
    "kan",      "man",         "när",     "år",           "säger",        "hon",        "under",    "också",
    "efter",    "eller",       "nu",      "sin",          "där",          "vid",        "mot",      "ska",
    "skulle",   "kommer",      "ut",      "får",          "finns",        "vara",       "hade",     "alla",
    "andra",    "mycket",      "än",      "här",          "då",           "sedan",      "över",     "bara",
    "in",       "blir",        "upp",     "även",         "vad",          "få",         "två",      "vill",
    "ha",       "många",       "hur",     "mer",          "går",          "sverige",    "kronor",   "detta",
    "nya",      "procent",     "skall",   "hans",         "utan",         "sina",       "något",    "svenska",
    "allt",     "första",      "fick",    "måste",        "mellan",       "blev",       "bli",      "dag",
    "någon",    "några",       "sig",     "dem",          "varit",        "ingen",      "kommun",   "budget",
    "styrelse", "projekt",     "kund",    "försäljning",  "möte",         "beslut",     "åtgärd",   "ansvarig",
    "leverans", "planering",   "kvartal", "mål",          "resultat",     "ekonomi",    "personal", "rekrytering",
    "avtal",    "förslag",     "fråga",   "svar",         "vecka",        "månad",      "tidplan",  "risk",
    "kostnad",  "intäkter",    "marknad", "produkt",      "tjänst",       "utveckling", "team",     "ledning",
    "strategi", "uppföljning", "rapport", "presentation", "återkoppling", "förändring", "arbete",   "lösning",
    "problem",  "möjlighet",   "framtid", "läget",        "överens",      "tydlig",     "viktigt",  "snabbt",
    "nästa",    "förra",       "gärna",   "absolut",      "kanske",       "precis",     "ungefär",  "tillsammans",
    "dessutom", "därför",      "alltså",  "öppen",        "säkerhet",     "kvalitet",   "miljö",    "hållbarhet",
    "digital",  "system",      "data",    "användare",    "kunder",       "leverantör", "offert",   "faktura",
    "lön",      "semester",    "kontor",  "hemma",        "resa",         "konferens",  "workshop"};

std::string sentence(std::mt19937& rng, int words) {
  // Both bounds of the distribution are inclusive, hence the last index and not the size.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    std::string w = kWords[pick(rng)];
    // toupper is undefined for negative values other than EOF, and the first byte of a word such
    // as "år" is negative where char is signed, so it passes through unsigned char. In the default
    // C locale that byte comes back unchanged and the word keeps its small letter.
    if (i == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    s += w;
  }
  return s + ".";
}

// Adds meetings until the library holds `target`: 1,000 speech segments of 8 words (3.6 s each)
// per one-hour meeting, so 1,000 meetings hold about a million segments.
void grow_library(Library& lib, int& count, int target, std::mt19937& rng) {
  // One transaction holds the whole batch; otherwise SQLite would commit, and sync to disk, after
  // single inserts.
  lib.exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  // ?2 is bound once and used twice, so the end follows from the start: segment 10 runs from 36.0
  // to 39.6 seconds.
  sqlite3_prepare_v2(lib.handle(),
                     "INSERT INTO segments (recording_id, start_time, end_time, text, speaker) "
                     "VALUES (?1, ?2, ?2 + 3.6, ?3, ?4)",
                     -1, &insert, nullptr);
  // count belongs to the caller and goes on from the last call: targets 100 and then 250 add 100
  // and then 150 meetings. A target at or below count adds nothing, so sizes must be given in
  // rising order for the printed meeting count to match the library.
  for (; count < target; ++count) {
    MeetingFixture m;
    char created[32];
    // The remainders keep the fields in range, and days stop at 28 so that the date exists in
    // February too. Meeting 100 gets 2024-05-17T09:00:00Z. The pattern repeats after 252 meetings.
    std::snprintf(created, sizeof created, "2024-%02d-%02dT%02d:00:00Z", 1 + count % 12, 1 + count % 28, 8 + count % 9);
    m.created_at = created;
    // Unlike created_at, the number in the name never repeats. The LL suffix matters: in 32-bit
    // int the product would overflow from meeting 597 on.
    m.filename = "session_" + std::to_string(1704067200000LL + count * 3600000LL) + ".wav";
    if (count % 3 == 0) {
      // The inner lists of sentences become JSON arrays, because nlohmann reads a braced list as
      // an object only when its elements are all pairs that begin with a string.
      m.analysis_json = json({{"summary", sentence(rng, 40)},
                              {"decisions", {sentence(rng, 8), sentence(rng, 8)}},
                              {"actions", {sentence(rng, 6), sentence(rng, 6), sentence(rng, 6)}}})
                            .dump();
    }
    const auto id = lib.add(m);
    for (int s = 0; s < 1000; ++s) {
      const std::string text = sentence(rng, 8);
      sqlite3_bind_int64(insert, 1, id);
      sqlite3_bind_double(insert, 2, s * 3.6);
      // SQLITE_TRANSIENT makes SQLite take its own copy, since text is destroyed at the end of the
      // pass while the binding outlives the reset. The speaker names are literals that stay put,
      // so SQLITE_STATIC does for them.
      sqlite3_bind_text(insert, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, s % 2 ? "DU" : "MÖTET", -1, SQLITE_STATIC);
      sqlite3_step(insert);
      // A statement that has been stepped refuses new bindings until it is reset.
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  // Other connections, such as the one in like_scan_ms, see the new rows only after this commit.
  lib.exec("COMMIT");
}

// The peer: a plain SQLite scan for one word over every segment text, on a fresh read-only
// connection as the server opens one per call. Answers milliseconds.
double like_scan_ms(const std::filesystem::path& db_path, const char* word, long& count) {
  // Opening, preparing and closing are inside the timed span along with the scan.
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  // The leading % rules out an index search, so the text of each row is examined. LIKE ignores
  // case for ASCII letters, so "Budget" at the start of a sentence counts too, as does the word
  // inside a longer one.
  const std::string sql = std::string("SELECT COUNT(*) FROM segments WHERE text LIKE '%") + word + "%'";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  // COUNT(*) gives a row even when nothing matches, so -1 means that the query failed, not that it
  // found nothing.
  count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Reads the kernel's high-water mark of resident memory, which Linux gives in KiB. The process
// must still be running, as the line is gone once it has exited; the answer is then -1.
long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 tests only the start of the line. stol skips the blanks after the
    // label and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}


// A server that has done the handshake.
std::unique_ptr<ServerProcess> start_server(const std::filesystem::path& data_dir) {
  auto server = std::make_unique<ServerProcess>(
      std::vector<std::string>{"VOKT_DATA_DIR=" + data_dir.string(), "TZ=UTC", "PATH=/usr/bin:/bin"});
  server->send(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  // Waiting for the answer here keeps the server's start-up out of the first timed search. The
  // caller gets null if no line comes within 30 seconds.
  if (!server->read_line(std::chrono::seconds(30))) return nullptr;
  // A notification has no id and gets no answer, so no line is read for it; the next line belongs
  // to the first search.
  server->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  return server;
}

// One search call: milliseconds from sending to the answer, and the number of results.
std::optional<std::pair<double, std::size_t>> search_ms(ServerProcess& server, const std::string& query) {
  // The request is built before the clock starts and the answer is parsed after it stops, so JSON
  // work on this side is not counted. The fixed id is enough because one call is finished before
  // the next is sent.
  const std::string request =
      json({{"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "tools/call"},
            {"params", {{"name", "vokt_search_meetings"}, {"arguments", {{"query", query}, {"limit", 25}}}}}})
          .dump();
  const auto start = std::chrono::steady_clock::now();
  server.send(request);
  const auto line = server.read_line(std::chrono::seconds(600));
  const auto end = std::chrono::steady_clock::now();
  if (!line) return std::nullopt;
  // A key absent from an object yields null here, and null has size 0, so an answer without
  // results counts as zero hits.
  const std::size_t hits = json::parse(*line)["result"]["structuredContent"]["results"].size();
  return std::make_pair(std::chrono::duration<double, std::milli>(end - start).count(), hits);
}

// The minimum is the figure least disturbed by other load on the machine. The vector must not be
// empty.
double best_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With five rounds this is the third value in order; for an even number it is the upper of the
  // two middle ones. Sorting works on a copy, so the caller's order stays.
  return v[v.size() / 2];
}

// Queries of `bytes` bytes of distinct words (letters only), over a small library.
std::string long_query(std::size_t bytes, std::mt19937& rng) {
  std::uniform_int_distribution<int> letter(0, 25);
  std::string q;
  // Text grows by eight bytes at a time, so 1 MB (1,048,576 bytes) gives 131,072 words. Words are
  // drawn at random without a check for repeats, but with 26^7 possible words, about 8 billion,
  // repeats are rare.
  while (q.size() < bytes) {
    for (int i = 0; i < 7; ++i) q += static_cast<char>('a' + letter(rng));
    q += ' ';
  }
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SERVER_BINARY [SIZES...]\n", argv[0]);
    return 2;
  }
  ::setenv("VOKT_BIN", argv[1], 1);
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
  if (sizes.empty()) sizes = {100, 250, 500, 1000};
  constexpr int kRounds = 5;

  TempDir dir;
  write_file(dir.path() / "mcp-session.json", session_json());
  Library lib(dir.path() / "whisper.db");
  std::mt19937 rng(20240305);
  int count = 0;
  std::printf(
      "One word (\"budget\"): the search call beside a plain SQLite LIKE '%%budget%%' scan of every segment,\n"
      "in turn, %d rounds; three words: \"budget styrelse åtgärd\".\n",
      kRounds);
  std::printf("%-9s %-10s %-13s %-13s %-13s %-13s %-10s %-9s %s\n", "meetings", "segments", "search best",
              "search median", "LIKE best", "LIKE median", "ratio", "3 words", "peak RSS");
  double last_ratio = 0;
  for (const int size : sizes) {
    grow_library(lib, count, size, rng);
    // The high-water mark never falls while a process runs, so a new server at each size keeps the
    // peak of one size out of the next. It starts after the new meetings are committed.
    auto server = start_server(dir.path());
    if (!server) return 1;
    std::vector<double> search, like, three;
    long segments = 0;
    for (int run = 0; run < kRounds; ++run) {
      const auto one = search_ms(*server, "budget");
      if (!one) return 1;
      search.push_back(one->first);
      // segments receives the number of matching rows, not the size of the table; the printed
      // total comes from a separate count below.
      like.push_back(like_scan_ms(dir.path() / "whisper.db", "budget", segments));
      const auto words = search_ms(*server, "budget styrelse åtgärd");
      if (!words) return 1;
      three.push_back(words->first);
    }
    // The peak has to be read before the server is told to end.
    const long rss = peak_rss_kib(server->pid());
    // End of input tells the server that no more requests will come; only then is its exit
    // awaited.
    server->close_stdin();
    server->wait();
    long total = 0;
    {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(lib.handle(), "SELECT COUNT(*) FROM segments", -1, &s, nullptr);
      if (sqlite3_step(s) == SQLITE_ROW) total = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
    }
    last_ratio = best_of(search) / best_of(like);
    // An unknown peak of -1 shows as 0 MiB, since integer division rounds toward zero.
    std::printf("%-9d %-10ld %-13.1f %-13.1f %-13.1f %-13.1f %-10.2f %-9.1f %ld MiB\n", size, total, best_of(search),
                median_of(search), best_of(like), median_of(like), last_ratio, best_of(three), rss / 1024);
  }
  // Both figures belong to the last size in the list, whichever sizes came before it.
  std::printf("ratio of the best search to the best LIKE scan at %d meetings: %.2fx (goal: at most 1.2x)\n",
              sizes.back(), last_ratio);

  // Query length: ten meetings of 50 segments, queries of distinct words from 1 to 8 MB.
  TempDir small;
  write_file(small.path() / "mcp-session.json", session_json());
  {
    // The inner block destroys the library object before the server starts on the same folder.
    Library tiny(small.path() / "whisper.db");
    int n = 0;
    tiny.exec("BEGIN");
    for (; n < 10; ++n) {
      const auto id = tiny.add({});
      for (int s = 0; s < 50; ++s) tiny.segment(id, "DU", s * 3.6, sentence(rng, 8));
    }
    tiny.exec("COMMIT");
  }
  auto server = start_server(small.path());
  if (!server) return 1;
  std::printf("\nQuery length over 10 meetings of 50 segments (distinct seven-letter words):\n");
  std::printf("%-10s %-12s %s\n", "query MB", "call ms", "ms per MB");
  double first_per_mb = 0, last_per_mb = 0;
  for (const std::size_t mb : {1u, 2u, 4u, 8u}) {
    // The query is generated before search_ms is entered, so building it is not timed.
    const auto r = search_ms(*server, long_query(mb << 20, rng));
    if (!r) return 1;
    const double per_mb = r->first / static_cast<double>(mb);
    // Zero stands for "not set yet", so only the 1 MB round fills it, while last_per_mb ends with
    // the 8 MB round.
    if (first_per_mb == 0) first_per_mb = per_mb;
    last_per_mb = per_mb;
    std::printf("%-10zu %-12.1f %.1f\n", mb, r->first, per_mb);
  }
  // 40 ms at 1 MB and 320 ms at 8 MB would give 1.00x; quadratic growth would give about 8x.
  std::printf("time per MB at 8 MB against 1 MB: %.2fx (linear: about 1x)\n", last_per_mb / first_per_mb);
  server->close_stdin();
  server->wait();
  return 0;
}
