/*
 * Checks how a request path becomes an embedded file and which content type goes with it, first on
 * a small hand-made table and then on the context the program is built with. A lookup decodes the
 * path, tries the exact row and its page variants, and ends at the start page if the table has
 * one. The last test ties the built context to its expected identity, start page and content
 * security policy.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/app_context.h"

namespace vokt::config {
namespace {

const unsigned char kIndex[] = "<h1>start</h1>";
const unsigned char kApp[] = "app();";
const unsigned char kAbout[] = "about";
const unsigned char kDocs[] = "docs";

// The string arrays end in a NUL byte that is not content, hence the size minus one.
const EmbeddedFile kFiles[] = {
    {"/index.html", kIndex, sizeof kIndex - 1},
    {"/assets/app ü.js", kApp, sizeof kApp - 1},
    {"/about.html", kAbout, sizeof kAbout - 1},
    {"/docs/index.html", kDocs, sizeof kDocs - 1},
};

TEST(AssetTable, LookupFallsBackInOrderAndAlwaysAnswersTheStartPage) {
  const AssetTable table(kFiles);
  struct Case {
    const char* request;
    const char* row;
  };
  // With no row of its own, /about finds /about.html and /docs finds /docs/index.html, with or
  // without a final slash. Anything unmatched, even a script or a malformed escape, gets the start
  // page and not an error.
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/app%20%C3%BC.js", "/assets/app ü.js"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const Case& c : cases) {
    auto asset = table.lookup(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.row) << c.request;
  }
  // Begin and end come from two separate lookups, so both must view the same stored bytes to form
  // a range.
  EXPECT_EQ(std::string(table.lookup("/about")->bytes.begin(), table.lookup("/about")->bytes.end()), "about");
}

TEST(AssetTable, TableWithoutStartPageAnswersNothingForUnknownPaths) {
  // Without an /index.html row there is nothing to fall back to, so an unknown path gives an empty
  // result.
  const EmbeddedFile only[] = {{"/a.css", kApp, 1}};
  const AssetTable table(only);
  EXPECT_FALSE(table.lookup("/b.css"));
  EXPECT_TRUE(table.lookup("/a.css"));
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
  // An escape needs two hex digits after the percent sign; with none, one or a wrong one the text
  // is kept as it is.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%G1"), "%G1");
}

TEST(AppContext, CarriesTheIdentityWindowPolicyAndTheEmbeddedStartPage) {
  const AppContext context = generate_app_context();
  EXPECT_EQ(context.product_name, "Vokt");
  // This literal has to change together with the program's version.
  EXPECT_EQ(context.version, "0.12.6");
  EXPECT_EQ(context.identifier, "com.vokt.desktop");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.url, "index.html");
  ASSERT_NE(context.assets, nullptr);
  auto start = context.assets->lookup("/");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->path, "/index.html");
  EXPECT_NE(std::string(start->bytes.begin(), start->bytes.end()).find("<h1>Vokt</h1>"), std::string::npos);

  const std::string& csp = context.content_security_policy;
  const char* directives[] = {"default-src 'self'", "; script-src 'self' 'unsafe-inline' 'unsafe-eval' ",
                              "; style-src 'self' 'unsafe-inline' ", "; connect-src 'self' ",
                              "; img-src 'self' data: blob: ", "; font-src 'self' data:", "; frame-src ",
                              "; worker-src 'self' blob:", "; form-action 'self' "};
  std::size_t at = 0;
  for (const char* d : directives) {
    const std::size_t found = csp.find(d, at);
    ASSERT_NE(found, std::string::npos) << d;
    // The next search starts at this match, so the directives must appear in the listed order. The
    // leading semicolon in the patterns makes each match begin a new directive.
    at = found;
  }
  // A header value cannot carry a line break, so the policy has to be a single line.
  EXPECT_EQ(csp.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vokt::config
