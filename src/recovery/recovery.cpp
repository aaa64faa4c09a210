/*
 * Brings back what an earlier run left in the temporary folder when it ended during a recording.
 * recover_recordings is the way in: holding the session lock and then the database lock, it marks
 * unfinished rows, saves leftover session WAVs, gives rows the segments they lack, and last
 * removes old segment WAVs. A failure with one file does not stop the others. Database failures
 * that are passed up clear recovery_done, so that a later call tries again.
 */
#include "recovery/recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_commands.h"
#include "audio/session_files.h"
#include "audio/session_segments.h"
#include "audio/temp_files.h"
#include "database/json_writer.h"
#include "lib/logging/log_line.h"
#include "media/wav.h"

namespace vokt::recovery {
namespace {

// Taken when the program starts: segment files written before it belong to an earlier run.
const std::chrono::system_clock::time_point kProcessStart = std::chrono::system_clock::now();

// The dispatch time in microseconds when `name` is "whisper_{DU|MÖTET}_{digits}.wav".
std::optional<std::uint64_t> parse_segment_file_micros(std::string_view name) {
  // For example, "whisper_DU_1700000000000000.wav" gives 1700000000000000, while a name without
  // one of the two labels gives nothing.
  constexpr std::string_view kPrefix = "whisper_";
  constexpr std::string_view kSuffix = ".wav";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  bool labelled = false;
  for (std::string_view label : {std::string_view("DU_"), std::string_view("MÖTET_")}) {
    if (name.starts_with(label)) {
      name.remove_prefix(label.size());
      labelled = true;
      break;
    }
  }
  // Nineteen digits at most: even 9999999999999999999 is below the 64-bit limit of
  // 18446744073709551615, so the loop cannot overflow.
  if (!labelled || name.empty() || name.size() > 19) return std::nullopt;
  std::uint64_t micros = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    micros = micros * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return micros;
}

}  // namespace

std::uint32_t remove_stale_segment_files(const std::filesystem::path& folder,
                                         std::chrono::system_clock::time_point started) {
  const auto started_micros = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch()).count());
  std::uint32_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    auto micros = parse_segment_file_micros(path.filename().native());
    // A time equal to the start already counts as this run's.
    if (!micros || *micros >= started_micros) continue;
    // Written before this process started, judged by the file itself too: a live segment of
    // this run is never taken for an old one by a name alone.
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a fitting name is skipped and not
    // judged by its target.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The nanoseconds are kept, so a file written in the same second as the start still falls on
    // the right side of it.
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified >= started) continue;
    if (::unlink(path.c_str()) != 0) {
      log_errf("RECOVERY: kunde inte ta bort segmentfil {}: {}", audio::path_text(path), std::strerror(errno));
      continue;
    }
    removed += 1;
  }
  return removed;
}


std::string to_json(const RecoveryReport& r) {
  JsonWriter w;
  w.begin_object();
  w.key("recovered").u64(r.recovered);
  w.key("recovered_seconds").f64(r.recovered_seconds);
  w.key("interrupted").u64(r.interrupted);
  w.key("discarded_short").u64(r.discarded_short);
  w.key("marker_matched").boolean(r.marker_matched);
  w.key("marker_stopped").boolean(r.marker_stopped);
  w.end_object();
  return std::move(w).text();
}

// symlink_status looks at the entry itself, so a link to a regular file is refused; so is an entry
// whose status cannot be read.
std::optional<std::pair<std::filesystem::path, std::uint64_t>> list_session_files(
    const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  auto status = entry.symlink_status(ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  auto ts = audio::parse_session_file_timestamp(entry.path().filename().string());
  if (!ts) return std::nullopt;
  return std::make_pair(entry.path(), *ts);
}

// Collects the files before handling them, so that removals do not disturb the directory
// iteration, and takes the oldest first.
bool recover_leftover_session_files(const DatabaseManager& db, const std::filesystem::path& folder,
                                    const std::optional<LeftoverMarker>& marker, RecoveryReport& report) {
  bool db_failed = false;
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> leftovers;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto leftover = list_session_files(*it)) leftovers.push_back(std::move(*leftover));
  }
  std::stable_sort(leftovers.begin(), leftovers.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });

  for (const auto& [path, ts] : leftovers) {
    const std::string shown = audio::path_text(path);
    // A name the library already has marks the file as a leftover copy. A failed lookup does not
    // count as known, so no file is deleted on an uncertain answer.
    auto known = db.count_by_filename(path.filename().string());
    if (known && known.value()) {
      std::error_code rm;
      std::filesystem::remove(path, rm);
      if (rm) log_errf("RECOVERY: kunde inte ta bort kvarlämnad kopia {}: {}", shown, rm.message());
      continue;
    }

    // The header is checked and repaired before the duration is asked for, since a recording cut
    // off while being written can have a wrong one. Files that cannot be read or have another
    // format stay where they are.
    auto check = media::check_and_repair_session_wav(path);
    if (!check) {
      log_errf("RECOVERY: kunde inte läsa {}: {}", shown, check.error());
      continue;
    }
    if (!check.value().is_recording) {
      log_errf("RECOVERY: {} har inte inspelningens format, lämnas orörd", shown);
      continue;
    }
    const double duration = check.value().duration_sec();
    if (!audio::keep_session_file(path, duration)) {
      std::error_code rm;
      std::filesystem::remove(path, rm);
      if (rm) {
        log_errf("RECOVERY: kunde inte ta bort kort fil {}: {}", shown, rm.message());
      } else {
        // Counted only once the file is really gone.
        report.discarded_short += 1;
      }
      continue;
    }
    std::uint64_t created = ts;
    bool matched = false;
    if (marker) {
      // The smaller value is taken from the larger, as an unsigned difference would otherwise
      // wrap. With started_at 10000, a file at 11500 differs by 1500 and is saved with 10000 as
      // its creation time; one at 12001 differs by 2001 and keeps its own.
      std::uint64_t diff = ts > marker->started_at ? ts - marker->started_at : marker->started_at - ts;
      if (diff <= 2000) {
        created = marker->started_at;
        matched = true;
      }
    }
    auto saved = audio::save_recovered_recording(db, path, created, duration, std::string(kStateRecovered));
    if (!saved) {
      log_errf("RECOVERY: kunde inte spara {}: {}", shown, saved.error());
      db_failed = true;
      continue;
    }
    log_linef("RECOVERY: återställde {} ({:.0f} s, huvud {})", shown, duration,
              check.value().repaired ? "reparerat" : "helt");
    report.recovered += 1;
    report.recovered_seconds += duration;
    // Set only after a successful save, so the report does not claim a match for a recording that
    // was not stored.
    if (matched) {
      report.marker_matched = true;
      report.marker_stopped = marker->stopped_at.has_value();
    }
  }
  // A segments file is passed over while its session WAV is still in the folder, so this has to
  // follow the saves above.
  if (recover_kept_segments(db, folder)) db_failed = true;
  return db_failed;
}

bool recover_kept_segments(const DatabaseManager& db, const std::filesystem::path& folder) {
  bool db_failed = false;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return false;
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> kept;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code st;
    if (!it->is_regular_file(st) || it->is_symlink(st)) continue;
    if (auto key = audio::parse_segments_file_key(it->path().filename().string())) kept.emplace_back(it->path(), *key);
  }
  for (const auto& [file, key] : kept) {
    // The key ties the files together: 1700000000000 belongs to "session_1700000000000.wav".
    const std::string wav_name = fmt::format("session_{}.wav", key);
    std::error_code exists;
    if (std::filesystem::exists(folder / wav_name, exists) || exists) continue;  // stays with its audio
    const std::vector<Segment> segments = audio::read_session_segments(file);
    // The segments file goes only after the database has taken its segments, so a failed write
    // loses nothing. One that yields no segments has nothing to give and goes at once.
    if (!segments.empty()) {
      auto added = db.append_missing_segments(wav_name, segments);
      if (!added) {
        log_errf("RECOVERY: kunde inte ge {} dess segment: {}", wav_name, added.error());
        db_failed = true;
        continue;
      }
      if (added.value() > 0) log_linef("RECOVERY: {} fick tillbaka {} segment", wav_name, added.value());
    }
    audio::remove_session_segments(file);
  }
  return db_failed;
}

RecoveryReport recover_recordings(audio::AudioEngineState& monitor, LockedDatabase& db,
                                  const std::optional<LeftoverMarker>& marker) {
  RecoveryReport report;
  // Taken before the database lock and held to the end, so that code which needs the same lock for
  // a session waits for the scan to finish.
  std::lock_guard session_guard(monitor.settling->lock);
  if (audio::session_busy(monitor)) return report;
  // The exchange reads and sets in one step, so only one of two calls goes on. It follows the busy
  // check, which therefore leaves the flag unset.
  if (monitor.recovery_done.exchange(true)) return report;

  auto guard = db.lock();
  if (guard.poisoned()) {
    log_errf("RECOVERY: databasen är låst: {}", kPoisonedLockText);
    monitor.recovery_done.store(false);  // not done: a later call tries again
    return report;
  }
  bool db_failed = false;
  auto marked = guard->mark_processing_as_interrupted();
  if (marked) {
    report.interrupted = static_cast<std::uint32_t>(marked.value());
  } else {
    // The leftover files are still handled after this failure; the run just does not count as
    // done.
    log_errf("RECOVERY: kunde inte märka avbrutna rader: {}", marked.error());
    db_failed = true;
  }
  // Without a temporary folder there is nothing to scan, and that alone does not make the run
  // count as failed.
  if (auto dir = audio::system_temp_dir()) {
    if (recover_leftover_session_files(*guard, dir.value(), marker, report)) db_failed = true;
    // Their audio is in the session WAV; the transcription that wanted them ended with that run.
    if (std::uint32_t removed = remove_stale_segment_files(dir.value(), kProcessStart); removed > 0) {
      log_linef("RECOVERY: tog bort {} segmentfiler från tidigare körningar", removed);
    }
  }
  if (db_failed) monitor.recovery_done.store(false);
  return report;
}

}  // namespace vokt::recovery
