#pragma once
// Splits the bytes of standard input into lines while holding at most `max_line` bytes of an
// unfinished line. A longer line is dropped as its bytes arrive and reported once, at its end,
// with its first and last bytes (where a client writes the request's id), so a client that sends
// one cannot make the server hold it whole and still learns which request was refused.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vokt::mcp {

// The longest request line the server reads; a longer one is answered with an error.
inline constexpr std::size_t kMaxRequestLine = 4u << 20;
inline constexpr std::string_view kOversizedLineText = "Invalid request: line longer than 4 MiB";
// How much of each end of a dropped line is kept.
inline constexpr std::size_t kDroppedLineEnd = 64u << 10;

// The ends of a dropped line: at most `kept` bytes each (the whole line's when it is shorter
// than both together, then overlapping).
struct DroppedLine {
  std::string_view head;
  std::string_view tail;
};

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxRequestLine, std::size_t kept = kDroppedLineEnd)
      : max_line_(max_line), kept_(std::min(kept, max_line)) {}

  // Hands every line that `bytes` completes to `on_line(std::string_view)` (without its "\n"),
  // and calls `on_oversized(const DroppedLine&)` at the end of every line longer than the limit.
  // Each returns whether to go on; after a false the rest of `bytes` is dropped.
  template <class OnLine, class OnOversized>
  void feed(std::string_view bytes, OnLine&& on_line, OnOversized&& on_oversized) {
    while (!bytes.empty()) {
      const std::size_t nl = bytes.find('\n');
      const std::string_view piece = nl == std::string_view::npos ? bytes : bytes.substr(0, nl);
      if (discarding_) {
        keep_tail(piece);
        if (nl == std::string_view::npos) return;
        bytes.remove_prefix(nl + 1);
        if (!report_dropped(on_oversized)) return;
        continue;
      }
      if (pending_.size() + piece.size() > max_line_) {
        start_dropping(piece);
        if (nl == std::string_view::npos) return;
        bytes.remove_prefix(nl + 1);
        if (!report_dropped(on_oversized)) return;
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
      report_dropped(on_oversized);
    } else if (!pending_.empty()) {
      on_line(std::string_view(pending_));
    }
    release(pending_);
  }

  // Bytes held of the unfinished line, or of the ends of the line being dropped.
  std::size_t held() const { return pending_.capacity() + head_.capacity() + tail_.capacity(); }

 private:
  // The unfinished line and `piece` are more than a line may be: from here only their ends.
  void start_dropping(std::string_view piece) {
    head_.assign(pending_, 0, std::min(pending_.size(), kept_));
    head_.append(piece.substr(0, kept_ - head_.size()));
    tail_.assign(pending_, pending_.size() - std::min(pending_.size(), kept_));
    release(pending_);
    discarding_ = true;
    keep_tail(piece);
  }

  // The last `kept_` bytes of the dropped line so far, held in at most twice that.
  void keep_tail(std::string_view piece) {
    if (piece.size() >= kept_) {
      tail_.assign(piece.substr(piece.size() - kept_));
      return;
    }
    if (tail_.size() + piece.size() > 2 * kept_) tail_.erase(0, tail_.size() + piece.size() - kept_);
    tail_.append(piece);
  }

  template <class OnOversized>
  bool report_dropped(OnOversized&& on_oversized) {
    discarding_ = false;
    std::string_view tail(tail_);
    if (tail.size() > kept_) tail.remove_prefix(tail.size() - kept_);
    const bool go = on_oversized(DroppedLine{head_, tail});
    release(head_);
    release(tail_);
    return go;
  }

  static void release(std::string& text) {
    text.clear();
    text.shrink_to_fit();
  }

  std::size_t max_line_;
  std::size_t kept_;
  std::string pending_;
  std::string head_;
  std::string tail_;
  bool discarding_ = false;
};

}  // namespace vokt::mcp
