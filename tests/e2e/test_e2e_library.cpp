// The meeting library end to end: the real program under the test display, driven from its
// own page through the command bridge, as the web interface drives it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/e2e_support.h"

namespace vokt::e2e {
namespace {

using json = nlohmann::json;

// A mono 16 kHz 16-bit WAV of `samples` samples of a quiet ramp.
std::string small_wav(std::uint32_t samples) {
  // The result is 44 header bytes and two bytes per sample, so 1600 samples give 3244 bytes, a
  // tenth of a second of sound.
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    // WAV numbers go lowest byte first, whatever the host: 16000 is 0x3E80 and comes out as 80 3E
    // 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  const std::uint32_t data_bytes = samples * 2;
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's head make 36, before the samples.
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  // The format chunk is 16 bytes long; then come 1 for PCM and 1 for one channel.
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  // Bytes per second: 16000 samples of 2 bytes. The next two fields are the 2 bytes per frame and
  // the 16 bits per sample.
  u32(32000);
  u16(2);
  u16(16);
  out += "data";
  u32(data_bytes);
  // Rises in steps of 16 from 0 to 63 * 16 = 1008 and starts over, far below the 16-bit peak of
  // 32767.
  for (std::uint32_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>((i % 64) * 16));
  return out;
}

// Every answer goes into one report object; failures are kept as { err, type } so that the
// test sees whether the bridge rejected with a plain string.
constexpr const char* kLibraryScript = R"JS(
window.addEventListener("load", async () => {
  const v = window.__vokt;
  const cfg = @CONFIG@;
  const attempt = async (f) => {
    try { return { ok: await f() }; } catch (e) { return { err: e, type: typeof e }; }
  };
  const r = {};
  const recording = (path, createdAt) => ({
    filename: "från sidan", file_path: path, duration_sec: 12.5, created_at: createdAt,
    sync_status: "local", processing_state: null,
  });
  const segments = [
    { start_time: 0, end_time: 1.5, text: "Hej allihop", speaker: "DU" },
    { start_time: 1.5, end_time: 3.25, text: "Välkomna till mötet", speaker: "MÖTET" },
  ];

  r.saved = await attempt(() => v.invoke("save_recording_to_db",
      { recording: recording(cfg.first, "2026-12-16T09:00:00Z"), segments }));
  const id = r.saved.ok ? r.saved.ok.id : -1;
  r.listed = await attempt(() => v.invoke("get_recordings"));
  r.segments = await attempt(() => v.invoke("get_recording_segments", { recordingId: id }));
  r.audio = await attempt(async () => {
    const b = await v.invoke("read_audio_file", { path: r.saved.ok.file_path });
    return { u8: b instanceof Uint8Array, length: b.length, head: String.fromCharCode(...b.slice(0, 4)) };
  });

  r.updateSegments = await attempt(() => v.invoke("update_recording_segments", {
    recordingId: id,
    segments: [{ start_time: 0.5, end_time: 2, text: "Ny text", speaker: "TALARE 1" }],
  }));
  r.segmentsAfterUpdate = await attempt(() => v.invoke("get_recording_segments", { recordingId: id }));
  r.status = await attempt(() => v.invoke("update_recording_status", { id, status: "uploaded", cloudJobId: "job-42" }));
  r.analysis = await attempt(() => v.invoke("save_analysis_to_db",
      { id, analysis: "{\"summary\":\"Kort möte\"}", template: "standard" }));
  r.transcript = await attempt(() => v.invoke("save_cloud_transcript_to_db", { id, transcript: "Hej allihop." }));
  r.cloudSegments = await attempt(() => v.invoke("save_cloud_segments_to_db", { id, cloudSegments: "[{\"start\":0}]" }));
  r.speakerMap = await attempt(() => v.invoke("save_speaker_map_to_db", { id, speakerMap: "{\"TALARE 1\":\"Åsa\"}" }));
  r.listedAfterUpdates = await attempt(() => v.invoke("get_recordings"));
  r.statusCleared = await attempt(() => v.invoke("update_recording_status", { id, status: "local", cloudJobId: null }));
  r.listedAfterClear = await attempt(() => v.invoke("get_recordings"));
  r.usage = await attempt(() => v.invoke("get_storage_usage"));
  r.recordingsDir = await attempt(() => v.invoke("get_recordings_dir"));

  r.deleted = await attempt(() => v.invoke("delete_recording_db", { id }));
  r.listedAfterDelete = await attempt(() => v.invoke("get_recordings"));
  r.segmentsAfterDelete = await attempt(() => v.invoke("get_recording_segments", { recordingId: id }));
  r.deleteAgain = await attempt(() => v.invoke("delete_recording_db", { id }));

  const events = [];
  const order = [];
  const unlisten = v.listen("storage-cleaned", (e) => { events.push(e); order.push("event"); });
  r.cleanupNothing = await attempt(() => v.invoke("cleanup_audio_storage", {}));
  order.push("reply-nothing");
  r.older = await attempt(() => v.invoke("save_recording_to_db",
      { recording: recording(cfg.older, "2026-12-01T08:00:00Z"), segments: [] }));
  r.newer = await attempt(() => v.invoke("save_recording_to_db",
      { recording: recording(cfg.newer, "2026-12-10T08:00:00Z"), segments: [] }));
  r.cleanup = await attempt(() => v.invoke("cleanup_audio_storage", { maxTotalBytes: cfg.wavBytes }));
  order.push("reply");
  unlisten();
  r.events = events;
  r.order = order;
  r.listedAfterCleanup = await attempt(() => v.invoke("get_recordings"));

  r.unknown = await attempt(() => v.invoke("no_such_command", {}));
  r.otherCase = await attempt(() => v.invoke("Get_recordings"));
  r.snakeKey = await attempt(() => v.invoke("get_recording_segments", { recording_id: 1 }));
  r.fractionalId = await attempt(() => v.invoke("delete_recording_db", { id: 1.5 }));
  r.negativeLimit = await attempt(() => v.invoke("cleanup_audio_storage", { maxAgeDays: -1 }));
  r.noSyncStatus = await attempt(() => v.invoke("save_recording_to_db", {
    recording: { filename: "a.wav", file_path: cfg.outside, duration_sec: 1, created_at: "2026-12-16T09:00:00Z" },
    segments: [],
  }));
  r.outside = await attempt(() => v.invoke("save_recording_to_db",
      { recording: recording(cfg.outside, "2026-12-16T09:00:00Z"), segments: [] }));
  r.listedAtEnd = await attempt(() => v.invoke("get_recordings"));

  // Key order as the page sees it (the report itself loses it on the way back).
  const keys = (x) => (x && typeof x === "object" ? Object.keys(x) : null);
  r.keyOrder = {
    recording: keys(r.saved.ok),
    listed: keys(r.listed.ok && r.listed.ok[0]),
    segment: keys(r.segments.ok && r.segments.ok[0]),
    usage: keys(r.usage.ok),
    cleanup: keys(r.cleanup.ok),
    event: keys(events[0] && events[0].payload),
  };

  await v.invoke("plugin:test|report", r);
});
)JS";

// Compared as an array with the page's Object.keys, so order counts as much as the names: a field
// that is added, renamed or moved in the program's answer has to change here as well.
const json kRecordingKeys = {"id",
                             "filename",
                             "file_path",
                             "duration_sec",
                             "created_at",
                             "sync_status",
                             "cloud_job_id",
                             "analysis_json",
                             "ai_template_used",
                             "cloud_transcript",
                             "cloud_segments",
                             "speaker_map",
                             "audio_deleted",
                             "has_segments",
                             "processing_state"};

// Each test gets its own sandbox, temporary folder and program. start() puts the test's paths into
// the page script and launches the program, the script makes its calls and sends one report, and
// wait_for_report() picks that up from the file.
class LibraryThroughTheBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs the test display: run under tests/harness/with-test-env.sh";
    ASSERT_TRUE(box.bus.ok()) << "no private D-Bus session bus (dbus-daemon)";
  }

  // The program's temporary folder: on another file system than the data folder when /dev/shm
  // is there, so that saving moves the file across file systems.
  fs::path tmp() const { return shm_tmp.empty() ? box.dir.path / "tmp" : shm_tmp; }
  fs::path script_file() const { return box.dir.path / "page-script.js"; }
  fs::path report_file() const { return box.dir.path / "report.txt"; }

  void start(const json& config) {
    std::string script = kLibraryScript;
    // 8 is the length of "@CONFIG@"; the dumped JSON stands in the script as an object literal, so
    // paths arrive quoted and escaped.
    script.replace(script.find("@CONFIG@"), 8, config.dump());
    write_file(script_file(), script);
    auto env = box.env();
    // The recordings that the page may save lie under this folder, so the program has to take it
    // as its own temporary folder.
    env["TMPDIR"] = tmp().string();
    env["VOKT_E2E_SCRIPT"] = script_file().string();
    env["VOKT_E2E_REPORT"] = report_file().string();
    app = Child::spawn({VOKT_E2E_APP}, env, box.out, box.err);
    ASSERT_TRUE(app.started());
  }

  std::optional<json> wait_for_report(std::chrono::milliseconds timeout) {
    std::optional<json> found;
    wait_until(
        [&] {
          const std::string text = read_file(report_file());
          const auto end = text.find('\n');
          // Text without a newline may still be growing, so it is left for the next try.
          if (end == std::string::npos) return false;
          // A line that is no JSON becomes a discarded value rather than an exception; a report
          // that does not come in time leaves found empty. The test's first assertion catches
          // both.
          found = json::parse(text.substr(0, end), nullptr, false);
          return true;
        },
        timeout);
    return found;
  }

  std::string diagnostics() {
    return "report:\n" + read_file(report_file()) + "\nstderr:\n" + read_file(box.err) + "\nstdout:\n" +
           read_file(box.out);
  }

  void TearDown() override {
    app = Child();  // ends the program before its folders go
    std::error_code ec;
    // Empty means that tmp() lies in the sandbox instead. The error code keeps a failed removal
    // from throwing out of the teardown.
    if (!shm_tmp.empty()) fs::remove_all(shm_tmp, ec);
  }

  // Gives an empty path when /dev/shm is missing or the folder can't be made, which tmp() takes as
  // the sign to use the sandbox.
  static fs::path make_shm_tmp() {
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec)) return {};
    std::string templ = "/dev/shm/vokt-e2e.XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own
    // writable buffer.
    if (::mkdtemp(templ.data()) == nullptr) return {};
    return templ;
  }

  Sandbox box;
  // Made while the fixture is constructed, before SetUp, so it is there for a skipped test too;
  // TearDown runs then as well and removes it.
  fs::path shm_tmp = make_shm_tmp();
  Child app;
};

// The page has made all its calls before the checks begin. A step's state therefore shows in the
// snapshot the script took after it, while the disk shows the end state alone and is checked last.
TEST_F(LibraryThroughTheBridge, PageSavesListsUpdatesDeletesAndCleansUp) {
  const std::string wav = small_wav(1600);
  // 3244 bytes, used as the expected length of the audio, as the expected storage use and as the
  // limit for the cleanup.
  const auto wav_bytes = static_cast<std::int64_t>(wav.size());
  const fs::path first = tmp() / "möte-1.wav";
  const fs::path older = tmp() / "incoming" / "meeting.wav";
  // The same file name as the older one in another folder, so that both want "meeting.wav" in
  // "recordings".
  const fs::path newer = tmp() / "later" / "meeting.wav";
  const fs::path outside = box.dir.path / "elsewhere" / "meeting.wav";
  for (const fs::path& p : {first, older, newer, outside}) {
    fs::create_directories(p.parent_path());
    write_file(p, wav);
  }
  const fs::path recordings = box.data_dir() / "recordings";

  start({{"first", first.string()},
         {"older", older.string()},
         {"newer", newer.string()},
         {"outside", outside.string()},
         {"wavBytes", wav_bytes}});
  auto report = wait_for_report(60s);
  ASSERT_TRUE(report && report->is_object()) << diagnostics();
  const json& r = *report;
  // Puts the whole report next to any failure from here on.
  SCOPED_TRACE(r.dump(2));

  // Saved: the file moved into "recordings", the row id given, the rest as the page sent it.
  const json& saved = r["saved"]["ok"];
  ASSERT_TRUE(saved.is_object()) << r["saved"];
  EXPECT_EQ(r["keyOrder"]["recording"], kRecordingKeys);
  EXPECT_EQ(r["keyOrder"]["listed"], kRecordingKeys);
  ASSERT_TRUE(saved["id"].is_number_integer());
  const std::int64_t id = saved["id"].get<std::int64_t>();
  EXPECT_GT(id, 0);
  // The page sent "från sidan" as the name; the file's own name wins.
  EXPECT_EQ(saved["filename"], "möte-1.wav");
  EXPECT_EQ(saved["file_path"], (recordings / "möte-1.wav").string());
  EXPECT_EQ(saved["duration_sec"], 12.5);
  EXPECT_EQ(saved["created_at"], "2026-12-16T09:00:00Z");
  EXPECT_EQ(saved["sync_status"], "local");
  EXPECT_EQ(saved["has_segments"], false);  // the caller's value comes back
  EXPECT_EQ(saved["audio_deleted"], false);
  EXPECT_EQ(saved["processing_state"], nullptr);

  // Listed with its segments.
  ASSERT_TRUE(r["listed"]["ok"].is_array()) << r["listed"];
  ASSERT_EQ(r["listed"]["ok"].size(), 1u);
  // Two segments were saved, so has_segments turns true in the listing; the other fields must
  // equal the answer to the save.
  json expected_listed = saved;
  expected_listed["has_segments"] = true;
  EXPECT_EQ(r["listed"]["ok"][0], expected_listed);

  const json& segments = r["segments"]["ok"];
  ASSERT_TRUE(segments.is_array() && segments.size() == 2) << r["segments"];
  EXPECT_EQ(r["keyOrder"]["segment"], json({"id", "recording_id", "start_time", "end_time", "text", "speaker"}));
  EXPECT_EQ(segments[0]["recording_id"], id);
  EXPECT_EQ(segments[0]["start_time"], 0.0);
  EXPECT_EQ(segments[0]["end_time"], 1.5);
  EXPECT_EQ(segments[0]["text"], "Hej allihop");
  EXPECT_EQ(segments[0]["speaker"], "DU");
  EXPECT_EQ(segments[1]["start_time"], 1.5);
  EXPECT_EQ(segments[1]["end_time"], 3.25);
  EXPECT_EQ(segments[1]["text"], "Välkomna till mötet");
  EXPECT_EQ(segments[1]["speaker"], "MÖTET");

  // The moved file reads back as bytes.
  EXPECT_EQ(r["audio"]["ok"], json({{"u8", true}, {"length", wav_bytes}, {"head", "RIFF"}}));

  // Updates answer null and show in what the library answers next.
  for (const char* step : {"updateSegments", "status", "analysis", "transcript", "cloudSegments", "speakerMap",
                           "statusCleared", "deleted"}) {
    EXPECT_EQ(r[step], json({{"ok", nullptr}})) << step;
  }
  const json& replaced = r["segmentsAfterUpdate"]["ok"];
  // One row, not three: the update replaces the two saved segments instead of adding to them.
  ASSERT_TRUE(replaced.is_array() && replaced.size() == 1) << r["segmentsAfterUpdate"];
  EXPECT_EQ(replaced[0]["recording_id"], id);
  EXPECT_EQ(replaced[0]["start_time"], 0.5);
  EXPECT_EQ(replaced[0]["end_time"], 2.0);
  EXPECT_EQ(replaced[0]["text"], "Ny text");
  EXPECT_EQ(replaced[0]["speaker"], "TALARE 1");

  ASSERT_TRUE(r["listedAfterUpdates"]["ok"].is_array() && r["listedAfterUpdates"]["ok"].size() == 1)
      << r["listedAfterUpdates"];
  // Starts from the earlier listing and compares the whole object, so an update that touches a
  // field outside its own shows up too.
  json expected_updated = expected_listed;
  expected_updated["sync_status"] = "uploaded";
  expected_updated["cloud_job_id"] = "job-42";
  // JSON handed in as a string comes back as the same string, not as a parsed object.
  expected_updated["analysis_json"] = "{\"summary\":\"Kort möte\"}";
  expected_updated["ai_template_used"] = "standard";
  expected_updated["cloud_transcript"] = "Hej allihop.";
  expected_updated["cloud_segments"] = "[{\"start\":0}]";
  expected_updated["speaker_map"] = "{\"TALARE 1\":\"Åsa\"}";
  EXPECT_EQ(r["listedAfterUpdates"]["ok"][0], expected_updated);

  // A null cloud job id clears the stored one.
  json expected_cleared = expected_updated;
  // The analysis, transcript, segments and speaker map must outlive the cleared job id, so the
  // rest is taken from the last state.
  expected_cleared["sync_status"] = "local";
  expected_cleared["cloud_job_id"] = nullptr;
  ASSERT_TRUE(r["listedAfterClear"]["ok"].is_array() && r["listedAfterClear"]["ok"].size() == 1);
  EXPECT_EQ(r["listedAfterClear"]["ok"][0], expected_cleared);

  const json& usage = r["usage"]["ok"];
  EXPECT_EQ(r["keyOrder"]["usage"], json({"recordings_bytes", "db_bytes", "file_count"}));
  // One recording is stored at this point, so the total is its 3244 bytes.
  EXPECT_EQ(usage["recordings_bytes"], wav_bytes);
  EXPECT_EQ(usage["file_count"], 1);
  EXPECT_GT(usage["db_bytes"].get<std::int64_t>(), 0);
  EXPECT_EQ(r["recordingsDir"]["ok"], recordings.string());

  // Deleted: the row, its segments and its file are gone; a second delete finds no row.
  EXPECT_EQ(r["listedAfterDelete"]["ok"], json::array());
  // An id without a row gives an empty list here, whereas deleting it again is an error.
  EXPECT_EQ(r["segmentsAfterDelete"]["ok"], json::array());
  EXPECT_EQ(r["deleteAgain"], json({{"err", "Query returned no rows"}, {"type", "string"}}));

  // Retention: nothing to do answers an empty result without the event; a run that deletes
  // sends "storage-cleaned" before its reply, oldest recording first.
  EXPECT_EQ(r["cleanupNothing"]["ok"],
            json({{"deleted_count", 0}, {"freed_bytes", 0}, {"deleted_ids", json::array()}}));
  // Both saves must have worked before their ids and names are used below.
  ASSERT_TRUE(r["older"]["ok"].is_object()) << r["older"];
  ASSERT_TRUE(r["newer"]["ok"].is_object()) << r["newer"];
  const json& older_saved = r["older"]["ok"];
  const json& newer_saved = r["newer"]["ok"];
  EXPECT_EQ(older_saved["filename"], "meeting.wav");
  // The name is taken in "recordings": the newer file gets a free one instead of replacing it.
  const std::string newer_name = newer_saved["filename"].get<std::string>();
  EXPECT_NE(newer_name, "meeting.wav");
  // How the free name is formed is left open; the start and the extension must stay.
  EXPECT_TRUE(newer_name.starts_with("meeting") && newer_name.ends_with(".wav")) << newer_name;
  EXPECT_EQ(newer_saved["file_path"], (recordings / newer_name).string());

  // The limit equals one file: two files of 3244 bytes make 6488, removing the older brings the
  // total to exactly 3244, and a total at the limit is left alone.
  const json cleaned = {{"deleted_count", 1}, {"freed_bytes", wav_bytes}, {"deleted_ids", {older_saved["id"]}}};
  EXPECT_EQ(r["cleanup"]["ok"], cleaned);
  // One event in all, so the empty run sent none, and its payload equals the reply.
  EXPECT_EQ(r["events"], json::array({json{{"event", "storage-cleaned"}, {"payload", cleaned}}}));
  // The page notes "event" in its listener and "reply" after the awaited call, so this fixes which
  // of them arrives first.
  EXPECT_EQ(r["order"], json({"reply-nothing", "event", "reply"}));
  EXPECT_EQ(r["keyOrder"]["cleanup"], json({"deleted_count", "freed_bytes", "deleted_ids"}));
  EXPECT_EQ(r["keyOrder"]["event"], json({"deleted_count", "freed_bytes", "deleted_ids"}));
  const json& after_cleanup = r["listedAfterCleanup"]["ok"];
  // Cleanup removes the sound and keeps the row: both recordings are still listed, the newer
  // first, and audio_deleted tells them apart.
  ASSERT_TRUE(after_cleanup.is_array() && after_cleanup.size() == 2) << r["listedAfterCleanup"];
  EXPECT_EQ(after_cleanup[0]["id"], newer_saved["id"]);
  EXPECT_EQ(after_cleanup[0]["audio_deleted"], false);
  EXPECT_EQ(after_cleanup[1]["id"], older_saved["id"]);
  EXPECT_EQ(after_cleanup[1]["audio_deleted"], true);

  // Errors reach the page as plain strings.
  EXPECT_EQ(r["unknown"], json({{"err", "Command no_such_command not found"}, {"type", "string"}}));
  // Command names are matched with their case.
  EXPECT_EQ(r["otherCase"], json({{"err", "Command Get_recordings not found"}, {"type", "string"}}));
  // The page's "recording_id" isn't taken for recordingId: arguments go by their camelCase names.
  EXPECT_EQ(r["snakeKey"], json({{"err",
                                  "invalid args `recordingId` for command `get_recording_segments`: "
                                  "command get_recording_segments missing required key recordingId"},
                                 {"type", "string"}}));
  // One refused argument: the report's step, the exact start of its message, and a piece that the
  // message must mention.
  struct BadArgument {
    const char* step;
    const char* prefix;
    const char* names;
  };
  for (const BadArgument& c :
       {BadArgument{"fractionalId", "invalid args `id` for command `delete_recording_db`: ", "1.5"},
        BadArgument{"negativeLimit", "invalid args `maxAgeDays` for command `cleanup_audio_storage`: ", "-1"},
        BadArgument{"noSyncStatus",
                    "invalid args `recording` for command `save_recording_to_db`: ", "missing field `sync_status`"}}) {
    // Asserted first, because get<std::string>() throws when the value is no string.
    ASSERT_EQ(r[c.step]["type"], "string") << c.step << ": " << r[c.step];
    const std::string text = r[c.step]["err"].get<std::string>();
    EXPECT_TRUE(text.starts_with(c.prefix)) << c.step << ": " << text;
    EXPECT_NE(text.find(c.names), std::string::npos) << c.step << ": " << text;
  }
  EXPECT_EQ(r["outside"],
            json({{"err", "Åtkomst nekad: sökvägen ligger utanför appens datakatalog."}, {"type", "string"}}));
  // None of the refused calls stored anything.
  ASSERT_TRUE(r["listedAtEnd"]["ok"].is_array());
  // The older and newer recordings remain; a refused save that still stored its row would raise
  // the count.
  EXPECT_EQ(r["listedAtEnd"]["ok"].size(), 2u);

  // On disk: moved files left their folders, deleted audio is gone, the refused file stayed.
  EXPECT_FALSE(fs::exists(first));
  // Taken by the page's delete; "meeting.wav" below went with the cleanup, though its row is kept.
  EXPECT_FALSE(fs::exists(recordings / "möte-1.wav"));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(recordings / "meeting.wav"));
  EXPECT_FALSE(fs::exists(newer));
  // The bytes must survive the move, which crosses file systems when /dev/shm is in use.
  EXPECT_EQ(read_file(recordings / newer_name), wav);
  EXPECT_EQ(read_file(outside), wav);
  EXPECT_TRUE(fs::exists(box.data_dir() / "whisper.db"));
  EXPECT_TRUE(fs::exists(box.log_file())) << diagnostics();

  // SIGTERM has to lead to an orderly end: exit code 0 within 10 seconds.
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10s), 0) << diagnostics();
}

}  // namespace
}  // namespace vokt::e2e
