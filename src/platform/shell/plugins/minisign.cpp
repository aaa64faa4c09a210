/*
 * Text is first brought to its plain form by unwrap, cut into lines and decoded from Base64, then
 * checked by exact length and algorithm letters before any bytes are copied out. Parsing a
 * signature also compares the key id and verifies the trusted comment, while the verify functions
 * check the message or file alone. They hand back the comment on the strength of that earlier
 * check, so a MinisignSignature must come from parse_minisign_signature. Everything that calls
 * libsodium first goes through sodium_ready.
 */
#include "platform/shell/plugins/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/release/os_reason.h"

namespace vokt::shell::plugins {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped, but
// one in the middle is kept and so upsets the line counts the parsers demand: "a\r\nb\n\n" gives
// "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && trim_line(lines.back()).empty()) lines.pop_back();
  return lines;
}

bool sodium_ready() {
  // sodium_init answers 1 when the library was already set up, so only a negative value is a
  // failure. The static runs it once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// A text that is not itself in the key or signature form may be the Base64 of it.
std::string unwrap(std::string_view text) {
  const std::string_view trimmed = trim_line(text);
  if (trimmed.starts_with(kUntrusted) || trimmed.find('\n') != std::string_view::npos) return std::string(text);
  // A bare key line is valid Base64 too, but decodes to bytes that begin with "Ed"; asking for the
  // comment prefix keeps such a line as it is.
  if (auto decoded = decode_base64(trimmed); decoded && decoded->starts_with(kUntrusted)) return *decoded;
  return std::string(text);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Three bytes for four characters, plus three because the division rounds down: the 56
  // characters of a key line get 45 bytes of room and use 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it can't use and still reports
  // success, so `end` must be compared with the end of the text to refuse trailing rubbish.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const std::string unwrapped = unwrap(text);
  const std::vector<std::string_view> lines = lines_of(unwrapped);
  std::string_view key_line;
  // With two lines the first must be the comment; a single line is taken as the key itself. The
  // views refer to `unwrapped`, which lives until the return.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    key_line = trim_line(lines[1]);
  } else if (lines.size() == 1) {
    key_line = trim_line(lines[0]);
  } else {
    return Error{"Uppdateringsnyckeln har fel form"};
  }
  const auto raw = decode_base64(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return Error{"Uppdateringsnyckeln har fel form"};
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(const MinisignPublicKey& key, std::string_view text) {
  if (!sodium_ready()) return Error{"Signaturen kunde inte kontrolleras"};
  const Error malformed{"Uppdateringens signatur har fel form"};
  const std::string unwrapped = unwrap(text);
  const std::vector<std::string_view> lines = lines_of(unwrapped);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return malformed;
  const auto sig = decode_base64(trim_line(lines[1]));
  const auto global = decode_base64(trim_line(lines[3]));
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The sizes must be
  // settled here, as the copies below read fixed lengths.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return malformed;
  MinisignSignature parsed;
  // "ED" marks a signature over the digest and "Ed" one over the bytes themselves; other letters
  // are refused.
  parsed.prehashed = sig->compare(0, 2, "ED") == 0;
  if (!parsed.prehashed && sig->compare(0, 2, "Ed") != 0) return malformed;
  // Compared before any verification, so that a different key gets its own message instead of a
  // plain mismatch.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return Error{"Uppdateringen är signerad med en annan nyckel"};
  std::memcpy(parsed.signature.data(), sig->data() + 10, crypto_sign_BYTES);
  std::memcpy(parsed.global_signature.data(), global->data(), crypto_sign_BYTES);
  // Not passed through trim_line: the comment is signed byte for byte, and losing a trailing space
  // would make the check below fail.
  parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));

  // The global signature covers the file's signature followed by the trusted comment.
  std::vector<unsigned char> signed_comment(parsed.signature.begin(), parsed.signature.end());
  signed_comment.insert(signed_comment.end(), parsed.trusted_comment.begin(), parsed.trusted_comment.end());
  if (crypto_sign_verify_detached(parsed.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return Error{"Uppdateringens betrodda kommentar stämmer inte"};
  return parsed;
}

// The global signature is not looked at again here; the comment returned was verified when
// `signature` was parsed.
Result<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                    std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return Error{"Signaturen kunde inte kontrolleras"};
  const Error invalid{"Uppdateringens signatur stämmer inte"};
  if (signature.prehashed) {
    // The full 64 bytes are needed, since the digest's length is part of BLAKE2b's result: a
    // shorter one would be a different hash, not a prefix of this.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, message.data(), message.size(), nullptr, 0);
    if (crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) != 0)
      return invalid;
  } else if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) !=
             0) {
    return invalid;
  }
  return signature.trusted_comment;
}

Result<std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd) {
  if (!sodium_ready()) return Error{"Signaturen kunde inte kontrolleras"};
  const auto unreadable = [](int error) {
    return Error{fmt::format("Uppdateringen kunde inte läsas: {}", release::os_reason(error))};
  };
  // Moves the descriptor's own offset, so the caller's position is lost; a descriptor that can't
  // seek, such as a pipe, ends here with an error.
  if (::lseek(fd, 0, SEEK_SET) != 0) return unreadable(errno);
  if (!signature.prehashed) {
    struct stat size {};
    if (::fstat(fd, &size) != 0) return unreadable(errno);
    // mmap refuses a length of 0, so an empty file is checked as an empty message.
    if (size.st_size == 0) return verify_minisign(key, signature, {});
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return unreadable(errno);
    // The result owns its text, so nothing refers to the mapping once it is released.
    auto verified = verify_minisign(key, signature,
                                    {static_cast<const std::uint8_t*>(mapped), static_cast<std::size_t>(size.st_size)});
    ::munmap(mapped, static_cast<std::size_t>(size.st_size));
    return verified;
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(256 * 1024);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read broken off by a signal has taken nothing from the file and is simply repeated;
    // treating it as an error would refuse a good download.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(errno);
    if (n == 0) break;
    // Short reads do no harm: the digest depends on the bytes and their order, not on how they are
    // divided. It must match the one-shot digest in verify_minisign, so both use the same length
    // and no key.
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  if (crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) != 0)
    return Error{"Uppdateringens signatur stämmer inte"};
  return signature.trusted_comment;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                    std::span<const std::uint8_t> message) {
  auto parsed = parse_minisign_signature(key, signature);
  if (!parsed) return Error{parsed.error()};
  return verify_minisign(key, parsed.value(), message);
}

}  // namespace vokt::shell::plugins
