/*
 * Brings a recording session to its end: saved in the library, discarded as too short, or reported
 * as failed. As each transcription completes, on_segment_transcribed updates the session's counts
 * and calls finalize_session, which saves an early row while others are pending and otherwise
 * discards or stores the final one. What a save needs is copied out under the session lock, and
 * that lock is released before the database mutex is taken. Locks are therefore taken in the order
 * settling, then session, and the session is marked settled before its final row is written.
 */
#include "audio/session_finalize.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "audio/session_segments.h"
#include "audio/temp_files.h"
#include "database/json_writer.h"
#include "database/locked_database.h"
#include "lib/core/utf8.h"
#include "lib/logging/log_line.h"

namespace vokt::audio {
namespace {

// Falls back to the system clock when the settling carries none.
std::uint64_t now_unix_ms(const SessionSettling& settling) {
  return (settling.clock ? settling.clock : system_clock())->unix_ms();
}

// Next code point of UTF-8 text; malformed bytes count as one non-space character each.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  // The caller must pass i below the size; each path moves i forward by at least one byte, so a
  // loop over the text ends.
  auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  // A stray continuation byte or a sequence cut off by the end of the text skips one byte, not the
  // announced length.
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits; the loop adds six per following byte. For C3 A5 that is 3,
  // then 3 * 64 + 37 = 229, the letter å.
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    // Only the lead byte is skipped, so the byte that broke the sequence is read again as a
    // possible start of its own.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return c;
}

// Runs `fn(manager)` under the database mutex; the poisoned-lock text when a holder failed,
// an error when the application has no library.
template <typename F>
auto with_database(const SessionSettling& settling, F&& fn) -> std::invoke_result_t<F, DatabaseManager&> {
  const auto& db = settling.database;
  // The callback's result type must be constructible from Error, as this path returns one in its
  // place.
  if (!db) return Error{"Databasen är inte tillgänglig."};
  return db->with_lock(std::forward<F>(fn));
}

}  // namespace

void report_save_failed(AppHandle& app, const std::optional<std::string>& session_key, const std::string& error_text) {
  // The cause only: the page's notice says what became of the recording.
  std::string reason = "Inspelningen kunde inte sparas i biblioteket.";
  // SQLite's and the system's words for a full disk.
  for (std::string_view full : {"disk is full", "(os error 28)"}) {
    // A substring search, since the cause may stand inside a longer message. The raw text is used
    // for this choice alone and does not reach the page.
    if (error_text.find(full) != std::string::npos) {
      reason = "Inspelningen kunde inte sparas i biblioteket: disken är full. Frigör utrymme innan du spelar in igen.";
      break;
    }
  }
  app.emit("recording-failed", to_json(RecordingFailed{session_key, "saving", std::move(reason)}));
}

std::optional<std::string> session_key_text(const std::optional<std::uint64_t>& key) {
  if (!key) return std::nullopt;
  return std::to_string(*key);
}

// Empty without a key or a temporary directory; callers then skip the segments file and carry on.
std::optional<std::filesystem::path> session_segments_file(const std::optional<std::uint64_t>& key) {
  if (!key) return std::nullopt;
  auto dir = system_temp_dir();
  if (!dir) return std::nullopt;
  return session_segments_path(dir.value(), *key);
}

std::string rfc3339_utc_ms(std::uint64_t unix_ms) {
  auto secs = static_cast<std::time_t>(unix_ms / 1000);
  unsigned millis = static_cast<unsigned>(unix_ms % 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The fraction is left out on a full second and padded to three digits otherwise, so 5 ms gives
  // ".005".
  if (millis != 0) out += fmt::format(".{:03}", millis);
  out += "+00:00";
  return out;
}

std::uint32_t count_words(const std::string& text) {
  std::uint32_t words = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    bool space = is_white_space(next_code_point(text, i));
    // A word is counted at its first character, so runs of spaces and spaces at either end add
    // nothing: " hej  du " gives 2.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

Recording build_session_recording_row(const SessionState& session, const std::string& wav_path, bool has_segments,
                                      const std::optional<std::string>& processing_state, std::uint64_t now_ms) {
  Recording row;
  row.filename = "recording.wav";
  row.file_path = wav_path;
  row.duration_sec = session.wav_duration.value_or(0.0);
  // A session without a recorded start gets the time of saving instead, and one without a known
  // duration gets 0.
  row.created_at = rfc3339_utc_ms(session.recording_start_ms.value_or(now_ms));
  row.sync_status = "local";
  row.audio_deleted = false;
  row.has_segments = has_segments;
  row.processing_state = processing_state;
  return row;
}

std::vector<Segment> clone_session_segments(const std::vector<Segment>& segments, std::size_t from, std::size_t to) {
  // The end is clamped first and the start to that end, so a range beyond the list comes out empty
  // instead of invalid. With 5 segments, 3 to 9 gives the last two.
  to = std::min(to, segments.size());
  from = std::min(from, to);
  return {segments.begin() + static_cast<std::ptrdiff_t>(from), segments.begin() + static_cast<std::ptrdiff_t>(to)};
}

namespace {

using SessionGuard = std::optional<Cell<SessionState>::Guard>;

// Transcriptions still run: the first call saves the row early as "processing", later ones
// append the segments that arrived since. Releases the session before touching the library.
void save_while_pending(AppHandle& app, const SessionSettling& settling, SessionGuard& s) {
  const SharedSession& session = settling.session;
  auto& st = **s;
  const std::string path = *st.wav_path();
  if (!st.saved_recording_id()) {
    // Under 3 s the recording may still be discarded if no text comes. An early row would rule
    // that out, because discard_if_short keeps whatever has a saved id.
    if (st.wav_duration && *st.wav_duration < 3.0) {
      log_linef("DEBUG: Recording check: WAV ready, but {} pending transcriptions.", st.pending_transcriptions);
      return;
    }
    // Fixes how many segments this save covers. More can arrive once the lock is released, and
    // they are left for a later call.
    std::size_t n = st.live_segments.size();
    Recording row = build_session_recording_row(st, path, n > 0, std::string(kStateProcessing), now_unix_ms(settling));
    std::vector<Segment> segments = clone_session_segments(st.live_segments, 0, n);
    s.reset();
    auto saved = with_database(settling, [&](DatabaseManager& db) { return db.save_recording(row, segments); });
    // The session keeps no row id after a failure, so the next call tries again. The page is not
    // told yet; the final save reports its own failure.
    if (!saved) {
      log_errf("ERROR: Could not save recording at stop: {}", saved.error());
      return;
    }
    const Recording& stored = saved.value();
    log_linef("DEBUG: Saved recording ID {} at stop, transcription continues.",
              stored.id ? fmt::format("Some({})", *stored.id) : std::string("None"));
    std::optional<std::string> key;
    {
      auto st_after = session->lock();
      // The session takes the row's id and stored path, with n rather than the list's present
      // size, which may have grown during the save.
      st_after->saved_early(stored.id, n, stored.file_path);
      key = session_key_text(st_after->session_key);
    }
    app.emit("recording-processing", with_session_key(to_json(stored), key));
    return;
  }
  std::int64_t id = *st.saved_recording_id();
  std::size_t n = st.live_segments.size();
  if (st.segments_written == n) {
    log_linef("DEBUG: Recording check: WAV ready, but {} pending transcriptions.", st.pending_transcriptions);
    return;
  }
  // Only what the row lacks: with 2 written and 5 in the list, segments 2 to 4 counted from zero.
  std::vector<Segment> fresh = clone_session_segments(st.live_segments, std::min(st.segments_written, n), n);
  s.reset();
  auto appended =
      with_database(settling, [&](DatabaseManager& db) { return db.append_segments_if_processing(id, fresh); });
  if (appended) {
    // Moved forward only on success, so segments that could not be written are part of the next
    // attempt.
    session->lock()->segments_written = n;
  } else {
    log_errf("ERROR: Could not write segments: {}", appended.error());
  }
}

// A short recording without text or anything else worth keeping is deleted, not saved. True
// when it was.
bool discard_if_short(AppHandle& app, SessionGuard& s) {
  auto& st = **s;
  // One reason is enough to keep the file: a row that exists already, cloud streaming, a flush
  // that timed out, some text, or an unknown duration. Exactly 3.0 s is kept.
  const bool keep = st.saved_recording_id() || st.diagnostics.cloud_streaming || st.diagnostics.flush_timed_out ||
                    !st.live_segments.empty() || !st.wav_duration || !(*st.wav_duration < 3.0);
  if (keep) return false;
  // Copied before the guard is released, as st must not be used after that.
  const std::string path = *st.wav_path();
  const double duration = *st.wav_duration;
  const std::optional<std::uint64_t> key = st.session_key;
  // Settled under the lock and before the files go: append_live_segment writes beside the audio
  // only for a session not yet settled, so a late segment does not bring the segments file back.
  st.settle();
  s.reset();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // A file that is already gone is no error here. A real failure is logged, and the page still
  // hears that the recording was discarded.
  if (ec) log_errf("AUDIO: kunde inte ta bort den kasserade inspelningen: {}", ec.message());
  if (auto segments_file = session_segments_file(key)) remove_session_segments(*segments_file);
  log_linef("DEBUG: Recording discarded ({:.2f} s, no text) — not saved.", duration);
  app.emit("recording-discarded", with_session_key(to_json(DiscardedRecording{path, duration}), session_key_text(key)));
  return true;
}

// What the final save takes from the session, read under its lock.
struct FinalSave {
  std::string path;
  std::vector<Segment> segments;
  // Empty for a session that ended normally, otherwise the interrupted state.
  std::optional<std::string> state;
  Recording row;
  SessionDiagnostics diagnostics;
  // Set when an early row exists; store_final then finishes that row instead of inserting a second
  // one.
  std::optional<std::int64_t> saved_id;
  std::string event;
  std::optional<std::uint64_t> key;
};

// Takes the final row's contents and marks the session settled (it is saved at most once).
FinalSave take_final_save(SessionGuard& s, const std::string& event, std::uint64_t now_ms) {
  auto& st = **s;
  FinalSave save;
  save.path = *st.wav_path();
  const std::size_t n = st.live_segments.size();
  save.segments = clone_session_segments(st.live_segments, 0, n);
  // A cancelled session replaces the caller's event, so the page can tell it from a normal save.
  save.event = st.cancelled() ? std::string("recording-settled") : event;
  // Transcriptions can still be pending here only when the caller forced the save; the row then
  // says that its text may be incomplete.
  if (st.pending_transcriptions > 0 || st.interrupted()) save.state = std::string(kStateInterrupted);
  std::uint32_t words = 0;
  for (const auto& segment : save.segments) words += count_words(segment.text);
  save.row = build_session_recording_row(st, save.path, n > 0, save.state, now_ms);
  save.diagnostics = st.diagnostics;
  // Changes the copy that goes to the page, not the session's own diagnostics.
  save.diagnostics.segments_saved = static_cast<std::uint32_t>(n);
  save.diagnostics.word_count = words;
  save.saved_id = st.saved_recording_id();
  save.key = st.session_key;
  // Done under the same lock as the copying above, so no segment can slip in between the list
  // taken here and the settling.
  st.settle();
  s.reset();
  return save;
}

// Saves the row (or finishes the one saved early) and tells the page how it went.
void store_final(AppHandle& app, const SessionSettling& settling, const FinalSave& save) {
  const std::optional<std::string> key = session_key_text(save.key);
  const auto& db = settling.database;
  if (!db) {
    log_errf("ERROR: Failed to lock DB for saving: {}", "Databasen är inte tillgänglig.");
    report_save_failed(app, key, "Databasen är inte tillgänglig.");
    return;
  }
  Result<Recording> stored = Error{""};
  // These flags carry the result out of the block, so that logging, file removal and events happen
  // after the database mutex is released.
  bool removed = false;
  bool poisoned = false;
  {
    auto guard = db->lock();
    if (guard.poisoned()) {
      poisoned = true;
    } else if (save.saved_id) {
      // Passes the full list of segments, including those appended to the early row before.
      auto finished = guard->finish_processing(*save.saved_id, save.segments, save.state);
      if (!finished) {
        stored = Error{finished.error()};
      } else if (!finished.value()) {
        // Success without a row means that it was deleted while transcription ran. That is neither
        // a save nor a failure, so it gets an event of its own.
        removed = true;
      } else {
        stored = std::move(*finished.value());
      }
    } else {
      stored = guard->save_recording(save.row, save.segments);
    }
  }
  if (poisoned) {
    log_errf("ERROR: Failed to lock DB for saving: {}", kPoisonedLockText);
    report_save_failed(app, key, std::string(kPoisonedLockText));
    return;
  }
  // Saved or deleted: the segments kept beside the audio are not needed any more. After a
  // failure they stay with the audio for the recovery.
  const auto forget_segments = [&] {
    if (auto segments_file = session_segments_file(save.key)) remove_session_segments(*segments_file);
  };
  if (removed) {
    log_linef("DEBUG: Recording row was removed before transcription finished.");
    forget_segments();
    app.emit("recording-removed", to_json(RecordingFileRef{save.path}));
    return;
  }
  if (!stored) {
    log_errf("ERROR: Database save failed: {}", stored.error());
    report_save_failed(app, key, stored.error());
    return;
  }
  forget_segments();
  const Recording& saved = stored.value();
  log_linef("DEBUG: Successfully saved recording ID {} to DB.", saved.id.value_or(-1));
  // Only this event carries the diagnostics; others, such as "recording-settled", send the row
  // alone.
  if (save.event == "history-updated") {
    app.emit(save.event, with_session_key(to_json(RecordingWithDiagnostics{saved, save.diagnostics}), key));
  } else {
    app.emit(save.event, with_session_key(to_json(saved), key));
  }
}

}  // namespace

void finalize_session(AppHandle& app, SessionSettling& settling, bool force, const std::string& event) {
  // The guard is handed to the helpers by reference, and they release it themselves before slow
  // work on files or the library.
  SessionGuard s(settling.session->lock());
  // Segments can finish before the audio file is ready; there is nothing to save until the session
  // has its path.
  if (!(*s)->wav_path()) return;
  if (!force && (*s)->pending_transcriptions > 0) {
    save_while_pending(app, settling, s);
    return;
  }
  log_linef("DEBUG: All conditions met. Saving session to DB...");
  // Comes after the pending check, because a transcription still running could bring the text that
  // saves a short recording.
  if (discard_if_short(app, s)) return;
  store_final(app, settling, take_final_save(s, event, now_unix_ms(settling)));
}

void on_segment_transcribed(const PendingTranscription& done) {
  const std::shared_ptr<SessionSettling>& settling = done.settling();
  if (!settling) return;
  const SharedSession& session = settling->session;
  bool text_after_save = false;
  {
    auto s = session->lock();
    // A result from an older generation changes no counts, so it cannot lower the pending number
    // of a newer recording. The finalizing at the end runs all the same.
    if (TRANSCRIPTION_GENERATION.load() == done.generation()) {
      if (s->pending_transcriptions > 0) --s->pending_transcriptions;
      switch (done.outcome()) {
        case TranscriptionOutcome::Text: s->diagnostics.whisper_text += 1; break;
        case TranscriptionOutcome::Empty: s->diagnostics.whisper_empty += 1; break;
        case TranscriptionOutcome::Failed:
          s->diagnostics.whisper_failed += 1;
          // The first failure's cause and exit code are kept; later failures only raise the count.
          if (!s->diagnostics.whisper_error) {
            s->diagnostics.whisper_error = std::string(done.error_code() ? done.error_code() : "unknown");
            s->diagnostics.whisper_exit_code = done.exit_code();
          }
          break;
      }
      // Text arrived for a generation that is settled already. It is noted under the lock, and the
      // page is told after the release.
      text_after_save = s->settled_generation() == done.generation() && done.outcome() == TranscriptionOutcome::Text;
    }
  }
  if (text_after_save) {
    log_errf("AUDIO: ett segment blev klart efter att sessionen sparats");
    done.app().emit("transcription-after-save", "null");
  }
  // Taken after the session lock is released, since finalize_session locks the session while this
  // one is held; the reverse order could deadlock. It also keeps two segments that finish together
  // from both saving an early row.
  std::lock_guard lock(settling->lock);
  finalize_session(done.app(), *settling, false, "history-updated");
}

}  // namespace vokt::audio
