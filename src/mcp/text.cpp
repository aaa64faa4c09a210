#include "mcp/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <unicode/ucasemap.h>

#include "lib/core/utf8.h"

namespace vokt::mcp {
namespace {

// The number of ASCII bytes at the start of a little-endian word, given its high bits (not 0).
std::size_t ascii_prefix(std::uint64_t high_bits) {
  static_assert(std::endian::native == std::endian::little);
  return static_cast<std::size_t>(std::countr_zero(high_bits)) / 8;
}

// ASCII lower-casing of eight bytes that are all ASCII.
std::uint64_t ascii_lower8(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  const std::uint64_t at_least_a = word + ones * (0x80 - 'A');
  const std::uint64_t above_z = word + ones * (0x80 - 'Z' - 1);
  const std::uint64_t upper = (at_least_a & ~above_z) & (ones * 0x80);
  return word | (upper >> 2);
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    // Plain ASCII eight bytes at a time; in a word with other bytes, up to the first of them.
    while (pos + 8 <= size) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + pos, 8);
      const std::uint64_t high = word & 0x8080808080808080ULL;
      if (high != 0) {
        pos += ascii_prefix(high);
        break;
      }
      pos += 8;
    }
    while (pos < size && data[pos] < 0x80) ++pos;
    if (pos >= size) break;
    // Two-byte characters (Latin letters such as å, ä, ö) inline, the rest in full.
    if (data[pos] >= 0xC2 && data[pos] <= 0xDF && pos + 1 < size && (data[pos + 1] & 0xC0) == 0x80) {
      pos += 2;
      continue;
    }
    const Utf8Step step = utf8_step(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  return utf8_lossy(text);
}

bool is_white_space(char32_t c) { return vokt::is_white_space(c); }

char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : 4;
  char32_t c = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  // A sequence cut off by the end of the text ends there: no position past the end ever leaves.
  len = std::min(len, s.size() - pos);
  for (std::size_t i = 1; i < len; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  }
  pos += len;
  return c;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_char(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_white_space(next_char(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = next_char(text, pos);
    if (is_white_space(c)) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, here - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::size_t count_words(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool space = is_white_space(next_char(text, pos));
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

std::string to_lower(std::string_view text) {
  std::string buffer;
  const std::size_t size = to_lower(text, buffer).size();
  buffer.resize(size);
  return buffer;
}

std::string_view to_lower(std::string_view text, std::string& buffer) {
  // Outside the final-sigma rule the full lower-case mapping of a character does not depend on
  // its neighbours, so characters can be mapped one by one: ASCII inline, two-byte characters
  // from a table built once with ICU, the rest through ICU. Texts with a capital sigma take
  // ICU's whole-text path.
  if (text.find("\xCE\xA3") != std::string_view::npos) {
    buffer = to_lower_icu(text);
    return buffer;
  }
  struct Mapped {
    char bytes[6];
    std::uint8_t size;
  };
  static const std::vector<Mapped> two_byte = [] {
    std::vector<Mapped> table(0x800);
    for (char32_t c = 0x80; c < 0x800; ++c) {
      const char bytes[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      const std::string lower = to_lower_icu(std::string_view(bytes, 2));
      Mapped& m = table[c];
      m.size = static_cast<std::uint8_t>(std::min<std::size_t>(lower.size(), sizeof m.bytes));
      std::memcpy(m.bytes, lower.data(), m.size);
    }
    return table;
  }();
  // A lower-case character never takes more than one and a half times the bytes of its capital;
  // the buffer below relies on it.
  static const bool table_fits =
      std::all_of(two_byte.begin(), two_byte.end(), [](const Mapped& m) { return m.size <= 3; });
  if (!table_fits) {
    buffer = to_lower_icu(text);
    return buffer;
  }
  const std::size_t size = text.size();
  std::string& out = buffer;
  if (out.size() < size + size / 2 + 16) out.resize(size + size / 2 + 16);
  char* o = out.data();
  std::size_t w = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t pos = 0; pos < size;) {
    // ASCII eight bytes at a time; the buffer's slack takes the whole word even when only its
    // ASCII start counts.
    if (pos + 8 <= size) {
      std::uint64_t word = 0;
      std::memcpy(&word, in + pos, 8);
      const std::uint64_t high = word & 0x8080808080808080ULL;
      const std::size_t ascii = high == 0 ? 8 : ascii_prefix(high);
      if (ascii > 0) {
        const std::uint64_t lower = ascii_lower8(word & ~(0x0101010101010101ULL * 0x80));
        std::memcpy(o + w, &lower, 8);
        w += ascii;
        pos += ascii;
        continue;
      }
    }
    const unsigned char b = in[pos];
    if (b < 0x80) {
      o[w++] = static_cast<char>(b + ((b >= 'A' && b <= 'Z') ? 32 : 0));
      ++pos;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF && pos + 1 < size) {
      const Mapped& m = two_byte[((b & 0x1Fu) << 6) | (in[pos + 1] & 0x3Fu)];
      std::memcpy(o + w, m.bytes, m.size);
      w += m.size;
      pos += 2;
      continue;
    }
    const std::size_t start = pos;
    next_char(text, pos);
    const std::string lower = to_lower_icu(text.substr(start, pos - start));
    if (w + lower.size() + (size - pos) * 2 > out.size()) {
      out.resize(w + lower.size() + (size - pos) * 2 + 16);
      o = out.data();
    }
    std::memcpy(o + w, lower.data(), lower.size());
    w += lower.size();
  }
  return std::string_view(out.data(), w);
}

std::string_view fold_ascii(std::string_view text, std::string& buffer) {
  const std::size_t size = text.size();
  if (buffer.size() < size + 8) buffer.resize(size + 8);
  char* out = buffer.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = ones * 0x80;
  std::size_t pos = 0;
  for (; pos + 8 <= size; pos += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, in + pos, 8);
    // A capital is a byte without its high bit whose low seven bits lie in 'A'..'Z'; no byte
    // carries into the next.
    const std::uint64_t low = word & ~high;
    const std::uint64_t capitals = (low + ones * (0x80 - 'A')) & ~(low + ones * (0x80 - 'Z' - 1)) & ~word & high;
    word |= capitals >> 2;
    std::memcpy(out + pos, &word, 8);
  }
  for (; pos < size; ++pos) out[pos] = static_cast<char>(in[pos] >= 'A' && in[pos] <= 'Z' ? in[pos] + 32 : in[pos]);
  return std::string_view(out, size);
}

std::string to_lower_icu(std::string_view text) {
  if (text.empty()) return {};
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  std::string out(text.size() + text.size() / 8 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                             static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(len) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return std::string(text);
}

std::size_t char_count(std::string_view text) {
  // Characters are the bytes that are not continuation bytes (10xxxxxx).
  std::size_t continuation = 0;
  std::size_t pos = 0;
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    // One bit (bit 7) per continuation byte; the multiply sums them into the top byte.
    const std::uint64_t marks = (word & ~(word << 1) & 0x8080808080808080ULL) >> 7;
    continuation += static_cast<std::size_t>((marks * 0x0101010101010101ULL) >> 56);
  }
  for (; pos < text.size(); ++pos) continuation += (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80 ? 1 : 0;
  return text.size() - continuation;
}

std::size_t char_to_byte(std::string_view text, std::size_t char_index) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == char_index) return i;
      ++n;
    }
  }
  return text.size();
}

bool splits_char(std::string_view text, std::size_t pos) {
  return pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
}

}  // namespace vokt::mcp
