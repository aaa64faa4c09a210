/*
 * Pins down how an update is chosen: version strings are put in order, then a JSON manifest is
 * read against the running version. Parsing has three outcomes that the tests keep apart: an
 * error, a success with nothing inside, and a success holding a release. The expected values are
 * those of a linux-x86_64 build.
 */
#include <gtest/gtest.h>

#include "platform/shell/plugins/update_manifest.h"

namespace vokt::shell::plugins {
namespace {

TEST(UpdateVersions, CompareAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    // No value means that one side is not a valid version, which differs from 0, meaning equal.
    std::optional<int> order;
  } cases[] = {
      {"0.12.6", "0.12.6", 0},
      {"0.12.7", "0.12.6", 1},
      {"0.12.10", "0.12.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.13.0", "0.12.6", 1},
      {"0.13.0-beta.1", "0.13.0", -1},
      {"0.13.0-beta.2", "0.13.0-beta.10", -1},
      {"0.13.0-alpha", "0.13.0-1", 1},
      {"0.13.0+build.5", "0.13.0", 0},
      {"0.13", "0.12.6", std::nullopt},
      {"01.0.0", "0.1.0", std::nullopt},
      {"a.b.c", "0.1.0", std::nullopt},
  };
  // Compared exactly, so the result must be -1, 0 or 1. Numeric pre-release parts compare as
  // numbers, so beta.2 comes before beta.10.
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateManifest, NewerReleaseForThisPlatformOnly) {
  const std::string good = R"({"version":"v0.13.0","notes":"Nyheter","pub_date":"2026-05-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://x/w","signature":"sw"},
                 "linux-x86_64":{"url":"https://x/l","signature":"sl"}}})";
  auto release = parse_update_manifest(good, "0.12.6");
  ASSERT_TRUE(release) << release.error();
  ASSERT_TRUE(release.value());
  EXPECT_EQ(release.value()->version, "0.13.0");
  EXPECT_EQ(release.value()->notes, "Nyheter");
  EXPECT_EQ(release.value()->date, "2026-05-01T10:00:00Z");
  EXPECT_EQ(release.value()->url, "https://x/l");
  EXPECT_EQ(release.value()->signature, "sl");

  // Same or older: nothing to offer, whatever the platforms say.
  for (const char* current : {"0.13.0", "0.14.0"}) {
    auto none = parse_update_manifest(good, current);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value());
  }

  const char* failing[] = {
      R"({"version":"0.13.0","platforms":{"windows-x86_64":{"url":"https://x/w","signature":"s"}}})",
      R"({"version":"0.13.0","platforms":{"linux-x86_64":{"url":"https://x/l"}}})",
      R"({"version":"0.13.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
      R"({"version":"0.13.0"})",
      R"({"version":"soon","platforms":{}})",
      R"([1,2])",
      "not json",
  };
  for (const char* text : failing) EXPECT_FALSE(parse_update_manifest(text, "0.12.6")) << text;
  // Relies on the Windows-only manifest staying first in the list, since the error must name the
  // platform that was looked for.
  auto other = parse_update_manifest(failing[0], "0.12.6");
  EXPECT_NE(other.error().find("linux-x86_64"), std::string::npos) << other.error();
}

}  // namespace
}  // namespace vokt::shell::plugins
