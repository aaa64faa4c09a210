#pragma once
// Text rules of the store: characters are Unicode scalar values, whitespace is the
// White_Space property, lower-casing is the full Unicode mapping (ICU).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vokt::mcp {

// Replaces each ill-formed UTF-8 sequence by one U+FFFD (the shared repair), so that the other
// helpers may assume valid input.
std::string sanitize_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

bool is_white_space(char32_t c);

// Decodes the scalar value starting at byte `pos` (< size) and advances `pos`. Meant for valid
// UTF-8; on other bytes it answers some value but never moves `pos` past the end of the text.
char32_t next_char(std::string_view text, std::size_t& pos);

std::string_view trim(std::string_view text);
std::vector<std::string_view> split_whitespace(std::string_view text);
std::size_t count_words(std::string_view text);

// Full lower-case mapping of the whole text, final sigma included.
std::string to_lower(std::string_view text);
// The same into `buffer`, which only grows, so that many short texts cost no allocation each.
// The answer points into `buffer`, which may hold more bytes after it.
std::string_view to_lower(std::string_view text, std::string& buffer);
// The same through ICU's whole-text mapping.
std::string to_lower_icu(std::string_view text);

// ASCII capitals lower-cased and every other byte kept, into `buffer` (which only grows). On the
// ASCII characters of a text this agrees with to_lower, which gives ASCII letters from other
// characters only for "i" (U+0130) and "k" (U+212A): see ascii_from_ascii_only.
std::string_view fold_ascii(std::string_view text, std::string& buffer);
// True for an ASCII byte that the full lower-case mapping of a non-ASCII character never yields.
constexpr bool ascii_from_ascii_only(char c) { return static_cast<unsigned char>(c) < 0x80 && c != 'i' && c != 'k'; }

std::size_t char_count(std::string_view text);
// Byte offset of the character with the given index (the text's size when past the end).
std::size_t char_to_byte(std::string_view text, std::size_t char_index);

// True when cutting at byte `pos` would split a character.
bool splits_char(std::string_view text, std::size_t pos);

}  // namespace vokt::mcp
