/*
 * Checks the text of the content security policy, the adding of script digests to it, and the
 * finished application context. The policy tests use made-up hosts and compare whole strings, so a
 * changed order or a lost space fails them. The context test then ties the two together: it
 * expects the context to hold the policy made from this build's own hosts, next to fixed identity
 * and window values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/build_settings.h"
#include "config/content_policy.h"

namespace vokt::config {
namespace {

// Each host is a different text, so two swapped fields would show in the policy. Field order is
// not output order: the ipc host is last here but comes right after 'self' in connect-src.
constexpr PolicyHosts kHosts{
    "https://*.id.example",       "https://api.id.example",      "https://img.id.example",
    "https://*.id-dev.example",   "https://login.maker.example", "https://accounts.maker.example",
    "https://api.maker.example",  "https://*.maker.example",     "https://challenge.example",
    "https://eu.i.stats.example", "https://eu.stats.example",    "https://eu-assets.i.stats.example",
    "wss://*.live.example",       "http://ipc.localhost",
};

TEST(ContentPolicy, IsOneTextWithTheDirectivesAndSourcesInTheirOrder) {
  EXPECT_EQ(content_security_policy(kHosts),
            "default-src 'self'; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://*.id.example https://login.maker.example "
            "https://accounts.maker.example https://challenge.example https://eu-assets.i.stats.example; "
            "style-src 'self' 'unsafe-inline' https://*.id.example; "
            "connect-src 'self' http://ipc.localhost https://*.id-dev.example https://api.id.example "
            "https://*.id.example https://login.maker.example https://accounts.maker.example https://api.maker.example "
            "https://*.maker.example https://eu.i.stats.example https://eu.stats.example "
            "https://eu-assets.i.stats.example wss://*.live.example; "
            "img-src 'self' data: blob: https://*.id.example https://img.id.example; "
            "font-src 'self' data:; "
            "frame-src https://*.id.example https://login.maker.example https://accounts.maker.example "
            "https://challenge.example; "
            "worker-src 'self' blob:; "
            "form-action 'self' https://*.id.example https://login.maker.example https://accounts.maker.example");
}

TEST(ContentPolicy, DigestsGoAtTheEndOfScriptSrcAndNoneLeaveThePolicyAlone) {
  const std::string base = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self'";
  // With no digests the policy must come back byte for byte, without even an extra space.
  EXPECT_EQ(policy_with_script_digests(base, {}), base);
  const std::vector<std::string_view> digests{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(policy_with_script_digests(base, digests),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-AAA=' 'sha256-BBB='; style-src 'self'");
  // Here script-src is the last directive and has no ";" after it, so the digests must go at the
  // end of the text instead of before a separator.
  EXPECT_EQ(policy_with_script_digests("worker-src 'self'; script-src 'self'", digests),
            "worker-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

TEST(AppContext, CarriesTheIdentityWindowPolicyUpdaterAndIcon) {
  const AppContext context = generate_app_context();
  EXPECT_EQ(context.product_name, "Vokt");
  EXPECT_EQ(context.version, "0.12.6");
  EXPECT_EQ(context.identifier, "com.vokt.desktop");

  const WindowConfig& w = context.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vokt");
  EXPECT_EQ(w.width, 1040);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 480);
  EXPECT_EQ(w.min_height, 320);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.shadow && w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.focus);

  const BuildSettings& settings = build_settings();
  // The real hosts come from the build settings, so the expected policy is computed from them. Its
  // wording is pinned by the ContentPolicy tests above.
  EXPECT_EQ(context.content_security_policy, content_security_policy(settings.hosts));
  EXPECT_EQ(context.updater.endpoints, std::vector<std::string>{std::string(settings.updater_endpoint)});
  EXPECT_TRUE(context.updater.endpoints.front().ends_with("/update-manifest.json"));
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
  EXPECT_EQ(context.external_binaries, std::vector<std::string>{"binaries/whisper-cli"});

  // The pointer checks are ASSERTs because the lines after them dereference the icon and the
  // assets; an EXPECT would let the test run on into a null pointer.
  ASSERT_NE(context.icon, nullptr);
  EXPECT_EQ(context.icon->size(), 4096u);
  int opaque = 0;
  // Four bytes make a pixel and the fourth is its alpha, so i takes 3, 7, 11 and so on. The 4096
  // bytes hold 1024 pixels, which is why a count of 1024 would mean that no pixel is transparent.
  for (std::size_t i = 3; i < context.icon->size(); i += 4) opaque += (*context.icon)[i] == 0xFF;
  EXPECT_GT(opaque, 600);   // a drawn image, not an empty one
  EXPECT_LT(opaque, 1024);  // with transparent corners

  ASSERT_NE(context.assets, nullptr);
  auto start = context.assets->lookup("/");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->path, "/index.html");
  ASSERT_NE(context.permissions, nullptr);
}

}  // namespace
}  // namespace vokt::config
