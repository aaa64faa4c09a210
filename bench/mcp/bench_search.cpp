// Time of one vokt_search_meetings call and the server's peak memory over synthetic libraries of
// one-hour Swedish meetings (about 8,000 words each), from 100 to 1,000 meetings.
//
//   bench_mcp_search SERVER_BINARY [SIZES...]

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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

const char* const kWords[] = {
    "och", "att", "det", "som", "en", "på", "är", "av", "för", "med", "till", "den", "har", "de", "inte", "om",
    "ett", "han", "men", "var", "jag", "vi", "så", "från", "kan", "man", "när", "år", "säger", "hon", "under",
    "också", "efter", "eller", "nu", "sin", "där", "vid", "mot", "ska", "skulle", "kommer", "ut", "får", "finns",
    "vara", "hade", "alla", "andra", "mycket", "än", "här", "då", "sedan", "över", "bara", "in", "blir", "upp",
    "även", "vad", "få", "två", "vill", "ha", "många", "hur", "mer", "går", "sverige", "kronor", "detta", "nya",
    "procent", "skall", "hans", "utan", "sina", "något", "svenska", "allt", "första", "fick", "måste", "mellan",
    "blev", "bli", "dag", "någon", "några", "sig", "dem", "varit", "ingen", "kommun", "budget", "styrelse",
    "projekt", "kund", "försäljning", "möte", "beslut", "åtgärd", "ansvarig", "leverans", "planering", "kvartal",
    "mål", "resultat", "ekonomi", "personal", "rekrytering", "avtal", "förslag", "fråga", "svar", "vecka",
    "månad", "tidplan", "risk", "kostnad", "intäkter", "marknad", "produkt", "tjänst", "utveckling", "team",
    "ledning", "strategi", "uppföljning", "rapport", "presentation", "återkoppling", "förändring", "arbete",
    "lösning", "problem", "möjlighet", "framtid", "läget", "överens", "tydlig", "viktigt", "snabbt", "nästa",
    "förra", "gärna", "absolut", "kanske", "precis", "ungefär", "tillsammans", "dessutom", "därför", "alltså",
    "öppen", "säkerhet", "kvalitet", "miljö", "hållbarhet", "digital", "system", "data", "användare", "kunder",
    "leverantör", "offert", "faktura", "lön", "semester", "kontor", "hemma", "resa", "konferens", "workshop"};

std::string sentence(std::mt19937& rng, int words) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    std::string w = kWords[pick(rng)];
    if (i == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    s += w;
  }
  return s + ".";
}

// Adds meetings until the library holds `target`: 400 speech segments of 20 words (about 9 s of
// speech each) per meeting.
void grow_library(Library& lib, int& count, int target, std::mt19937& rng) {
  lib.exec("BEGIN");
  for (; count < target; ++count) {
    MeetingFixture m;
    char created[32];
    std::snprintf(created, sizeof created, "2024-%02d-%02dT%02d:00:00Z", 1 + count % 12, 1 + count % 28, 8 + count % 9);
    m.created_at = created;
    m.filename = "session_" + std::to_string(1704067200000LL + count * 3600000LL) + ".wav";
    if (count % 3 == 0) {
      m.analysis_json = json({{"summary", sentence(rng, 40)},
                              {"decisions", {sentence(rng, 8), sentence(rng, 8)}},
                              {"actions", {sentence(rng, 6), sentence(rng, 6), sentence(rng, 6)}}})
                            .dump();
    }
    const auto id = lib.add(m);
    for (int s = 0; s < 400; ++s) lib.segment(id, s % 2 ? "DU" : "MÖTET", s * 9.0, sentence(rng, 20));
  }
  lib.exec("COMMIT");
}

// CPU time of all the process's threads so far, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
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

  TempDir dir;
  write_file(dir.path() / "mcp-session.json", session_json());
  Library lib(dir.path() / "whisper.db");
  std::mt19937 rng(20240305);
  int count = 0;
  std::printf("%-10s %-14s %-14s %-14s %-14s %-12s %s\n", "meetings", "first call ms", "median ms", "best of 5 ms",
              "server CPU ms",
              "peak RSS", "hits");
  double first_ms = 0;
  int first_size = 0;
  double last_ms = 0;
  int last_size = 0;
  for (const int size : sizes) {
    grow_library(lib, count, size, rng);
    ServerProcess server({"VOKT_DATA_DIR=" + dir.path().string(), "TZ=UTC", "PATH=/usr/bin:/bin"});
    server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    if (!server.read_line(std::chrono::seconds(30))) return 1;
    server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    std::vector<double> times;
    std::vector<double> cpu;
    std::size_t hits = 0;
    for (int run = 0; run < 5; ++run) {
      const double cpu_before = cpu_ms(server.pid());
      const auto start = std::chrono::steady_clock::now();
      server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vokt_search_meetings","arguments":{"query":"budget styrelse åtgärd","limit":25}}})");
      const auto line = server.read_line(std::chrono::seconds(120));
      const auto end = std::chrono::steady_clock::now();
      if (!line) return 1;
      hits = json::parse(*line)["result"]["structuredContent"]["results"].size();
      times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      cpu.push_back(cpu_ms(server.pid()) - cpu_before);
    }
    const long rss = peak_rss_kib(server.pid());
    server.close_stdin();
    server.wait();
    const double first_call = times[0];
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double best = sorted.front();
    const double median = sorted[sorted.size() / 2];
    last_ms = median;
    last_size = size;
    if (first_size == 0) {
      first_ms = median;
      first_size = size;
    }
    std::printf("%-10d %-14.1f %-14.1f %-14.1f %-14.0f %-12s %zu\n", size, first_call, median, best,
                *std::min_element(cpu.begin(), cpu.end()), (std::to_string(rss / 1024) + " MiB").c_str(), hits);
  }
  if (sizes.size() > 1 && first_ms > 0) {
    std::printf("growth from %d to %d meetings: %.1fx the time for %.1fx the meetings (goal: under 500 ms)\n",
                first_size, last_size, last_ms / first_ms, static_cast<double>(last_size) / first_size);
  }
  return 0;
}
