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

// Answers the trusted comment when `signature` (the ".minisig" text, or its Base64) is a valid
// signature of `message` by `key`.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                    std::span<const std::uint8_t> message);

// Base64 (standard alphabet, padding required), or nothing when the text is not.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vokt::shell::plugins
