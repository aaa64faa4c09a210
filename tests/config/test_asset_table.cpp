/*
 * Tests the lookup, decompression, content types, script digests and preload links of AssetTable
 * on small tables made by FixtureTable. Each test fills a fixture, builds a table over its rows
 * and asks for request paths. A lookup yields an asset that still holds compressed bytes, and
 * decompress turns it into the served bytes or into nothing when the sizes do not agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "brotli_fixture.h"
#include "config/asset_table.h"
#include "config/content_types.h"

namespace vokt::config {
namespace {

FixtureTable small_site() {
  FixtureTable site;
  site.add("/index.html", "<h1>start</h1>");
  site.add("/assets/app ü.js", "app();");
  site.add("/about.html", "about");
  site.add("/docs/index.html", "docs");
  return site;
}

TEST(AssetTable, LookupFallsBackInOrderAndAlwaysAnswersTheStartPage) {
  const FixtureTable site = small_site();
  // rows() is a span into the fixture, so site is declared before the table and lives longer than
  // it.
  const AssetTable table(site.rows());
  struct Case {
    const char* request;
    const char* row;
  };
  // A request is unescaped and loses one trailing "/"; without a row of that name it can still
  // match with ".html" or "/index.html" added. "/about/" becomes "/about" and finds "/about.html",
  // while "/docs//" becomes "/docs/" and ends at the start page.
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/app%20%C3%BC.js", "/assets/app ü.js"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/docs//", "/index.html"},    // only one trailing "/" is dropped
      {"/about%2F", "/index.html"},  // an escaped "/" is not the trailing one
      {"/about.htm%6C", "/about.html"},
      {"/no/such/file.js", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
      {"/%2E%2E/%2E%2E/etc/passwd", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const Case& c : cases) {
    auto asset = table.lookup(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.row) << c.request;
  }
  const auto about = decompress(*table.lookup("/about"));
  ASSERT_TRUE(about);
  EXPECT_EQ(text_of(*about), "about");
}

TEST(AssetTable, TableWithoutStartPageAnswersNothingForUnknownPaths) {
  FixtureTable site;
  site.add("/a.css", "a{}");
  const AssetTable table(site.rows());
  // The last fallback is the "/index.html" row, so without that row an unknown path gives an empty
  // result.
  EXPECT_FALSE(table.lookup("/b.css"));
  EXPECT_TRUE(table.lookup("/a.css"));
}

TEST(AssetTable, DamagedOrMislabelledRowsDoNotDecompress) {
  FixtureTable site;
  site.add("/index.html", std::string(1000, 'x'));
  const AssetTable table(site.rows());
  Asset asset = *table.find("/index.html");
  ASSERT_TRUE(decompress(asset));
  Asset shorter = asset;
  // The stream still yields 1000 bytes while the row now claims 999. A size that is wrong in
  // either direction must fail, not give a cut or padded file.
  shorter.served_size -= 1;
  EXPECT_FALSE(decompress(shorter));
  Asset longer = asset;
  longer.served_size += 1;
  EXPECT_FALSE(decompress(longer));
  Asset cut = asset;
  // Dropping the last stored byte leaves the Brotli stream unfinished, which must fail even though
  // the claimed size is right.
  cut.stored = cut.stored.first(cut.stored.size() - 1);
  EXPECT_FALSE(decompress(cut));
}

TEST(AssetTable, ContentTypesCarryACharsetOnEveryTextType) {
  struct Case {
    const char* path;
    const char* header;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-BXllndPU.js", "text/javascript; charset=utf-8"},
      {"/assets/x.css", "text/css; charset=utf-8"},
      {"/logo.svg", "image/svg+xml; charset=utf-8"},
      {"/data.json", "application/json; charset=utf-8"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/i.png", "image/png"},
      {"/blob", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_header(mime_type_for_path(c.path)), c.header) << c.path;
}

TEST(AssetTable, PercentDecodingKeepsMalformedEscapes) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // An escape needs two hex digits. "%4" is too short and "%G1" has a digit that is not hex, so
  // both stay as text, while "%41%" decodes its first part to "A" and keeps the lone "%".
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%G1"), "%G1");
  EXPECT_EQ(percent_decode("%41%"), "A%");
}

TEST(AssetTable, ScriptDigestsBelongToTheirOwnPageOnly) {
  FixtureTable site;
  site.add("/index.html", "x");
  // Two digests for one page must both come back, in the order of this list.
  const ScriptDigest digests[] = {{"/index.html", "'sha256-AAAA'"}, {"/index.html", "'sha256-BBBB'"}};
  const AssetTable table(site.rows(), digests);
  EXPECT_EQ(table.script_digests("/index.html"), (std::vector<std::string_view>{"'sha256-AAAA'", "'sha256-BBBB'"}));
  EXPECT_TRUE(table.script_digests("/other.html").empty());
}

TEST(AssetTable, TheStartPageAloneHasItsTextFacePreloaded) {
  FixtureTable site;
  site.add("/index.html", "x");
  site.add("/assets/geist-sans-latin-400-normal-BOaIZNA2.woff", "woff");
  site.add("/assets/geist-sans-latin-400-normal-gapTbOY8.woff2", "woff2");
  site.add("/assets/source-serif-4-latin-400-normal-DJ5YJwmz.woff2", "serif");
  const AssetTable table(site.rows());
  // Of the three font rows only the Geist woff2 one is named: the woff copy of the same face and
  // the serif face are left out.
  EXPECT_EQ(table.preload_links("/index.html"),
            "</assets/geist-sans-latin-400-normal-gapTbOY8.woff2>; rel=preload; as=font; type=\"font/woff2\"; "
            "crossorigin");
  EXPECT_EQ(table.preload_links("/about.html"), "");

  FixtureTable woff_only;
  // With just the woff copy present there is nothing to preload, and the result is an empty
  // string.
  woff_only.add("/index.html", "x");
  woff_only.add("/assets/geist-sans-latin-400-normal-BOaIZNA2.woff", "woff");
  EXPECT_EQ(AssetTable(woff_only.rows()).preload_links("/index.html"), "");
}

}  // namespace
}  // namespace vokt::config
