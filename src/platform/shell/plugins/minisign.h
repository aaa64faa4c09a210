#pragma once
// Checking minisign signatures: the public key and the signature in their text forms, Ed25519
// over the file (legacy) or over its BLAKE2b-512 digest (prehashed), and the global signature
// that binds the trusted comment to the signature.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Takes the key's two-line text form, its Base64 line alone, or the Base64 of the text form
// (as the build settings carry it).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// A signature read from its ".minisig" text (or the Base64 of that text), not yet checked
// against any file.
struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the signature's form and refuses one made with another key than `key`; the trusted
// comment is checked here already (it needs no file), so a comment that was not signed is
// refused before anything is downloaded.
Result<MinisignSignature> parse_minisign_signature(const MinisignPublicKey& key, std::string_view text);

// Answers the trusted comment when `signature` is a valid signature of `message` by `key`.
Result<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                    std::span<const std::uint8_t> message);
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                    std::span<const std::uint8_t> message);
// The same over the file open at `fd`, read from its start: a prehashed signature is checked as
// the file streams through the digest; a legacy one, which signs the bytes themselves, over the
// file mapped into memory.
Result<std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd);

// Base64 (standard alphabet, padding required), or nothing when the text is not.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vokt::shell::plugins
