// Signature checks against keys and signatures that minisign itself makes.

#include <gtest/gtest.h>

#include <stdlib.h>

#include "minisign_tool.h"
#include "platform/shell/plugins/minisign.h"

namespace vokt::shell::plugins {
namespace {

using test::base64;
using test::MinisignKey;

// A view without a copy: the string has to outlive it. A temporary in the argument of a verify
// call lasts until that call returns, which is enough.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_minisign()) GTEST_SKIP() << "needs minisign (scripts/deps.txt)";
    char templ[] = "/tmp/vokt-minisign.XXXXXX";
    dir_ = ::mkdtemp(templ);
    // Each pair gets its own folder, as the file names inside are fixed and a second pair in the
    // same one would overwrite the first.
    key_.emplace(dir_ / "a");
    other_.emplace(dir_ / "b");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Key for tests that are not about parsing. A parse failure marks the test as failed and hands
  // back an empty key, so the result is never read when there is none.
  MinisignPublicKey parsed(const MinisignKey& key) {
    auto result = parse_minisign_public_key(base64(key.public_text()));
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? result.value() : MinisignPublicKey{};
  }

  std::filesystem::path dir_;
  std::optional<MinisignKey> key_, other_;
};

TEST_F(Minisign, PrehashedAndLegacySignaturesVerifyInEveryTextForm) {
  // The control bytes at the end show that the message is taken as bytes and not as lines of text.
  const std::string message = "the new program\n\x01\x02";
  for (bool legacy : {false, true}) {
    const std::string signature = key_->sign(message, legacy, "timestamp:1 file:vokt");
    // The three forms are the whole key file, the same in Base64, and the file without its comment
    // line, leaving just the key line.
    for (const std::string& key_form : {key_->public_text(), base64(key_->public_text()),
                                        key_->public_text().substr(key_->public_text().find('\n') + 1)}) {
      auto key = parse_minisign_public_key(key_form);
      ASSERT_TRUE(key) << key.error();
      for (const std::string& sig_form : {signature, base64(signature)}) {
        auto verified = verify_minisign(key.value(), sig_form, bytes_of(message));
        ASSERT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
        // A successful check returns the trusted comment, exactly as it was given when signing.
        EXPECT_EQ(verified.value(), "timestamp:1 file:vokt");
      }
    }
  }
}

TEST_F(Minisign, TamperedMessageSignatureCommentOrKeyIsRefused) {
  const std::string message = "the new program";
  const MinisignPublicKey key = parsed(*key_);
  for (bool legacy : {false, true}) {
    const std::string signature = key_->sign(message, legacy);
    EXPECT_FALSE(verify_minisign(key, signature, bytes_of(message + "!")));
    // An empty message must fail like a changed one, so a download of no bytes cannot pass.
    EXPECT_FALSE(verify_minisign(key, signature, bytes_of("")));
    EXPECT_FALSE(verify_minisign(parsed(*other_), signature, bytes_of(message)));

    // The trusted comment is bound to the signature by the global signature.
    std::string changed_comment = signature;
    // The newline in the search text keeps "untrusted comment: " in the first line from matching.
    // The pattern is 18 characters long, so the 4 after it are "test", and "test release" becomes
    // "evil release".
    changed_comment.replace(changed_comment.find("\ntrusted comment: ") + 18, 4, "evil");
    auto comment = verify_minisign(key, changed_comment, bytes_of(message));
    ASSERT_FALSE(comment);
    // The error must name the trusted comment, which proves that this check failed and not the one
    // on the message.
    EXPECT_NE(comment.error().find("betrodda kommentar"), std::string::npos);

    // A key with the same id but other key bytes: the signature itself fails.
    MinisignPublicKey forged = parsed(*other_);
    // Without the copied id the mismatch of ids could already refuse the key, as for `other_`
    // above, and the signature check would not be reached.
    forged.key_id = key.key_id;
    EXPECT_FALSE(verify_minisign(forged, signature, bytes_of(message)));
  }
}

TEST_F(Minisign, MalformedTextsAreRefused) {
  const MinisignPublicKey key = parsed(*key_);
  const std::string signature = key_->sign("x");
  // Besides the empty and the meaningless text, one signature is cut at half its length and one
  // lacks its first line, so every line has to be present and in its place.
  const std::string lines[] = {"", "garbage", signature.substr(0, signature.size() / 2),
                               signature.substr(signature.find('\n') + 1)};
  for (const std::string& text : lines) EXPECT_FALSE(verify_minisign(key, text, bytes_of("x"))) << text;
  // "AAAA" is valid Base64 but decodes to just 3 bytes, far too few for a key; "hello" decodes
  // well and is no key text.
  for (const std::string& text : {std::string(), std::string("untrusted comment: x\nAAAA"), base64("hello")})
    EXPECT_FALSE(parse_minisign_public_key(text)) << text;
}

}  // namespace
}  // namespace vokt::shell::plugins
