// The table this build embedded, against the web interface's build output it came from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "config/app_context.h"
#include "config/asset_table.h"

namespace vokt::config {
namespace {

namespace fs = std::filesystem;

// Binary mode and stream iterators keep each byte as it is, which the comparison with the served
// bytes relies on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string served(const Asset& asset) {
  // A failed decompression is recorded here and gives an empty string, so the caller goes on and
  // its own comparisons fail as well.
  auto bytes = decompress(asset);
  EXPECT_TRUE(bytes) << asset.path;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(EmbeddedAssets, EveryFileOfTheBuildIsOneRowThatDecompressesToItsBytes) {
  const AssetTable table(embedded_files(), embedded_script_digests());
  const fs::path dist = VOKT_WEB_DIST_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // The relative path gets a leading "/" and forward slashes, which is the form of the paths in
    // the table, so the two sets can be compared directly.
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), dist).generic_string());
  }
  // An empty build folder would make the comparison with the rows say little, so the test stops
  // here.
  ASSERT_FALSE(on_disk.empty());
  std::set<std::string> rows;
  std::size_t stored = 0, total = 0;
  for (const EmbeddedFile& file : table.files()) {
    rows.insert(file.path);
    auto asset = table.find(file.path);
    ASSERT_TRUE(asset);
    const std::string bytes = served(*asset);
    EXPECT_EQ(bytes.size(), file.served_size) << file.path;
    // The leading "/" has to go before joining: an absolute right-hand side would replace dist
    // instead of being added to it.
    EXPECT_EQ(bytes, read_file(dist / std::string(file.path).substr(1))) << file.path;
    EXPECT_EQ(asset->mime_type, mime_type_for_path(file.path)) << file.path;
    stored += file.stored_size;
    total += file.served_size;
  }
  // Comparing the sets catches both a file that was not embedded and a row whose file is no longer
  // in the build.
  EXPECT_EQ(rows, on_disk);
  // Single files may grow a little when compressed, so the saving is checked on the sums.
  EXPECT_LT(stored, total);
}

TEST(EmbeddedAssets, StartPageLoadsItsBundleAndStylesheetFromTheTable) {
  const AssetTable table(embedded_files(), embedded_script_digests());
  auto start = table.lookup("/");
  ASSERT_TRUE(start);
  ASSERT_EQ(start->path, "/index.html");
  const std::string html = served(*start);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  // The capture group takes the path out of the page itself, because the bundle's file name is not
  // fixed in this test.
  const std::regex module(R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)")re");
  const std::regex style(R"re(<link rel="stylesheet" crossorigin href="(/assets/[^"]+\.css)")re");
  // m is reused by each search and points into the text searched last, so m[1] must be used before
  // the next regex_search. The searched strings are named variables that outlive those uses.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, module)) << html;
  auto bundle = table.find(m[1].str());
  ASSERT_TRUE(bundle) << m[1];
  EXPECT_EQ(bundle->mime_type, "text/javascript");
  ASSERT_TRUE(std::regex_search(html, m, style)) << html;
  auto css = table.find(m[1].str());
  ASSERT_TRUE(css) << m[1];
  EXPECT_EQ(css->mime_type, "text/css");

  // The preloaded font is a row of the table that the stylesheet's default face uses, so a
  // renamed font file cannot leave the start page preloading nothing, or something unused.
  const std::string link = table.preload_links("/index.html");
  ASSERT_TRUE(std::regex_search(link, m, std::regex("^<(/assets/[^>]+)>; rel=preload; as=font"))) << link;
  auto font = table.find(m[1].str());
  ASSERT_TRUE(font) << m[1];
  EXPECT_EQ(font->mime_type, "font/woff2");
  const std::string stylesheet = served(*css);
  // "[^}]*" cannot cross a closing brace, so the url found belongs to the same rule as the family
  // name. The first such rule with a woff2 file decides.
  const std::regex text_face(R"re(font-family:\s*"?Geist Sans"?[^}]*url\(([^)]+\.woff2)\))re");
  ASSERT_TRUE(std::regex_search(stylesheet, m, text_face));
  EXPECT_EQ(m[1].str(), font->path);
}

TEST(EmbeddedAssets, ImagesAndFontsKeepTheirTypesAndNoPageCarriesDigests) {
  const AssetTable table(embedded_files(), embedded_script_digests());
  for (const EmbeddedFile& file : table.files()) {
    const std::string path = file.path;
    if (path.ends_with(".svg")) {
      EXPECT_STREQ(file.mime_type, "image/svg+xml") << path;
    }
    if (path.ends_with(".woff2")) {
      EXPECT_STREQ(file.mime_type, "font/woff2") << path;
    }
    if (path.ends_with(".woff")) {
      EXPECT_STREQ(file.mime_type, "font/woff") << path;
    }
    // The shell's scripts are user scripts, outside the page's policy: a digest would only
    // make the engine drop 'unsafe-inline'.
    EXPECT_TRUE(table.script_digests(path).empty()) << path;
  }
  // The loop above asks per embedded path; this also rules out digests filed under a path that has
  // no row.
  EXPECT_TRUE(embedded_script_digests().empty());
}

}  // namespace
}  // namespace vokt::config
