/*
 * Turns PulseAudio's asynchronous requests into calls that block until an answer, a lost
 * connection or a deadline. A query starts under the main-loop lock, its callback fills a State on
 * the caller's stack from the loop thread, and mark_done wakes the caller sleeping in wait_until.
 * The loop lock covers the libpulse objects and wait_mutex_ covers the flags; where both are held,
 * the loop lock is taken first. The blocking calls must not be made on the loop thread or with its
 * lock held, since the callback they wait for could then not run.
 */
#include "platform/audio/pulse/pulse_connection.h"

#include <fmt/format.h>

namespace vokt::platform::pulse {

bool is_s16(pa_sample_format_t format) { return format == PA_SAMPLE_S16LE || format == PA_SAMPLE_S16BE; }

PulseConnection::PulseConnection(PulseOptions options) : options_(std::move(options)) {}

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect(const PulseOptions& options) {
  std::shared_ptr<PulseConnection> self(new PulseConnection(options));
  self->mainloop_ = std::make_unique<PacedMainloop>(options.pace);
  if (!self->mainloop_->valid()) return Error{"PulseAudio: kan inte skapa huvudslinga"};
  self->context_ = pa_context_new(self->mainloop_->api(), options.app_name.c_str());
  if (self->context_ == nullptr) return Error{"PulseAudio: kan inte skapa kontext"};
  // Installed before the loop thread starts, so no state change can go unseen, and no lock is
  // needed yet.
  pa_context_set_state_callback(self->context_, &PulseConnection::on_context_state, self.get());
  if (!self->mainloop_->start(options.thread_name)) return Error{"PulseAudio: kan inte starta huvudslinga"};
  self->started_ = true;

  self->lock();
  const char* server = options.server ? options.server->c_str() : nullptr;
  int rc = pa_context_connect(self->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  // The error text is read before the lock is let go, while it still belongs to this call.
  std::string connect_error = rc < 0 ? self->last_error() : std::string();
  self->unlock();
  if (rc < 0) return Error{fmt::format("PulseAudio: anslutningen misslyckades: {}", connect_error)};

  bool ready = self->wait_until([&] { return self->ready_; }, self->deadline());
  if (!ready) {
    self->lock();
    std::string why = self->failed_ ? self->last_error() : std::string("tidsgränsen passerades");
    self->unlock();
    return Error{fmt::format("PulseAudio: anslutningen misslyckades: {}", why)};
  }
  return self;
}

// Also runs when connect() gives up half-way, so each member may be missing. A started loop is
// stopped first; after that no callback runs and the context can be taken down without the lock.
PulseConnection::~PulseConnection() {
  if (mainloop_ != nullptr && started_) {
    if (mainloop_->in_thread()) {
      // Cannot stop the loop from its own thread; leaving it is better than a deadlock.
      (void)mainloop_.release();
      return;
    }
    mainloop_->stop();
  }
  if (context_ != nullptr) {
    // Disconnecting changes the context's state, which would otherwise call back into an object
    // being destroyed.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  // The context uses the loop's API, so the loop goes last.
  mainloop_.reset();
}

// Runs on the loop thread. failed_ is never cleared, so a lost connection cannot become ready
// again.
void PulseConnection::on_context_state(pa_context* context, void* self_ptr) {
  auto* self = static_cast<PulseConnection*>(self_ptr);
  pa_context_state_t state = pa_context_get_state(context);
  {
    std::lock_guard guard(self->wait_mutex_);
    if (state == PA_CONTEXT_READY) self->ready_ = true;
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      self->failed_ = true;
      self->ready_ = false;
    }
    ++self->wakes_;
  }
  self->wait_cv_.notify_all();
}

bool PulseConnection::alive() const {
  auto* self = const_cast<PulseConnection*>(this);
  std::lock_guard guard(self->wait_mutex_);
  return ready_ && !failed_;
}

void PulseConnection::lock() { mainloop_->lock(); }
void PulseConnection::unlock() { mainloop_->unlock(); }

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

void PulseConnection::mark_done(bool& flag) {
  {
    // The flag changes under the mutex, so a waiter cannot miss it between testing its predicate
    // and going to sleep.
    std::lock_guard guard(wait_mutex_);
    flag = true;
    ++wakes_;
  }
  wait_cv_.notify_all();
}

void PulseConnection::wake() {
  {
    std::lock_guard guard(wait_mutex_);
    ++wakes_;
  }
  wait_cv_.notify_all();
}

// Returns what the predicate says at the end, not why the wait ended: an answer that came just
// before the connection failed still counts as true.
bool PulseConnection::wait_until(const std::function<bool()>& ready, Clock::time_point deadline) {
  // The answer comes at once, not at the loop's next paced wake-up.
  mainloop_->hold_pace();
  struct Release {
    PacedMainloop& loop;
    ~Release() { loop.release_pace(); }
  } release{*mainloop_};
  std::unique_lock guard(wait_mutex_);
  wait_cv_.wait_until(guard, deadline, [&] { return failed_ || ready(); });
  return ready();
}


Status PulseConnection::run_operation(const std::function<pa_operation*()>& start, const bool& done, const char* what) {
  // Taken before the lock, so time spent getting the lock counts: with a 3000 ms time-out, 200 ms
  // spent there leaves 2800 ms for the answer.
  const auto until = deadline();
  lock();
  pa_operation* op = start();
  std::string start_error = op == nullptr ? last_error() : std::string();
  unlock();
  if (op == nullptr) return Error{fmt::format("PulseAudio: {} misslyckades: {}", what, start_error)};

  bool finished = wait_until([&] { return done; }, until);
  lock();
  // The answer may have come between the end of the wait and taking the loop lock. No callback can
  // run now, so this second look is final.
  if (!finished) {
    std::lock_guard guard(wait_mutex_);
    finished = done;
  }
  // `done` and the callback's State live in the caller's frame; a late callback would write to
  // memory that is gone.
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  std::string why = finished ? std::string() : (failed_ ? last_error() : std::string("tidsgränsen passerades"));
  unlock();
  if (!finished) return Error{fmt::format("PulseAudio: {} misslyckades: {}", what, why)};
  return ok_status();
}


Result<std::vector<SinkInfo>> PulseConnection::sinks() {
  struct State {
    PulseConnection* self;
    std::vector<SinkInfo> items;
    bool error = false;
    bool done = false;
  } state{this, {}, false, false};
  // Called once for each sink with eol 0, then a last time without a sink: eol above 0 ends the
  // list, below 0 reports an error. The info is valid only during the call, hence the copies.
  auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
    auto* s = static_cast<State*>(ud);
    if (eol != 0) {
      // Stored before mark_done, because the caller may read it as soon as the flag is set.
      s->error = eol < 0;
      s->self->mark_done(s->done);
      return;
    }
    SinkInfo out;
    out.name = info->name ? info->name : "";
    out.description = info->description ? info->description : "";
    out.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
    out.sample_format = info->sample_spec;
    out.map = info->channel_map;
    s->items.push_back(std::move(out));
  };
  auto status = run_operation([&] { return pa_context_get_sink_info_list(context_, callback, &state); }, state.done,
                              "uppräkning av utgångar");
  if (!status) return Error{status.error()};
  if (state.error) return Error{fmt::format("PulseAudio: uppräkning av utgångar misslyckades: {}", last_error())};
  return std::move(state.items);
}

Result<std::vector<SourceInfo>> PulseConnection::sources() {
  struct State {
    PulseConnection* self;
    std::vector<SourceInfo> items;
    bool error = false;
    bool done = false;
  } state{this, {}, false, false};
  auto callback = [](pa_context*, const pa_source_info* info, int eol, void* ud) {
    auto* s = static_cast<State*>(ud);
    if (eol != 0) {
      s->error = eol < 0;
      s->self->mark_done(s->done);
      return;
    }
    SourceInfo out;
    out.name = info->name ? info->name : "";
    out.description = info->description ? info->description : "";
    // A monitor source carries the index of the sink it listens to; other sources carry
    // PA_INVALID_INDEX.
    out.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    out.sample_format = info->sample_spec;
    out.map = info->channel_map;
    s->items.push_back(std::move(out));
  };
  auto status = run_operation([&] { return pa_context_get_source_info_list(context_, callback, &state); }, state.done,
                              "uppräkning av ingångar");
  if (!status) return Error{status.error()};
  if (state.error) return Error{fmt::format("PulseAudio: uppräkning av ingångar misslyckades: {}", last_error())};
  return std::move(state.items);
}

Result<ServerDefaults> PulseConnection::defaults() {
  struct State {
    PulseConnection* self;
    ServerDefaults out;
    bool done = false;
  } state{this, {}, false};
  // Answered by a single call, with no end marker. A null info leaves both names empty, and the
  // query still returns them as its result.
  auto callback = [](pa_context*, const pa_server_info* info, void* ud) {
    auto* s = static_cast<State*>(ud);
    if (info != nullptr) {
      s->out.default_sink = info->default_sink_name ? info->default_sink_name : "";
      s->out.default_source = info->default_source_name ? info->default_source_name : "";
    }
    s->self->mark_done(s->done);
  };
  auto status =
      run_operation([&] { return pa_context_get_server_info(context_, callback, &state); }, state.done, "serverfrågan");
  if (!status) return Error{status.error()};
  return state.out;
}

}  // namespace vokt::platform::pulse
