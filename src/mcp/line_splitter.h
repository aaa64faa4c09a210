#pragma once
// Splits the bytes of standard input into lines while holding at most `max_line` bytes of an
// unfinished line. A longer line is dropped as its bytes arrive and reported once, at its end,
// so a client that sends one cannot make the server hold it whole.

#include <cstddef>
#include <string>
#include <string_view>

namespace vokt::mcp {

// The longest request line the server reads; a longer one is answered with an error.
inline constexpr std::size_t kMaxRequestLine = 4u << 20;
inline constexpr std::string_view kOversizedLineText = "Invalid request: line longer than 4 MiB";

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxRequestLine) : max_line_(max_line) {}

  // Hands every line that `bytes` completes to `on_line(std::string_view)` (without its "\n"),
  // and calls `on_oversized()` at the end of every line longer than the limit. Each returns
  // whether to go on; after a false the rest of `bytes` is dropped.
  template <class OnLine, class OnOversized>
  void feed(std::string_view bytes, OnLine&& on_line, OnOversized&& on_oversized) {
    while (!bytes.empty()) {
      const std::size_t nl = bytes.find('\n');
      if (discarding_) {
        if (nl == std::string_view::npos) return;
        bytes.remove_prefix(nl + 1);
        discarding_ = false;
        if (!on_oversized()) return;
        continue;
      }
      const std::string_view piece = nl == std::string_view::npos ? bytes : bytes.substr(0, nl);
      if (pending_.size() + piece.size() > max_line_) {
        drop_pending();
        if (nl == std::string_view::npos) {
          discarding_ = true;
          return;
        }
        bytes.remove_prefix(nl + 1);
        if (!on_oversized()) return;
        continue;
      }
      if (nl == std::string_view::npos) {
        pending_.append(piece);
        return;
      }
      bytes.remove_prefix(nl + 1);
      bool go = true;
      if (pending_.empty()) {
        go = on_line(piece);
      } else {
        pending_.append(piece);
        go = on_line(std::string_view(pending_));
        pending_.clear();
      }
      if (!go) return;
    }
  }

  // At the end of input: the last line, when it had no "\n".
  template <class OnLine, class OnOversized>
  void finish(OnLine&& on_line, OnOversized&& on_oversized) {
    if (discarding_) {
      discarding_ = false;
      on_oversized();
    } else if (!pending_.empty()) {
      on_line(std::string_view(pending_));
    }
    drop_pending();
  }

  // Bytes held of the unfinished line.
  std::size_t held() const { return pending_.capacity(); }

 private:
  void drop_pending() {
    pending_.clear();
    pending_.shrink_to_fit();
  }

  std::size_t max_line_;
  std::string pending_;
  bool discarding_ = false;
};

}  // namespace vokt::mcp
