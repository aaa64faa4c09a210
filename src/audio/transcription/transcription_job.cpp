/*
 * Runs the local speech recogniser on one segment WAV, from search to clean-up.
 * run_transcription_job counts the job and starts a detached thread, where
 * run_transcription_job_here gathers the search inputs, has prepare_sidecar_command pick the
 * model, program and environment, then queues for a permit and hands the run to
 * run_transcription_sidecar. A failed search or an outdated generation ends the job before that
 * hand-over. The settings and the running-job count are process-wide, each behind its own mutex,
 * and the jobs share one semaphore. The search reads the settings at the start of the job, so they
 * must be set before it.
 */
#include "audio/transcription/transcription_job.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/transcription/kill_switch.h"
#include "audio/transcription/output_lines.h"
#include "audio/transcription/sidecar_run.h"
#include "audio/transcription/transcription_settings.h"
#include "lib/core/debug_text.h"
#include "lib/core/thread_name.h"

extern char** environ;

namespace vokt::transcription {

namespace fs = std::filesystem;

namespace {

std::mutex g_settings_mutex;
TranscriptionSettings g_settings;

std::mutex g_jobs_mutex;
std::condition_variable g_jobs_changed;
std::size_t g_running_jobs = 0;

}  // namespace

TranscriptionSettings transcription_settings() {
  // The copy is made under the lock, so a caller keeps one consistent set even if the settings are
  // replaced meanwhile.
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

void set_transcription_settings(TranscriptionSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = std::move(settings);
}

FifoSemaphore& transcription_semaphore() {
  static FifoSemaphore semaphore(2);
  return semaphore;
}

std::optional<fs::path> find_whisper_cli_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || name.rfind(kRecogniserPrefix, 0) != 0) continue;
    std::error_code status_ec;
    // status() follows symbolic links, so a link to a regular file counts, while a folder with a
    // matching name or a dangling link is passed over and the listing goes on.
    if (!fs::is_regular_file(it->status(status_ec)) || status_ec) continue;
    return it->path();
  }
  return std::nullopt;
}

std::string strip_verbatim_prefix(std::string text) {
  static constexpr std::string_view kPrefix = "\\\\?\\";
  if (text.rfind(kPrefix, 0) == 0) text.erase(0, kPrefix.size());
  return text;
}

std::string thread_count_text(unsigned logical_processors) {
  // hardware_concurrency() may report 0 when the count is unknown, and the min below would then
  // ask for "0" threads. Otherwise 2 gives "2" and 16 gives "4".
  if (logical_processors == 0) return "4";
  return std::to_string(std::min(logical_processors, 4u));
}

std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  bool first = true;
  for (const auto& name : names) {
    if (!first) out += ", ";
    first = false;
    append_debug_quoted(out, name);
  }
  out += "]";
  return out;
}

SearchInputs current_search_inputs() {
  const TranscriptionSettings settings = transcription_settings();
  SearchInputs search;
  if (settings.executable_path) {
    search.executable = *settings.executable_path;
  } else {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
      // The error is kept in the inputs instead of ending the search here; prepare_sidecar_command
      // turns it into an "exe_path" failure.
      search.executable = Error{ec.message()};
    } else {
      search.executable = exe;
    }
  }
  if (settings.resource_dir) {
    search.resource_dir = settings.resource_dir;
  } else if (!settings.no_resource_dir && search.executable.ok() && !search.executable.value().parent_path().empty()) {
    search.resource_dir = search.executable.value().parent_path();
  }
  search.logical_processors = settings.logical_processors.value_or(std::thread::hardware_concurrency());
  for (char** entry = environ; entry && *entry; ++entry) search.environment.emplace_back(*entry);
  return search;
}

namespace {

// Up to `limit` readable entries of the folder, in listing order; of these the names that
// are valid UTF-8.
void list_names(const fs::path& folder, std::string_view prefix, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be listed adds no names, so the "sidecar_missing" message can still show
  // those of the other folder.
  if (ec) return;
  int taken = 0;
  for (; it != fs::directory_iterator() && taken < 20; it.increment(ec)) {
    if (ec) break;
    ++taken;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    out.push_back(std::string(prefix) + name);
  }
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

std::optional<std::string> environment_value(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    // The size test keeps the index in range, and the "=" test demands the whole name: "PATH"
    // matches "PATH=/bin" but not "PATHS=/bin". The first match wins.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// Joins with ":", leaving out empty elements (an empty element would mean the current folder).
std::string search_path(const std::vector<std::string>& folders, const std::optional<std::string>& existing) {
  std::vector<std::string> parts;
  for (const auto& folder : folders) {
    if (!folder.empty()) parts.push_back(folder);
  }
  if (existing && is_valid_utf8(*existing)) {
    std::size_t pos = 0;
    // With "/usr/bin::/bin" the pieces end at 8, 9 and 14: the first gives "/usr/bin", the second
    // is empty and left out, and the last gives "/bin". pos then becomes 15, past the size of 14,
    // which ends the loop.
    while (pos <= existing->size()) {
      std::size_t colon = existing->find(':', pos);
      if (colon == std::string::npos) colon = existing->size();
      if (colon > pos) parts.push_back(existing->substr(pos, colon - pos));
      pos = colon + 1;
    }
  }
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined.push_back(':');
    joined += part;
  }
  return joined;
}

PrepareFailure failure(std::string message, const char* code, LogStream stream) {
  return PrepareFailure{std::move(message), code, stream};
}

}  // namespace

std::variant<ProcessCommand, PrepareFailure> prepare_sidecar_command(const fs::path& wav_path,
                                                                     const SearchInputs& search) {
  const std::string wav_text = strip_verbatim_prefix(wav_path.string());

  if (!search.executable.ok()) {
    return failure(fmt::format("Kunde inte hitta exe-sökväg: {}", search.executable.error()), "exe_path",
                   LogStream::Stderr);
  }
  const fs::path exe_dir = search.executable.value().parent_path();
  if (exe_dir.empty()) return failure("Kunde inte hitta appens modermapp.", "exe_path", LogStream::Stderr);

  // The order is the priority, as the first existing file wins. With the executable in /opt/vokt
  // and the default resource folder, the search tries /opt/vokt/resources/models, then
  // /opt/vokt/models; the third candidate then equals the first.
  std::vector<fs::path> candidates;
  if (search.resource_dir) candidates.push_back(*search.resource_dir / "resources" / "models" / kModelFileName);
  const fs::path candidate_b = exe_dir / "models" / kModelFileName;
  candidates.push_back(candidate_b);
  candidates.push_back(exe_dir / "resources" / "models" / kModelFileName);
  fs::path model = candidate_b;
  bool model_found = false;
  for (const auto& candidate : candidates) {
    if (entry_exists(candidate)) {
      model = candidate;
      model_found = true;
      break;
    }
  }
  if (!model_found) {
    std::string listed;
    for (const auto& candidate : candidates) {
      if (!listed.empty()) listed += ", ";
      listed += fmt::format("'{}'", utf8_lossy(candidate.string()));
    }
    return failure(fmt::format("Modell saknas. Letade i: {}", listed), "model_missing", LogStream::Stdout);
  }
  const std::string model_text = strip_verbatim_prefix(model.string());

  const fs::path binaries = exe_dir / "binaries";
  fs::path recogniser;
  fs::path recogniser_dir;
  if (auto found = find_whisper_cli_in(binaries)) {
    recogniser = *found;
    recogniser_dir = binaries;
  } else if (auto beside = find_whisper_cli_in(exe_dir)) {
    recogniser = *beside;
    recogniser_dir = exe_dir;
  } else {
    // Neither folder gave a match, so a fixed name in "binaries" is assumed; the existence check
    // below decides whether it can be used.
    recogniser = binaries / kRecogniserFallback;
    recogniser_dir = binaries;
  }
  if (!entry_exists(recogniser) || !entry_exists(recogniser_dir)) {
    std::vector<std::string> names;
    list_names(exe_dir, "", names);
    list_names(binaries, "binaries/", names);
    return failure(fmt::format("Sidecar saknas. Hittade dessa filer i mappen: {}", debug_list(names)),
                   "sidecar_missing", LogStream::Stdout);
  }

  const fs::path working_dir(strip_verbatim_prefix(recogniser_dir.string()));
  // These folders go ahead of the inherited entries, so programs and shared libraries lying there
  // are found before those of the system.
  const std::vector<std::string> folders = {working_dir.string(), model.parent_path().string(),
                                            (exe_dir / "resources").string(), binaries.string()};
  const std::string path_value = search_path(folders, environment_value(search.environment, "PATH"));
  const std::string library_value = search_path(folders, environment_value(search.environment, "LD_LIBRARY_PATH"));

  ProcessCommand command;
  command.program = recogniser;
  command.working_dir = working_dir;
  command.args = {"-m",          model_text, "-f",        wav_text,
                  "-l",          "sv",       "-t",        thread_count_text(search.logical_processors),
                  "--beam-size", "1",        "--best-of", "1"};
  // The old entries are dropped before the rebuilt ones are added. Otherwise the child would get
  // two values for one name, and a lookup that stops at the first would see the old one.
  for (const auto& entry : search.environment) {
    if (entry.rfind("PATH=", 0) == 0 || entry.rfind("LD_LIBRARY_PATH=", 0) == 0) continue;
    command.environment.push_back(entry);
  }
  command.environment.push_back("PATH=" + path_value);
  command.environment.push_back("LD_LIBRARY_PATH=" + library_value);
  return command;
}

namespace {

void remove_wav(const fs::path& wav) {
  // The error code overload keeps a failed removal from throwing, so the callers still reach their
  // remaining steps.
  std::error_code ec;
  fs::remove(wav, ec);
}

std::shared_ptr<TranscriptionProcess> shared_processes(AppHandle& app) {
  auto processes = app.states().get<TranscriptionProcess>();
  if (!processes) {
    app.states().manage(std::make_shared<TranscriptionProcess>());
    // Read back from the state store, so the job uses the instance held there and not simply the
    // one it just made.
    processes = app.states().get<TranscriptionProcess>();
  }
  return processes;
}

}  // namespace

void run_transcription_job_here(TranscriptionJobInputs inputs) {
  AppHandle& app = *inputs.app;
  // Prepared before queuing for a permit, so a missing model or recogniser is reported at once and
  // does not hold up other jobs.
  auto prepared = prepare_sidecar_command(inputs.wav_path, current_search_inputs());
  if (auto* failed = std::get_if<PrepareFailure>(&prepared)) {
    log_line(fmt::format("ERROR: {}", failed->message), failed->stream);
    // A throwing emit must not keep the segment from completing below. The replace handler makes
    // dump() substitute invalid UTF-8, which it would otherwise throw on.
    try {
      app.emit("transcription-error",
               nlohmann::json(failed->message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
    }
    // The failure is recorded before complete(), and the WAV is removed first as well, so both are
    // done when the segment counts as completed.
    inputs.pending.set_failed(failed->error_code);
    remove_wav(inputs.wav_path);
    inputs.pending.complete();
    return;
  }

  FifoSemaphore::Permit permit = transcription_semaphore().acquire();
  // Checked after the wait, because the generation may have moved on while the job was queued.
  if (TRANSCRIPTION_GENERATION.load() != inputs.generation) {
    log_line("[gen] Skippar köad transkribering (generation ändrad)");
    // Released before the clean-up, so the next queued job need not wait for the file removal.
    permit.release();
    remove_wav(inputs.wav_path);
    inputs.pending.complete();
    return;
  }

  SidecarRunInputs run;
  // Pending segment and permit move into the run, so from here on this function neither completes
  // the segment nor releases the permit. The WAV path stays in inputs for the removal at the end.
  run.pending = std::move(inputs.pending);
  run.permit = std::move(permit);
  run.command = std::move(std::get<ProcessCommand>(prepared));
  run.app = &app;
  run.processes = shared_processes(app);
  run.generation = inputs.generation;
  run.label = inputs.label;
  run.duration_sec = inputs.duration_sec;
  run.start_sec = inputs.start_sec;
  // Exceptions stop here so that the WAV is removed after an abnormal run too.
  try {
    run_transcription_sidecar(std::move(run));
  } catch (const std::exception& e) {
    log_errf("ERROR: whisper-cli run ended abnormally: {}", e.what());
  } catch (...) {
    log_errf("ERROR: whisper-cli run ended abnormally");
  }
  remove_wav(inputs.wav_path);
}

void run_transcription_job(TranscriptionJobInputs inputs) {
  {
    // Counted on the calling thread before the new one starts, so a wait begun right after this
    // function returns already sees the job.
    std::lock_guard lock(g_jobs_mutex);
    ++g_running_jobs;
  }
  auto finished = [] {
    std::lock_guard lock(g_jobs_mutex);
    --g_running_jobs;
    g_jobs_changed.notify_all();
  };
  try {
    std::thread([inputs = std::move(inputs), finished]() mutable {
      name_this_thread("vokt-recog");
      // An exception leaving a thread's function would end the whole process. Swallowing it also
      // makes sure that finished() runs and the count goes down.
      try {
        run_transcription_job_here(std::move(inputs));
      } catch (...) {
      }
      finished();
    }).detach();
  } catch (...) {
    // No thread: the segment must still complete and its file go.
    finished();
    throw;
  }
}

std::size_t running_transcription_jobs() {
  std::lock_guard lock(g_jobs_mutex);
  return g_running_jobs;
}

bool wait_for_transcription_jobs(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_jobs_mutex);
  // The predicate is tested before waiting, so with no jobs this returns true at once. On time-out
  // the answer is the predicate's last result.
  return g_jobs_changed.wait_for(lock, timeout, [] { return g_running_jobs == 0; });
}

}  // namespace vokt::transcription
