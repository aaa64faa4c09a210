#pragma once
// A record stream on one PulseAudio source, connected and ready when open() returns. Its data
// and failure callbacks run on the connection's main-loop thread with the main-loop lock held;
// they must not block. Destroying the stream disconnects it; once the destructor has returned
// neither callback runs again and both have been released.

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/result.h"
#include "platform/audio/pulse/pulse_connection.h"

namespace vokt::platform::pulse {

struct RecordStreamParams {
  std::string source;  // PulseAudio source name
  std::string stream_name;
  pa_sample_spec sample_format{};
  std::optional<pa_channel_map> map;  // absent: PulseAudio's default for the channel count
  pa_stream_flags_t flags = PA_STREAM_NOFLAGS;
  std::uint32_t fragment_bytes = 0;  // 0: the server's default
};

class PulseRecordStream {
 public:
  using OnData = std::function<void(const void* data, std::size_t bytes)>;
  // Called at most once, with PulseAudio's error text, when the stream fails or the connection
  // is lost.
  using OnFailure = std::function<void(const std::string& error_text)>;

  static Result<std::unique_ptr<PulseRecordStream>> open(std::shared_ptr<PulseConnection> connection,
                                                         const RecordStreamParams& params, OnData on_data,
                                                         OnFailure on_failure);
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // Starts (uncorks) a stream opened with PA_STREAM_START_CORKED, or one that cork() paused.
  // A stream that dates its buffers starts its timing afresh (a quick series of answers before
  // the first block goes out): while it was corked its bytes stood still and time did not.
  Status uncork();
  // Pauses the stream on the server: nothing is sent, nothing wakes the main loop for it, and
  // a failure of its device is still reported. What the server had sent before is dropped.
  Status cork();
  // Peak-detect meters read their value under the main-loop lock.
  PulseConnection& connection() { return *connection_; }

 private:
  struct Core;
  PulseRecordStream(std::shared_ptr<PulseConnection> connection, std::unique_ptr<Core> core);
  static void on_state(pa_stream* stream, void* core);
  static void on_read(pa_stream* stream, std::size_t bytes, void* core);
  static void ask_timing(pa_stream* stream, Core* core);
  Status set_corked(bool corked);

  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<Core> core_;
};

}  // namespace vokt::platform::pulse
