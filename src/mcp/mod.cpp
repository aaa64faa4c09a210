/*
 * Runs a JSON-RPC server over standard input and output, with one loop thread that owns the
 * protocol state and a small pool that does the store reads. Each input line is classified and
 * either answered at once or, for a tool call, recorded in calls_ under a token and handed to a
 * worker. The worker pushes its outcome to done_ and wakes the loop, which matches the token,
 * reports the call and writes the answer, so answers may leave in another order than the requests
 * came. Only the loop thread writes to standard output, which keeps messages from mixing. The
 * process-wide set-up in run_mcp_mode comes before any worker starts.
 */
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <fmt/format.h>

#include "lib/core/fd_io.h"
#include "lib/logging/log_line.h"
#include "mcp/line_splitter.h"
#include "mcp/mcp_mode.h"
#include "mcp/rpc.h"
#include "mcp/server.h"
#include "mcp/session.h"
#include "mcp/store.h"
#include "mcp/telemetry.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Standard output carries the protocol, so diagnostics must go to standard error or the client
// would read them as messages.
void log_err(std::string_view text) { log_line(text, LogStream::Stderr, true); }

// Runs blocking store work off the loop's thread. Work already running is let finish when the
// pool goes; work still queued is dropped.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }
  // The threads hold a pointer to this object, so it must stay where it was built.
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void submit(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate is tested under the lock, so a task queued before the wait begins is not
        // missed and a spurious wake-up does no harm.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the lock, so other workers can take tasks meanwhile. An exception leaving a
      // task would end the process, so tasks must catch their own.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// What the loop keeps of a tool call while a worker runs it. The session is the one the call
// started under, and the later report uses that one.
struct PendingCall {
  json id;
  std::string tool;
  Session session;
  Clock::time_point start;
};

// A worker's outcome on its way back to the loop. When `lost` is set the work threw, and `result`
// holds nothing of use.
struct Completion {
  std::uint64_t token = 0;
  bool lost = false;
  StoreResult result;
};

// One client connection from handshake to end of input. Everything but complete() and the
// submitted tasks runs on the thread that called run().
class Service {
 public:
  // Four workers bound the store calls that run at once; a fifth waits in the queue, and that wait
  // counts in its reported duration.
  Service(std::filesystem::path data_dir, Telemetry& telemetry)
      : data_dir_(std::move(data_dir)), telemetry_(telemetry), pool_(4) {}

  int run() {
    LineSplitter lines;
    // Both callbacks answer false once a write has failed, since further lines could not be
    // answered.
    const auto on_line = [this](std::string_view line) {
      handle_line(line);
      return !write_failed_;
    };
    const auto on_oversized = [this](const DroppedLine& dropped) {
      write(error_message(dropped_line_id(dropped.head, dropped.tail), kInvalidRequest, kOversizedLineText));
      return !write_failed_;
    };
    char buffer[8192];
    bool input_open = true;
    // After input ends the loop goes on until calls_ is empty, so calls already accepted still get
    // their answers.
    while (input_open || !calls_.empty()) {
      if (write_failed_) break;
      curl_waitfd extra{};
      extra.fd = STDIN_FILENO;
      extra.events = CURL_WAIT_POLLIN;
      int ready = 0;
      // One wait covers standard input, telemetry transfers and workers' wake-ups, for at most
      // 1000 ms. Once input has closed, its descriptor is left out; a closed input stays readable
      // and would make the loop spin.
      curl_multi_poll(telemetry_.multi(), &extra, input_open ? 1 : 0, 1000, &ready);
      if (input_open && extra.revents != 0) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
          // Only the new bytes are searched for a line end, so a long line costs its length once.
          lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), on_line, on_oversized);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          input_open = false;
          lines.finish(on_line, on_oversized);
          // Checked after finish(), which is given on_line and so may still advance the phase with
          // a last line.
          if (phase_ != Phase::Serving) {
            log_err(fmt::format("vokt --mcp: connection closed before initialization: {}",
                                phase_ == Phase::AwaitInitialize ? "initialize request" : "initialized notification"));
            return 1;
          }
        }
      }
      drain_completions();
      telemetry_.perform();
    }
    // A failed write before the handshake is complete is an error. Once serving, it ends the run
    // with 0, just as the end of input does.
    if (write_failed_ && phase_ != Phase::Serving) {
      log_err(fmt::format("vokt --mcp: failed to write the initialize response: {}", os_error_text(write_errno_)));
      return 1;
    }
    return 0;
  }

  // Hands out the completion queue's wake-up to the workers.
  void complete(Completion completion) {
    {
      std::lock_guard lock(done_mutex_);
      done_.push_back(std::move(completion));
    }
    // The completion is pushed first, so the woken loop finds it. curl_multi_wakeup may be called
    // from another thread while the loop is polling; without it an answer could wait for the
    // poll's timeout.
    curl_multi_wakeup(telemetry_.multi());
  }

 private:
  // Moves forward only: an initialize request leads to AwaitInitialized, and the initialized
  // notification to Serving. Requests are accepted from AwaitInitialized on; Serving matters for
  // the exit code.
  enum class Phase { AwaitInitialize, AwaitInitialized, Serving };

  void handle_line(std::string_view line) {
    IncomingMessage msg = classify_line(line);
    switch (msg.kind) {
      case IncomingMessage::Kind::Skip: return;
      case IncomingMessage::Kind::Invalid: write(error_message(msg.id, msg.error_code, msg.error_message)); return;
      case IncomingMessage::Kind::Notification:
        // The notification counts only after initialize has been answered; sent earlier or
        // repeated, it changes nothing.
        if (msg.method == "notifications/initialized" && phase_ == Phase::AwaitInitialized) phase_ = Phase::Serving;
        if (msg.method == "notifications/cancelled") cancel_call(msg.params);
        return;
      case IncomingMessage::Kind::Request: handle_request(msg); return;
    }
  }

  // Ping and initialize are handled before the phase check, because both must work on a connection
  // that is not yet initialized.
  void handle_request(const IncomingMessage& msg) {
    const json& params = msg.params;
    const std::string& method = msg.method;
    if (method == "ping") {
      write(result_message(msg.id, json::object()));
      return;
    }
    if (method == "initialize") {
      // Missing or non-object params give a null version, leaving the choice to the negotiation
      // instead of refusing the request.
      const json requested = params.is_object() ? params.value("protocolVersion", json()) : json();
      write(result_message(msg.id, server_info(negotiate_protocol_version(requested))));
      // A repeated initialize is answered again but does not set the phase back.
      if (phase_ == Phase::AwaitInitialize) phase_ = Phase::AwaitInitialized;
      return;
    }
    if (phase_ == Phase::AwaitInitialize) {
      write(error_message(msg.id, kServerNotInitialized, "server not initialized"));
      return;
    }
    if (method == "tools/list") {
      write(result_message(msg.id, {{"tools", tool_definitions()}}));
    } else if (method == "tools/call") {
      start_tool_call(msg.id, params);
    } else if (method == "prompts/list") {
      write(result_message(msg.id, {{"prompts", prompt_definitions()}}));
    } else if (method == "prompts/get") {
      get_prompt(msg.id, params);
    } else if (method == "completion/complete") {
      write(result_message(msg.id, {{"completion", {{"values", json::array()}}}}));
    } else if (method == "resources/list") {
      write(result_message(msg.id, {{"resources", json::array()}}));
    } else if (method == "resources/templates/list") {
      write(result_message(msg.id, {{"resourceTemplates", json::array()}}));
    } else if (method == "server/discover") {
      write(result_message(msg.id, discovery_info()));
    } else {
      write(error_message(msg.id, kMethodNotFound, method));
    }
  }

  // "name" a string and "arguments" absent, null or an object; anything else is not the
  // protocol's form and never reaches the tool or prompt.
  static bool named_params(const json& params, const json*& arguments) {
    if (!params.is_object()) return false;
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) return false;
    const auto args = params.find("arguments");
    if (args != params.end() && !args->is_null() && !args->is_object()) return false;
    // Static, because the caller keeps the pointer after this returns. In the other case the
    // pointer leads into `params`, which must outlive its use.
    static const json empty = json::object();
    arguments = (args == params.end() || args->is_null()) ? &empty : &*args;
    return true;
  }

  void get_prompt(const json& id, const json& params) {
    const json* arguments = nullptr;
    if (!named_params(params, arguments)) {
      write(error_message(id, kInvalidParams, "Invalid params"));
      return;
    }
    // named_params has proved that "name" exists and is a string; indexing a const object by a
    // missing key would be undefined.
    const auto& name = params["name"].get_ref<const std::string&>();
    const auto text = render_prompt(name, *arguments);
    if (!text) {
      write(error_message(id, kInvalidParams, fmt::format("okänd prompt eller argument saknas: {}", name)));
      return;
    }
    write(result_message(
        id, {{"messages", json::array({{{"role", "user"}, {"content", {{"type", "text"}, {"text", *text}}}}})}}));
  }

  // Checks form, tool name and session on the loop thread, then hands the store work to the pool.
  // The answer is written later by drain_completions, while each refusal here is written at once
  // and leaves no entry in calls_.
  void start_tool_call(const json& id, const json& params) {
    const json* arguments = nullptr;
    if (!named_params(params, arguments)) {
      write(error_message(id, kInvalidParams, "Invalid params"));
      return;
    }
    const std::string name = params["name"].get<std::string>();
    if (!is_known_tool(name)) {
      write(error_message(id, kInvalidParams, fmt::format("okänt verktyg: {}", name)));
      return;
    }
    // Taken before the session is read, so the reported duration covers that read, the time in the
    // queue and the store work.
    const Clock::time_point start = Clock::now();
    SessionStatus status = read_session(data_dir_, unix_now());
    if (status.state != SessionState::Valid) {
      // A session that is not valid is told as a tool result, not as a protocol error, and no
      // analytics event is made for it.
      write(result_message(id, tool_error(session_error_text(status.state))));
      return;
    }
    // Tokens are never reused during a run, whereas ids are the client's choice and may repeat. A
    // late completion therefore cannot be taken for another call's.
    const std::uint64_t token = next_token_++;
    calls_.emplace(token, PendingCall{id, name, std::move(status.session), start});
    // Everything is captured by value: `params` belongs to a message that is gone once the line is
    // handled, while the worker may start much later.
    pool_.submit([this, token, dir = data_dir_, name, args = *arguments] {
      Completion done;
      done.token = token;
      try {
        done.result = open_mcp_store(dir, name, args);
      } catch (...) {
        // Any exception becomes a completion too. Without one the entry would stay in calls_, and
        // the loop would not end after input closes.
        done.lost = true;
      }
      complete(std::move(done));
    });
  }

  // A client that cancelled a request takes no answer to it: a tool call still running is
  // forgotten (its work ends unseen, without an answer or an analytics event). Requests
  // answered already, or never made, are nothing to cancel.
  void cancel_call(const json& params) {
    if (!params.is_object()) return;
    const auto id = params.find("requestId");
    if (id == params.end() || !(id->is_string() || id->is_number_integer())) return;
    // calls_ is keyed by token, so the id has to be searched for. The comparison heeds the type: a
    // requestId of "7" does not cancel the call with id 7.
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      if (it->second.id == *id) {
        calls_.erase(it);
        return;
      }
    }
  }

  void drain_completions() {
    std::vector<Completion> done;
    {
      std::lock_guard lock(done_mutex_);
      // Swapped out under the lock and handled after it, so workers are not held up by a slow
      // write to the client.
      done.swap(done_);
    }
    for (auto& completion : done) {
      const auto it = calls_.find(completion.token);
      // No entry means the call was cancelled while its work ran.
      if (it == calls_.end()) continue;
      PendingCall call = std::move(it->second);
      calls_.erase(it);
      StoreResult result =
          completion.lost ? StoreResult::failure("Vokt kunde inte läsa mötena just nu.") : std::move(completion.result);
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - call.start);
      // Clamped before the cast, as a negative count would turn into a huge unsigned one.
      const auto duration_ms = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
      telemetry_.report_mcp_call(call.session, call.tool, plan_label(call.session), result.ok ? "ok" : "invalid",
                                 duration_ms);
      // A failed tool still gives a JSON-RPC result, with the failure inside it; error messages
      // are kept for faulty requests.
      write(result_message(call.id, result.ok ? tool_success(result.value) : tool_error(result.error)));
    }
  }

  // Sends one message as one line. The first failure is kept: later calls do nothing, and run()
  // sees write_failed_ and stops.
  void write(const json& message) {
    if (write_failed_) return;
    std::string line = compact(message);
    line += '\n';
    if (const int err = write_all_or_errno(STDOUT_FILENO, line.data(), line.size()); err != 0) {
      write_errno_ = err;
      write_failed_ = true;
    }
  }

  std::filesystem::path data_dir_;
  Telemetry& telemetry_;
  Phase phase_ = Phase::AwaitInitialize;
  bool write_failed_ = false;
  int write_errno_ = 0;
  std::uint64_t next_token_ = 1;
  // Touched by the loop thread alone, so it needs no lock; done_ is the part shared with the
  // workers, under done_mutex_.
  std::unordered_map<std::uint64_t, PendingCall> calls_;
  std::mutex done_mutex_;
  std::vector<Completion> done_;
  // Last member: its destructor lets running work finish while the rest is still alive.
  WorkerPool pool_;
};

int serve_mcp_stdio(const std::filesystem::path& data_dir) {
  std::unique_ptr<Telemetry> telemetry;
  try {
    telemetry = std::make_unique<Telemetry>();
  } catch (const std::exception& e) {
    log_err(fmt::format("vokt --mcp: HTTP-klienten går att bygga: {}", e.what()));
    return 1;
  }
  int code = 0;
  {
    // The inner scope destroys the service, and so joins its workers, while the telemetry handle
    // they wake the loop through still exists.
    Service service(data_dir, *telemetry);
    code = service.run();
  }
  return code;
}

}  // namespace

bool has_mcp_flag(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--mcp") return true;
  }
  return false;
}

int run_mcp_mode() {
  const auto data_dir = mcp_data_dir();
  if (!data_dir) {
    log_err("vokt --mcp: hittar ingen datakatalog");
    return 2;
  }
  // A client that goes away must end the service, not kill the process mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  // Every tool call opens fresh connections whose page caches take some megabytes, on helper
  // threads that come and go. Returned to the system after each call, that memory is faulted in
  // afresh at the next one, which costs more than the reading itself; kept, it is reused.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Blocks below 4 MiB normally come from the kept heap, larger ones from their own mappings,
  // which go back to the system when freed. Setting the value also stops glibc from adjusting it
  // by itself.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // Done before the telemetry client and the workers exist, since global initialisation should
  // come before other use of libcurl.
  if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    log_err(fmt::format("vokt --mcp: kunde inte starta: {}", curl_easy_strerror(rc)));
    return 1;
  }
  try {
    return serve_mcp_stdio(*data_dir);
  } catch (const std::system_error& e) {
    log_err(fmt::format("vokt --mcp: kunde inte starta: {}", e.what()));
    return 1;
  }
}

}  // namespace vokt::mcp
