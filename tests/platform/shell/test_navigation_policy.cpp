/*
 * Runs tables of addresses through the navigation policy and compares the verdicts. A policy is
 * built from a content security policy text and keeps the sources of its frame-src directive. An
 * address then gets one of three answers: load it, allow it in a frame only, or refuse it. How one
 * source expression matches one address is tested on its own in the last table.
 */
#include <gtest/gtest.h>

#include "platform/shell/navigation_policy.h"

namespace vokt::shell {
namespace {

using Verdict = NavigationPolicy::Verdict;

// The scripts host is listed under script-src only. The first test expects it to be refused, which
// shows that other directives open nothing for frames.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' https://scripts.example.org; "
    "frame-src https://*.auth.vokt.se https://challenge.vokt.se http://127.0.0.1:47601; form-action 'self'";

TEST(NavigationPolicy, TheMainPageStaysHomeAndFramesShowOnlyWhatFrameSrcLists) {
  const NavigationPolicy policy(kPolicy);
  EXPECT_EQ(policy.frame_sources(), (std::vector<std::string>{"https://*.auth.vokt.se", "https://challenge.vokt.se",
                                                              "http://127.0.0.1:47601"}));
  struct Case {
    const char* uri;
    Verdict verdict;
  };
  const Case cases[] = {
      {"vokt://localhost/index.html", Verdict::Load},
      {"vokt://localhost", Verdict::Load},
      {"about:srcdoc", Verdict::Load},
      {"https://login.auth.vokt.se/sign-in?x=1", Verdict::FrameOnly},
      {"https://challenge.vokt.se/", Verdict::FrameOnly},
      {"http://127.0.0.1:47601/frame.html", Verdict::FrameOnly},
      // Everything else is refused before a request leaves.
      {"about:blank", Verdict::Refuse},
      {"vokt://localhost.example.com/", Verdict::Refuse},
      {"vokt://localhostx/", Verdict::Refuse},
      {"https://auth.vokt.se/", Verdict::Refuse},
      {"https://challenge.vokt.se.example.com/", Verdict::Refuse},
      {"https://example.com/?https://challenge.vokt.se/", Verdict::Refuse},
      {"https://scripts.example.org/", Verdict::Refuse},
      {"http://challenge.vokt.se/", Verdict::Refuse},
      {"https://challenge.vokt.se:8443/", Verdict::Refuse},
      {"http://127.0.0.1:47602/", Verdict::Refuse},
      {"http://127.0.0.1/", Verdict::Refuse},
      {"data:text/html,<p>x</p>", Verdict::Refuse},
      {"javascript:alert(1)", Verdict::Refuse},
      {"file:///etc/passwd", Verdict::Refuse},
      {"mailto:anna@example.com", Verdict::Refuse},
      {"blob:vokt://localhost/1234", Verdict::Refuse},
      {"", Verdict::Refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(policy.navigation(c.uri), c.verdict) << c.uri;
}

// In a browser a missing frame-src falls back to default-src. This policy does not follow that, so
// the host in default-src is refused, while the application's own page still loads.
TEST(NavigationPolicy, WithoutAFrameSrcNoForeignAddressIsLetThrough) {
  const NavigationPolicy policy("default-src 'self' https://example.com");
  EXPECT_TRUE(policy.frame_sources().empty());
  EXPECT_EQ(policy.navigation("https://example.com/"), Verdict::Refuse);
  EXPECT_EQ(policy.navigation("vokt://localhost/index.html"), Verdict::Load);
}

TEST(NavigationPolicy, SourceExpressionsMatchSchemeHostPortAndPath) {
  struct Case {
    const char* source;
    const char* uri;
    bool matches;
  };
  const Case cases[] = {
      {"https:", "https://any.example.com/x", true},
      {"https:", "http://any.example.com/x", false},
      {"http:", "https://any.example.com/x", true},
      {"HTTPS://Example.COM", "https://example.com/", true},
      {"https://example.com", "https://example.com:443/", true},
      {"https://example.com", "https://example.com:444/", false},
      {"http://example.com", "https://example.com/", true},
      {"https://example.com:*", "https://example.com:8443/", true},
      {"https://*.example.com", "https://a.b.example.com/", true},
      {"https://*.example.com", "https://example.com/", false},
      {"https://*.example.com", "https://badexample.com/", false},
      {"https://example.com/auth/", "https://example.com/auth/start", true},
      {"https://example.com/auth/", "https://example.com/other", false},
      {"https://example.com/auth", "https://example.com/auth", true},
      {"https://example.com/auth", "https://example.com/auth/more", false},
      {"https://example.com", "https://user@example.com/", true},
      {"https://example.com", "https://example.com@evil.example/", false},
      {"'self'", "https://example.com/", false},
      {"https://", "https://example.com/", false},
      {"https://example.com:99999", "https://example.com/", false},
      {"https://example.com", "ftp://example.com/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(source_matches(c.source, c.uri), c.matches) << c.source << " " << c.uri;
}

}  // namespace
}  // namespace vokt::shell
