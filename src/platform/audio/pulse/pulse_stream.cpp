#include "platform/audio/pulse/pulse_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/audio/audio_backend.h"
#include "platform/audio/pulse/stream_clock.h"
#include "platform/audio/pulse/timing_trace.h"

namespace vokt::platform::pulse {

struct PulseRecordStream::Core {
  PulseConnection* connection = nullptr;
  pa_stream* stream = nullptr;
  OnData on_data;
  OnFailure on_failure;
  // Set on the main-loop thread (under the wait lock, through mark_done).
  bool ready = false;
  bool ended = false;
  bool cork_done = false;
  int cork_success = 0;
  // Touched only with the main-loop lock held.
  bool armed = false;
  bool failure_reported = false;
  // Packets gather until this much can be read at once.
  std::size_t min_read = 0;
  // Streams that date their buffers ask for the server's timing themselves (quickly at first,
  // then once a second) and hold the main loop's pace until the answer is in. Such a stream
  // hands out nothing before its clock has its first answers, so that its first block is dated
  // from the server's own figures of that moment; a stream whose server answers nothing goes out
  // undated.
  bool timing = false;
  bool timing_pending = false;
  // The timing request on its way, kept so that a stream ended before its answer can cancel it:
  // the answer would otherwise come to a Core that is gone.
  pa_operation* timing_op = nullptr;
  // The pending answer was asked for before the timing started afresh: it is not counted.
  bool stale_answer = false;
  bool timed = false;
  StreamClock clock;
  std::shared_ptr<TimingObserver> observer;  // null unless a benchmark records the stream's timing
  std::chrono::steady_clock::time_point timing_asked{};
  pa_sample_spec sample_format{};
  std::int64_t read_index = 0;         // the next byte's place in the server's count
  std::vector<unsigned char> silence;  // handed out for holes, in pieces of whole frames
};

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection, std::unique_ptr<Core> core)
    : connection_(std::move(connection)), core_(std::move(core)) {}

namespace {

// With the main-loop lock held.
void release_stream(pa_stream* stream) {
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace

void PulseRecordStream::on_state(pa_stream* stream, void* core_ptr) {
  auto* core = static_cast<Core*>(core_ptr);
  pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) {
    core->connection->mark_done(core->ready);
  } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    core->connection->mark_done(core->ended);
    if (core->armed && !core->failure_reported && core->on_failure) {
      core->failure_reported = true;
      std::string text = pa_strerror(pa_context_errno(pa_stream_get_context(stream)));
      core->on_failure(text);
    }
  }
}

namespace {

// The stream's last timing answer, its moment taken from the wall clock to the steady one.
std::optional<TimingFigures> timing_figures(pa_stream* stream) {
  const pa_timing_info* info = pa_stream_get_timing_info(stream);
  if (info == nullptr || info->write_index_corrupt != 0 || info->write_index < 0) return std::nullopt;
  const auto steady_now = std::chrono::steady_clock::now();
  const auto wall_now = std::chrono::system_clock::now();
  const auto taken = std::chrono::system_clock::time_point(std::chrono::seconds(info->timestamp.tv_sec) +
                                                           std::chrono::microseconds(info->timestamp.tv_usec));
  TimingFigures figures;
  figures.at = steady_now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(wall_now - taken);
  figures.write_index = info->write_index;
  figures.read_index = info->read_index_corrupt != 0 ? -1 : info->read_index;
  figures.source = std::chrono::microseconds(static_cast<std::int64_t>(info->source_usec));
  figures.sink = std::chrono::microseconds(static_cast<std::int64_t>(info->sink_usec));
  figures.transport = std::chrono::microseconds(static_cast<std::int64_t>(info->transport_usec));
  return figures;
}

std::uint32_t bytes_per_second(const pa_sample_spec& format) {
  return static_cast<std::uint32_t>(pa_bytes_per_second(&format));
}

}  // namespace

// `bytes` is everything that can be read now. Each block read goes out with its capture time:
// the latency is read once, and the blocks after the first follow it by their length. Every
// call into libpulse costs a system call, so nothing here asks more than it must.
void PulseRecordStream::ask_timing(pa_stream* stream, Core* core) {
  const auto now = std::chrono::steady_clock::now();
  if (core->timing_pending || now - core->timing_asked < core->clock.ask_every()) return;
  // A failed answer lets the blocks go out (undated, when the clock has no answer at all).
  auto answered = [](pa_stream* s, int success, void* ud) {
    auto* c = static_cast<Core*>(ud);
    if (c->timing_op != nullptr) pa_operation_unref(std::exchange(c->timing_op, nullptr));
    if (!c->timing_pending) return;
    c->timing_pending = false;
    c->connection->release_pace();
    if (std::exchange(c->stale_answer, false)) return;
    const auto figures = success != 0 ? timing_figures(s) : std::nullopt;
    std::optional<StreamClock::Time> anchor;
    if (figures) {
      anchor = anchor_of(*figures, bytes_per_second(c->sample_format));
      c->clock.add(*anchor);
      if (c->observer) c->observer->answered(c, *figures);
    }
    if (c->timed || (anchor && !c->clock.ready())) return;
    c->timed = true;
    // What gathered while the answer was on its way is read now, dated by it.
    const std::size_t readable = pa_stream_readable_size(s);
    if (readable != static_cast<std::size_t>(-1) && readable > 0) on_read(s, readable, c);
  };
  pa_operation* op = pa_stream_update_timing_info(stream, answered, core);
  if (op == nullptr) {
    core->timed = true;
    return;
  }
  core->timing_op = op;
  core->timing_asked = now;
  core->timing_pending = true;
  core->connection->hold_pace();
}

void PulseRecordStream::on_read(pa_stream* stream, std::size_t bytes, void* core_ptr) {
  auto* core = static_cast<Core*>(core_ptr);
  if (core->timing) ask_timing(stream, core);
  if (core->timing && !core->timed) return;
  if (bytes < core->min_read) return;
  // The next byte's place in the server's count (which holds the seeks the server made), as libpulse
  // keeps it between answers.
  // Where libpulse cannot say, the count goes on from the last place it could.
  const pa_timing_info* info = pa_stream_get_timing_info(stream);
  if (info != nullptr && info->read_index_corrupt == 0 && info->read_index >= 0) core->read_index = info->read_index;
  const auto first = core->clock.time_of(std::chrono::microseconds(
      static_cast<std::int64_t>(pa_bytes_to_usec(static_cast<std::uint64_t>(core->read_index), &core->sample_format))));
  std::size_t offset = 0;
  while (bytes > 0) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) return;
    if (core->observer) {
      TracedRead piece{std::chrono::steady_clock::now(), core->read_index, data, length, std::nullopt};
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
        const auto usec = std::chrono::microseconds(static_cast<std::int64_t>(latency));
        piece.latency = negative != 0 ? -usec : usec;
      }
      core->observer->read(core, piece);
    }
    if (core->armed && core->on_data) {
      std::optional<platform::CaptureTime> captured;
      if (first) {
        const auto usec = static_cast<std::int64_t>(pa_bytes_to_usec(offset, &core->sample_format));
        captured = *first + std::chrono::microseconds(usec);
      }
      platform::ScopedCaptureTime at(captured);
      if (data != nullptr) {
        core->on_data(data, length);
      } else {
        // A hole: frames the server could not deliver. They count as silence, so that what
        // follows keeps its place in time.
        for (std::size_t done = 0; done < length && !core->silence.empty();) {
          const std::size_t piece = std::min(length - done, core->silence.size());
          core->on_data(core->silence.data(), piece);
          done += piece;
        }
      }
    }
    pa_stream_drop(stream);
    core->read_index += static_cast<std::int64_t>(length);
    offset += length;
    bytes -= std::min(bytes, length);
  }
}

Result<std::unique_ptr<PulseRecordStream>> PulseRecordStream::open(std::shared_ptr<PulseConnection> connection,
                                                                   const RecordStreamParams& params, OnData on_data,
                                                                   OnFailure on_failure) {
  auto core = std::make_unique<Core>();
  core->connection = connection.get();
  core->on_data = std::move(on_data);
  core->on_failure = std::move(on_failure);
  core->sample_format = params.sample_format;
  core->min_read = params.fragment_bytes;
  core->timing = (params.flags & PA_STREAM_INTERPOLATE_TIMING) != 0;
  core->observer = timing_observer();
  if (core->observer) {
    core->observer->opened(core.get(),
                           TracedStream{params.source, params.sample_format.rate, params.sample_format.channels,
                                        params.sample_format.format == PA_SAMPLE_FLOAT32NE});
  }
  const std::size_t frame = pa_frame_size(&params.sample_format);
  if (frame > 0) core->silence.assign(frame * std::max<std::size_t>(1, 8192 / frame), 0);
  const auto until = connection->deadline();

  connection->lock();
  const pa_channel_map* map = params.map ? &*params.map : nullptr;
  pa_stream* stream = pa_stream_new(connection->context(), params.stream_name.c_str(), &params.sample_format, map);
  if (stream == nullptr) {
    std::string why = connection->last_error();
    connection->unlock();
    return Error{fmt::format("PulseAudio: strömmen kunde inte skapas: {}", why)};
  }
  core->stream = stream;
  pa_stream_set_state_callback(stream, &PulseRecordStream::on_state, core.get());
  pa_stream_set_read_callback(stream, &PulseRecordStream::on_read, core.get());
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = params.fragment_bytes != 0 ? params.fragment_bytes : static_cast<std::uint32_t>(-1);
  if (pa_stream_connect_record(stream, params.source.c_str(), &attr, params.flags) < 0) {
    std::string why = connection->last_error();
    release_stream(stream);
    connection->unlock();
    return Error{fmt::format("PulseAudio: strömmen kunde inte anslutas till {}: {}", params.source, why)};
  }
  connection->unlock();

  Core* c = core.get();
  connection->wait_until([c] { return c->ready || c->ended; }, until);

  connection->lock();
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    bool timed_out = pa_stream_get_state(stream) == PA_STREAM_CREATING;
    std::string why = timed_out ? std::string("tidsgränsen passerades") : connection->last_error();
    release_stream(stream);
    connection->unlock();
    return Error{fmt::format("PulseAudio: strömmen kunde inte anslutas till {}: {}", params.source, why)};
  }
  core->armed = true;
  connection->unlock();
  return std::unique_ptr<PulseRecordStream>(new PulseRecordStream(std::move(connection), std::move(core)));
}

namespace {

// With the main-loop lock held. What the server sent before a pause is of no use after it, and
// the bytes that follow it were captured later than their count says: the stream's timing
// starts afresh, and nothing goes out before its first answers are in again.
void drop_readable(pa_stream* stream, std::int64_t& read_index) {
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) return;
    pa_stream_drop(stream);
    read_index += static_cast<std::int64_t>(length);
  }
}

}  // namespace

Status PulseRecordStream::uncork() { return set_corked(false); }
Status PulseRecordStream::cork() { return set_corked(true); }

Status PulseRecordStream::set_corked(bool corked) {
  Core* c = core_.get();
  connection_->lock();
  bool ready = pa_stream_get_state(c->stream) == PA_STREAM_READY;
  std::string why = ready ? std::string() : connection_->last_error();
  if (ready && !corked) {
    drop_readable(c->stream, c->read_index);
    if (c->timing) {
      c->clock = StreamClock{};
      c->timed = false;
      c->timing_asked = {};
      c->stale_answer = c->timing_pending;
    }
  }
  // The wait lock orders the cork flags with the callback.
  c->cork_done = false;
  c->cork_success = 0;
  connection_->unlock();
  if (!ready) return Error{fmt::format("PulseAudio: strömmen är inte redo: {}", why)};

  auto callback = [](pa_stream*, int success, void* ud) {
    auto* core = static_cast<Core*>(ud);
    core->cork_success = success;
    core->connection->mark_done(core->cork_done);
  };
  const char* what = corked ? "paus av strömmen" : "start av strömmen";
  auto status = connection_->run_operation([&] { return pa_stream_cork(c->stream, corked ? 1 : 0, callback, c); },
                                           c->cork_done, what);
  if (!status) return status;
  connection_->lock();
  if (c->cork_success == 0) {
    std::string text = connection_->last_error();
    connection_->unlock();
    return Error{fmt::format("PulseAudio: {} misslyckades: {}", what, text)};
  }
  // The quick series of timing answers starts now, not with the first packet.
  if (!corked && c->timing) ask_timing(c->stream, c);
  connection_->unlock();
  return ok_status();
}

PulseRecordStream::~PulseRecordStream() {
  connection_->lock();
  if (core_->timing_op != nullptr) {
    pa_operation_cancel(core_->timing_op);  // its answer, if still on its way, calls nothing
    pa_operation_unref(std::exchange(core_->timing_op, nullptr));
  }
  if (core_->timing_pending) {
    core_->timing_pending = false;  // its answer will not come any more
    connection_->release_pace();
  }
  release_stream(core_->stream);
  connection_->unlock();
  core_.reset();  // the callbacks, and what they hold, go here
}

}  // namespace vokt::platform::pulse
