#pragma once
// Checks on JSON text from outside (protocol lines, files, the page, stored columns) made before
// a parser builds a tree: a tree nested deeply enough makes every recursive walk over it (copy,
// dump, comparison) run out of stack, and the JSON parser takes a NUL byte for the end of its
// input, so text after one would go unread.

#include <cstddef>
#include <string_view>

namespace vokt {

// Arrays and objects nested deeper than this are refused by every reader of outside JSON.
inline constexpr std::size_t kMaxJsonDepth = 128;

enum class JsonTextFault {
  None,
  NulByte,  // a NUL byte anywhere: never valid in JSON text, inside a string or out of it
  TooDeep,  // arrays and objects nested deeper than the limit
};

// One pass over the bytes, no recursion. Brackets inside strings do not count; the text need not
// be valid JSON (the parser judges that), so the depth is an upper bound of what it would build.
inline JsonTextFault json_text_fault(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (c == '\0') return JsonTextFault::NulByte;
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return JsonTextFault::TooDeep;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return JsonTextFault::None;
}

// The reader's description of a fault, in the words of a JSON reader.
inline std::string_view json_text_fault_text(JsonTextFault fault) {
  switch (fault) {
    case JsonTextFault::NulByte: return "invalid character NUL in JSON text";
    case JsonTextFault::TooDeep: return "recursion limit exceeded";
    case JsonTextFault::None: break;
  }
  return {};
}

}  // namespace vokt
