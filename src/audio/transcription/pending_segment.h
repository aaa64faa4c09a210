#pragma once
// How one speech segment's transcription ends, and the bookkeeping it reports to.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vokt::transcription {

enum class TranscriptionOutcome { Text = 0, Empty = 1, Failed = 2 };

// One piece of the session's live transcript (no row id, no recording id yet).
struct LiveSegment {
  double start_time = 0.0;
  double end_time = 0.0;
  std::string text;
  std::string speaker;
};

struct SegmentResult {
  TranscriptionOutcome outcome = TranscriptionOutcome::Failed;
  const char* error_code = "unknown";
  std::optional<std::int32_t> exit_code;
};

// The recording session's side of a job: implemented by the audio engine (and by tests).
class SegmentSink {
 public:
  virtual ~SegmentSink() = default;
  // Appends to the session's live segments under the session's mutex.
  virtual void append_live_segment(LiveSegment segment) = 0;
  // Called exactly once, when the segment's job is over, whichever way it ended.
  virtual void segment_finished(const SegmentResult& result) = 0;
};

// Move-only; completes the segment exactly once: on `complete()` or when destroyed.
class PendingSegment {
 public:
  PendingSegment() = default;
  explicit PendingSegment(std::unique_ptr<SegmentSink> sink) : sink_(std::move(sink)) {}
  PendingSegment(PendingSegment&&) noexcept = default;
  PendingSegment& operator=(PendingSegment&& other) noexcept {
    if (this != &other) {
      complete();
      sink_ = std::move(other.sink_);
      result_ = other.result_;
    }
    return *this;
  }
  PendingSegment(const PendingSegment&) = delete;
  PendingSegment& operator=(const PendingSegment&) = delete;
  ~PendingSegment() { complete(); }

  void set_text() { result_ = {TranscriptionOutcome::Text, result_.error_code, result_.exit_code}; }
  void set_empty() { result_ = {TranscriptionOutcome::Empty, result_.error_code, result_.exit_code}; }
  void set_failed(const char* code, std::optional<std::int32_t> exit_code = std::nullopt) {
    result_ = {TranscriptionOutcome::Failed, code, exit_code};
  }
  const SegmentResult& result() const { return result_; }

  void append_live_segment(LiveSegment segment) {
    if (sink_) sink_->append_live_segment(std::move(segment));
  }

  void complete() {
    if (!sink_) return;
    auto sink = std::move(sink_);
    try {
      sink->segment_finished(result_);
    } catch (...) {
    }
  }

 private:
  std::unique_ptr<SegmentSink> sink_;
  SegmentResult result_;
};

}  // namespace vokt::transcription
