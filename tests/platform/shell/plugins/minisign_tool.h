/*
 * Runs the minisign program to create key pairs and signatures, and moves their files into strings
 * the tests can pass on or alter. A `MinisignKey` makes its pair on construction and keeps using
 * the same folder, so that folder must last as long as the key signs. Results of the program are
 * not checked here, hence tests ask `have_minisign` first.
 */
#pragma once
// Keys and signatures made at test time with the minisign program.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vokt::test {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spill(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool have_minisign() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

// A key pair without a password in `dir`; the public key's text form.
struct MinisignKey {
  std::filesystem::path dir;
  // These initializers read `dir`, so `dir` has to stay declared before them.
  std::filesystem::path pub = dir / "key.pub";
  std::filesystem::path sec = dir / "key.sec";

  explicit MinisignKey(std::filesystem::path folder) : dir(std::move(folder)) {
    std::filesystem::create_directories(dir);
    const std::string command = "minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
  }

  std::string public_text() const { return slurp(pub); }

  // The ".minisig" text of `bytes`, prehashed or in the legacy form.
  std::string sign(const std::string& bytes, bool legacy = false, const std::string& trusted = "test release") const {
    const auto file = dir / "payload.bin";
    // The payload has a fixed name in the key's folder, so each call overwrites the one before and
    // two calls on one key must not overlap.
    spill(file, bytes);
    const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec.string() + "' -t '" +
                                trusted + "' -m '" + file.string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    std::string signature = slurp(file.string() + ".minisig");
    // Removing the file keeps a later call from reading this signature again if the program then
    // fails to write one.
    std::filesystem::remove(file.string() + ".minisig");
    return signature;
  }
};

// Base64 as the build settings and the manifest carry the texts.
inline std::string base64(const std::string& bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes form 24 bits, read out as four groups of 6. The bound `i + 2` keeps all three
  // reads inside the text.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One byte is left: "A" is 65, shifted to 0x410000, which gives index 16 twice and so "QQ==".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes are left: "AB" gives indexes 16, 20 and 8, so "QUI=".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace vokt::test
