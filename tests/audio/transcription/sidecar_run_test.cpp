// Recogniser runs against the stand-in recogniser, one scenario per test.

#include <sys/stat.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/transcription/kill_switch.h"
#include "audio/transcription/sidecar_run.h"
#include "test_support.h"

namespace vokt::transcription {
namespace {

using namespace std::chrono_literals;
using testing::AppFolderTest;
using testing::SinkRecord;
namespace fs = std::filesystem;

// What one run wrote to standard output and standard error of the test process, as text.
struct Logs {
  std::string out;
  std::string err;
};

class SidecarRunTest : public AppFolderTest {
 protected:
  // The base class has to go first, since it creates the application folder that the model and
  // recogniser are copied into.
  void SetUp() override {
    AppFolderTest::SetUp();
    install_standard();
  }

  // Runs one job to its end with the script and answers what its sink saw.
  std::shared_ptr<SinkRecord> run(const std::string& script, Logs* logs = nullptr, double duration = 3.0) {
    wav_ = segment("seg", script);
    auto record = std::make_shared<SinkRecord>();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Capturing starts before the job so that its first log lines are included. The start of 1.5 s
    // and the default duration of 3.0 s give the 1.5 and 4.5 that the tests expect as segment
    // times.
    run_transcription_job(job(wav_, record, current_transcription_generation(), duration, 1.5));
    EXPECT_TRUE(record->wait_done());
    // The sink may be told of the end while the job is still winding up. Waiting for the jobs too
    // makes the captured text complete before it is fetched.
    EXPECT_TRUE(wait_for_transcription_jobs(20s));
    Logs captured{::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    if (logs) *logs = captured;
    EXPECT_FALSE(fs::exists(wav_)) << "the segment WAV must be deleted";
    // wait_done() is satisfied by one completion or more, so this is where a second one would be
    // caught.
    EXPECT_EQ(record->completions, 1);
    return record;
  }

  // The text of each chunk event in the order the events were sent. Called again, it sees whatever
  // has arrived since, which the cancel tests use for polling.
  std::vector<std::string> chunk_texts() {
    std::vector<std::string> texts;
    for (const auto& e : app_.events("transcription-chunk")) {
      texts.push_back(nlohmann::json::parse(e.payload)["text"].get<std::string>());
    }
    return texts;
  }

  // A member and not a local, so that the tests that start a job without run() can use it too.
  fs::path wav_;
};

TEST_F(SidecarRunTest, TextThenExitZero) {
  Logs logs;
  auto r =
      run("err whisper_init_from_file_with_params_no_state: loading model\n"
          "out system_info: n_threads = 4\n"
          "out \n"
          "out [00:00:00.000 --> 00:00:01.500]   Hej &amp; välkommen\n"
          "out [00:00:01.500 --> 00:00:03.000]  till mötet.\r\n"
          "out [00:00:03.000 --> 00:00:03.500]\n"
          "exit 0\n",
          &logs);
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Text);
  ASSERT_EQ(r->live.size(), 1u);
  // Lines without a leading bracket, an empty line and a bracket with nothing after it add no
  // text. The other two are trimmed, the carriage return included, &amp; is decoded, and one space
  // joins them.
  EXPECT_EQ(r->live[0].text, "Hej & välkommen till mötet.");
  EXPECT_EQ(r->live[0].start_time, 1.5);
  // The end is the segment's start plus its duration, 1.5 + 3.0. The times inside the brackets are
  // not used.
  EXPECT_EQ(r->live[0].end_time, 4.5);
  EXPECT_EQ(r->live[0].speaker, "DU");
  auto chunks = app_.events("transcription-chunk");
  ASSERT_EQ(chunks.size(), 2u);
  // Compared as raw text, so the order of the keys and the way numbers are written are fixed too.
  // Both chunks would carry the whole segment's times, not those of their own line.
  EXPECT_EQ(chunks[0].payload,
            "{\"text\":\"Hej & välkommen\",\"source\":\"DU\",\"start\":1.5,\"end\":4.5,\"generation\":" +
                std::to_string(current_transcription_generation()) + "}");
  EXPECT_EQ(chunk_texts()[1], "till mötet.");
  EXPECT_EQ(app_.events().size(), 2u);
  // The count is in characters: "Hej & välkommen" has 15 of them but takes 16 bytes in UTF-8,
  // where ä needs two.
  EXPECT_NE(logs.out.find("DEBUG: Streaming text: 15 tecken\n"), std::string::npos) << logs.out;
  EXPECT_NE(logs.out.find(" ms (exit 0)\n"), std::string::npos) << logs.out;
  EXPECT_NE(logs.out.find("[KillSwitch] Registered whisper-cli PID="), std::string::npos);
}

TEST_F(SidecarRunTest, ExitZeroWithoutText) {
  auto r = run("out whisper_print_timings: total time\nexit 0\n");
  // A clean exit without any text is Empty, not Failed, and the application hears nothing of it.
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Empty);
  EXPECT_TRUE(r->live.empty());
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(SidecarRunTest, ErrorTextThenExitThree) {
  Logs logs;
  auto r = run("err failed to read audio\nerr second line\nexit 3\n", &logs);
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Failed);
  EXPECT_STREQ(r->result.error_code, "exit_nonzero");
  EXPECT_EQ(r->result.exit_code, 3);
  auto errors = app_.events("transcription-error");
  ASSERT_EQ(errors.size(), 1u);
  // The payload is a JSON string with all of standard error after the prefix, line ends included.
  EXPECT_EQ(nlohmann::json::parse(errors[0].payload).get<std::string>(),
            "Sidecar (whisper-cli) kraschade: failed to read audio\nsecond line\n");
  EXPECT_NE(logs.out.find("(exit 3)\n"), std::string::npos);
  EXPECT_NE(logs.out.find("ERROR: Sidecar (whisper-cli) kraschade: failed to read audio\n"), std::string::npos);
}

TEST_F(SidecarRunTest, TextThenExitOneStillCountsAsText) {
  auto r = run("out [00:00.000] Hallå\nerr boom \\xFF\nexit 1\n");
  // Text outranks the exit code: the segment counts as Text and its line is kept, yet the error
  // event is still sent after the chunk.
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Text);
  EXPECT_EQ(chunk_texts(), std::vector<std::string>{"Hallå"});
  auto events = app_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "transcription-error");
  // The script's \xFF arrives as one byte that is not valid UTF-8. In error text such a byte is
  // replaced by U+FFFD, whereas on standard output it costs the whole line.
  EXPECT_EQ(nlohmann::json::parse(events[1].payload).get<std::string>(),
            "Sidecar (whisper-cli) kraschade: boom \uFFFD\n");
  EXPECT_EQ(r->live.size(), 1u);
}

TEST_F(SidecarRunTest, CrashBySignal) {
  Logs logs;
  auto r = run("err Segmentation fault\nsignal 11\n", &logs);
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Failed);
  EXPECT_STREQ(r->result.error_code, "exit_nonzero");
  // Death by a signal is reported as the negated signal number, so signal 11 gives -11 and a kill
  // gives -9. The error code is the same as for an ordinary nonzero exit.
  EXPECT_EQ(r->result.exit_code, -11);
  EXPECT_NE(logs.out.find("(exit -11)\n"), std::string::npos) << logs.out;
  EXPECT_EQ(app_.events("transcription-error").size(), 1u);
}

TEST_F(SidecarRunTest, SilentHangIsKilledAtTheTimeLimit) {
  // This must come before run(), because the limit reaches the job through the shared settings.
  set_time_limit(300ms);
  Logs logs;
  auto r = run("hang\n", &logs);
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Failed);
  EXPECT_STREQ(r->result.error_code, "timeout");
  auto events = app_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "transcription-segment-skipped");
  // The event has no data, and its payload is the JSON text null.
  EXPECT_EQ(events[0].payload, "null");
  // The limit is logged in whole seconds, so 300 ms reads as 0 s.
  EXPECT_NE(logs.out.find(" ms (exit -9), dödad efter tidsgränsen 0 s\n"), std::string::npos) << logs.out;
}

TEST_F(SidecarRunTest, HangAfterSomeTextKeepsTheText) {
  // Long enough for the text to arrive before the kill even on a busy machine.
  set_time_limit(1500ms);
  auto r = run("out [00:00.000] Första raden\nhang\n");
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Text);
  EXPECT_EQ(chunk_texts(), std::vector<std::string>{"Första raden"});
  // The skip event is sent even though the text was kept, but a kill at the limit is not reported
  // as a crash.
  EXPECT_EQ(app_.events("transcription-segment-skipped").size(), 1u);
  EXPECT_TRUE(app_.events("transcription-error").empty());
}

TEST_F(SidecarRunTest, TwoBadLinesInARowAreSkipped) {
  Logs logs;
  // FF can never occur in UTF-8, and C3 opens a two-byte character that 28 cannot finish. Two such
  // lines stay below the three in a row that end the reading, so the good line after them still
  // counts.
  auto r = run("out [a] före\nout \\xFF\nout \\xC3\\x28\nout [b] efter\nexit 0\n", &logs);
  EXPECT_EQ(chunk_texts(), (std::vector<std::string>{"före", "efter"}));
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Text);
  EXPECT_EQ(r->live[0].text, "före efter");
  const std::string line = "ERROR: Stdout read error: stream did not contain valid UTF-8\n";
  std::size_t count = 0;
  // Moving on by one character after each hit counts every occurrence of the line.
  for (auto pos = logs.err.find(line); pos != std::string::npos; pos = logs.err.find(line, pos + 1)) ++count;
  EXPECT_EQ(count, 2u);
}

TEST_F(SidecarRunTest, ThreeBadLinesInARowEndTheStream) {
  Logs logs;
  auto r = run("out [a] före\nout \\xFF\nout \\xFE\nout \\xFD\nout [b] efter\nexit 0\n", &logs);
  // The third bad line ends the reading, so "efter" is lost although it is valid. What was read
  // before that stands, and the outcome is still Text.
  EXPECT_EQ(chunk_texts(), std::vector<std::string>{"före"});
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Text);
  EXPECT_EQ(r->live[0].text, "före");
}

TEST_F(SidecarRunTest, AMegabyteOfStandardErrorDoesNotStall) {
  // A megabyte is far more than a pipe holds by default. Unless standard error is drained while
  // the process runs, the process would block there and never get to print its text.
  auto r = run("errfill 1048576 e\nout [a] klar\nexit 2\n");
  EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Text);
  auto errors = app_.events("transcription-error");
  ASSERT_EQ(errors.size(), 1u);
  const auto message = nlohmann::json::parse(errors[0].payload).get<std::string>();
  // The prefix plus exactly 1048576 bytes shows that nothing was cut off.
  EXPECT_EQ(message.size(), std::string("Sidecar (whisper-cli) kraschade: ").size() + 1048576);
}

TEST_F(SidecarRunTest, CancelHalfwayThroughTheKillSwitch) {
  const fs::path reached = work_dir_ / "reached";
  // The file is touched after the line is written, so its presence shows that the script has
  // passed that point and is about to hang.
  wav_ = segment("seg", "out [a] ett\ntouch " + reached.string() + "\nhang\n");
  auto record = std::make_shared<SinkRecord>();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run_transcription_job(job(wav_, record, current_transcription_generation()));
  // Both conditions are needed: the file tells how far the script has come, and the chunk tells
  // that the job has read the line. Cancelling earlier could leave no chunk to check.
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(reached) && !chunk_texts().empty(); }));
  auto processes = app_.states().get<TranscriptionProcess>();
  ASSERT_TRUE(processes);
  cancel_transcription(*processes, {});
  ASSERT_TRUE(record->wait_done());
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(record->result.outcome, TranscriptionOutcome::Failed);
  EXPECT_STREQ(record->result.error_code, "unknown");
  // The chunk had already gone out, but a cancelled run adds no live segment.
  EXPECT_TRUE(record->live.empty());
  EXPECT_EQ(chunk_texts(), std::vector<std::string>{"ett"});
  auto summary = out.find("(exit -9)\n");
  auto dropped = out.find("[gen] Slänger transkriberingsresultat (generation ändrad / avbruten)\n");
  EXPECT_NE(summary, std::string::npos) << out;
  EXPECT_NE(dropped, std::string::npos) << out;
  // The line about the finished process has to come before the one about the dropped result.
  EXPECT_LT(summary, dropped);
  EXPECT_NE(out.find(", 1 av 1 whisper-cli dödade"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(wav_));
}

TEST_F(SidecarRunTest, GenerationChangeStopsTheStreamAtTheNextLine) {
  // Two files make a handshake. "reached" tells the test that the first line is out, and "go" lets
  // the script write its second.
  const fs::path reached = work_dir_ / "reached";
  const fs::path go = work_dir_ / "go";
  wav_ =
      segment("seg", "out [a] ett\ntouch " + reached.string() + "\nwait-file " + go.string() + "\nout [b] två\nhang\n");
  auto record = std::make_shared<SinkRecord>();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run_transcription_job(job(wav_, record, current_transcription_generation()));
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(reached) && !chunk_texts().empty(); }));
  raise_transcription_generation();  // no kill: the run itself must notice
  // Released only after the generation was raised, so the second line is certain to meet the new
  // generation.
  testing::write_file(go, "");
  ASSERT_TRUE(record->wait_done());
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(chunk_texts(), std::vector<std::string>{"ett"});
  EXPECT_STREQ(record->result.error_code, "unknown");
  EXPECT_TRUE(record->live.empty());
  // Nothing else kills the process here and the script would hang, so the -9 comes from the run's
  // own reaction to the change.
  EXPECT_NE(out.find("(exit -9)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[gen] Slänger transkriberingsresultat"), std::string::npos);
  // A run that ends itself must also take its process out of the shared registry.
  EXPECT_EQ(app_.states().get<TranscriptionProcess>()->size(), 0u);
}

TEST_F(SidecarRunTest, CancelBetweenStartAndRegistration) {
  TranscriptionSettings settings = transcription_settings();
  // The hook raises the generation once the process is started, the narrow moment when a cancel
  // finds nothing registered to kill. The run has to check again by itself.
  settings.after_spawn = [] { raise_transcription_generation(); };
  set_transcription_settings(settings);
  Logs logs;
  auto r = run("out [a] never read\nhang\n", &logs);
  EXPECT_STREQ(r->result.error_code, "unknown");
  EXPECT_TRUE(app_.events().empty());
  EXPECT_NE(logs.out.find("[gen] Avbruten under start, dödar whisper-cli PID="), std::string::npos) << logs.out;
  // The usual summary line is absent, because the run is given up before any output is read.
  EXPECT_EQ(logs.out.find("klar efter"), std::string::npos);
  EXPECT_EQ(app_.states().get<TranscriptionProcess>()->size(), 0u);
}

TEST_F(SidecarRunTest, ProcessThatCannotStart) {
  // Taking away the execute permission leaves the file where the search finds it, so the failure
  // comes from starting the process and not from a missing recogniser.
  fs::permissions(app_dir_ / "binaries" / "whisper-cli", fs::perms::owner_read | fs::perms::owner_write);
  Logs logs;
  auto r = run("exit 0\n", &logs);
  EXPECT_STREQ(r->result.error_code, "spawn_failed");
  auto errors = app_.events("transcription-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(errors[0].payload).get<std::string>(),
            "Kunde inte starta processen. Fel: Permission denied");
  // An exact match, so this one line is all that may appear on standard error.
  EXPECT_EQ(logs.err, "ERROR: Kunde inte starta processen. Fel: Permission denied\n");
}

TEST_F(SidecarRunTest, ProcessStillRunningAtTheDeadline) {
  // The guard's limit lies far ahead; the wait's deadline comes first.
  set_time_limit(20s, -19800ms);
  Logs logs;
  // Limit and grace add up to 200 ms. The script closes its output, which ends the reading, and
  // then sleeps far past that, so the wait gives up first. The text already read is dropped.
  auto r = run("out [a] text\nclose-out\nsleep 600\nexit 0\n", &logs);
  EXPECT_STREQ(r->result.error_code, "wait_failed");
  EXPECT_TRUE(r->live.empty());
  EXPECT_TRUE(app_.events("transcription-error").empty());
  EXPECT_NE(logs.out.find(" ms (wait-fel: processen avslutades inte efter tidsgränsen)\n"), std::string::npos)
      << logs.out;
  EXPECT_NE(logs.err.find("ERROR: whisper-cli wait failed: processen avslutades inte efter tidsgränsen\n"),
            std::string::npos);
}

TEST(SidecarTimeout, TenTimesTheAudioWithinBounds) {
  using std::chrono::nanoseconds;
  // Ten times 3 s is 30 s, which is raised to the minimum of 60 s. In the same way 400 s would
  // give 4000 s and is held at 3600 s.
  EXPECT_EQ(sidecar_timeout(3.0), 60s);
  EXPECT_EQ(sidecar_timeout(30.0), 300s);
  EXPECT_EQ(sidecar_timeout(400.0), 3600s);
  // Fractions survive: 7.25 s gives 72.5 s, not a whole number of seconds.
  EXPECT_EQ(sidecar_timeout(7.25), 72500ms);
  EXPECT_EQ(sidecar_timeout(-1.0), 60s);
  // Not-a-number takes the lower bound and infinity the upper. Neither has a meaningful integer
  // duration, so they need an answer of their own.
  EXPECT_EQ(sidecar_timeout(std::nan("")), 60s);
  EXPECT_EQ(sidecar_timeout(std::numeric_limits<double>::infinity()), 3600s);
}

}  // namespace
}  // namespace vokt::transcription
