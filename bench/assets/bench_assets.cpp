// Stored and served bytes of the embedded table; time to serve the main bundle from the table
// against reading the same built file from disk (best of interleaved runs).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "config/asset_table.h"

namespace fs = std::filesystem;
using vokt::config::AssetTable;

namespace {

// Finds the main script by the link in the start page instead of a fixed name, then times two ways
// of getting its bytes. The page is looked up and decompressed first, because its text gives the
// path used both as the table key and, under the build directory, as the disk file. Each pass
// times one decompression and one file read, and the fastest of each gives the ratio.
double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<char> read_disk(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A default-made iterator marks end of stream, so a file that cannot be opened gives an empty
  // vector, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const AssetTable table(vokt::config::embedded_files(), vokt::config::embedded_script_digests());
  std::size_t stored = 0, served = 0;
  for (const auto& f : table.files()) {
    stored += f.stored_size;
    served += f.served_size;
  }
  std::printf("asset table: %zu files, %zu bytes stored for %zu bytes served (%.1f %%)\n", table.size(), stored, served,
              100.0 * static_cast<double>(stored) / static_cast<double>(served));

  auto start_page = vokt::config::decompress(*table.lookup("/"));
  const std::string html(start_page->begin(), start_page->end());
  std::smatch m;
  // The re delimiter is needed because the pattern itself contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  if (!std::regex_search(html, m, std::regex(R"re(src="(/assets/[^"]+\.js)")re"))) return 1;
  const std::string bundle = m[1].str();
  const auto asset = *table.find(bundle);
  // Joining an absolute path would replace the build directory, so the leading slash goes:
  // /assets/a.js becomes assets/a.js.
  const fs::path on_disk = fs::path(VOKT_WEB_DIST_DIR) / bundle.substr(1);

  std::vector<double> from_table, from_disk;
  // Printed at the end, so the compiler cannot drop the timed work as unused.
  std::size_t sink = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = std::chrono::steady_clock::now();
    sink += vokt::config::decompress(asset)->size();
    from_table.push_back(ms_since(t));
    t = std::chrono::steady_clock::now();
    sink += read_disk(on_disk).size();
    from_disk.push_back(ms_since(t));
  }
  const double table_ms = *std::min_element(from_table.begin(), from_table.end());
  const double disk_ms = *std::min_element(from_disk.begin(), from_disk.end());
  std::printf(
      "main bundle %s (%zu bytes stored, %zu served): from the table %.3f ms, from disk %.3f ms, ratio %.2f "
      "(best of %d; %zu bytes read)\n",
      bundle.c_str(), asset.stored.size(), asset.served_size, table_ms, disk_ms, table_ms / disk_ms, runs, sink);
  return 0;
}
