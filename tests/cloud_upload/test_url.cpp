// The upload address check against Node's WHATWG `URL`: a golden table made with node
// (data/url_golden.json from data/url_cases.json through data/url_golden.js).

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud_upload/cloud_upload.h"
#include "cloud_upload/whatwg_url.h"

namespace vokt::cloud_upload {
namespace {

const std::string kData = std::string(VOKT_SOURCE_DIR) + "/tests/cloud_upload/data/";

nlohmann::json load_golden() {
  std::ifstream in(kData + "url_golden.json");
  // A missing or cut-off golden file makes parse throw, which fails the calling test instead of
  // letting it compare against an empty table.
  return nlohmann::json::parse(in);
}

bool special_not_file(const std::string& protocol) {
  return protocol == "http:" || protocol == "https:" || protocol == "ws:" || protocol == "wss:" || protocol == "ftp:";
}

TEST(UploadUrl, ParserMatchesNodeOnTheTable) {
  auto rows = load_golden();
  ASSERT_GT(rows.size(), 100u);
  for (const auto& row : rows) {
    const std::string input = row["input"];
    SCOPED_TRACE("input: " + nlohmann::json(input).dump());
    auto mine = parse_whatwg_url(input);
    auto allowed = allowed_server_url(input);
    // For a row node refuses, the parser may still return a value as long as its parsed flag is
    // false, and no address may be allowed. The continue keeps the fields below from being read on
    // such a row.
    if (!row["ok"].get<bool>()) {
      EXPECT_FALSE(mine && mine->parsed) << "node refuses it, we parsed " << mine->href();
      EXPECT_FALSE(allowed);
      continue;
    }
    ASSERT_TRUE(mine) << "node reads " << row["href"];
    EXPECT_EQ(mine->scheme + ":", row["protocol"].get<std::string>());
    // Only these five schemes are compared down to href and host. For other schemes, such as
    // file:, the test checks just the scheme and the allowed verdict.
    if (special_not_file(row["protocol"])) {
      ASSERT_TRUE(mine->parsed);
      EXPECT_EQ(mine->href(), row["href"].get<std::string>());
      EXPECT_EQ(mine->host, row["hostname"].get<std::string>());
    }
    EXPECT_EQ(allowed.has_value(), row["allowed"].get<bool>());
    if (allowed) {
      // What is sent is what was checked, without the fragment.
      std::string href = row["href"];
      EXPECT_EQ(*allowed, href.substr(0, href.find('#')));
    }
  }
}

TEST(UploadUrl, GoldenTableIsWhatNodeSays) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  std::string command = "node '" + kData + "url_golden.js' '" + kData + "url_cases.json'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  // Reading goes on until fread returns 0 at the end of the output. The exit status from pclose is
  // checked before parsing, so a failing script is reported as such and not as broken JSON.
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof(buf), pipe)) out.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(nlohmann::json::parse(out), load_golden());
}

TEST(UploadUrl, AllowedAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // With https the host is free, while http passes here only for loopback hosts. The whole host
  // counts: "localhost.evil.example" is refused although it begins with "localhost".
  const Case cases[] = {
      {"https://any.host.example/api/v1/upload", true},
      {"HTTPS://Upper.Example/", true},
      {"http://localhost:3000/x", true},
      {"http://127.0.0.1/", true},
      {"http://[::1]:8080/", true},
      {"http://LOCALHOST/", true},
      {"http://192.168.0.2/", false},
      {"http://localhost.evil.example/", false},
      {"ws://localhost/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///tmp/x", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_server_url(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace vokt::cloud_upload
