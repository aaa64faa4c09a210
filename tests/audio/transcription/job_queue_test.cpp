// Jobs through the queue: what the recogniser is given, the two permits, stale jobs.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/transcription/kill_switch.h"
#include "test_support.h"

namespace vokt::transcription {
namespace {

using namespace std::chrono_literals;
using testing::AppFolderTest;
using testing::read_file;
using testing::SinkRecord;
using testing::wait_until;
using testing::write_file;
namespace fs = std::filesystem;

// Runs jobs against the scripted recogniser with both output streams captured. A test that fetches
// stdout itself must start a new capture before it ends, because TearDown collects both streams.
class JobQueueTest : public AppFolderTest {
 protected:
  void SetUp() override {
    AppFolderTest::SetUp();
    install_standard();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    AppFolderTest::TearDown();
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
  }
  std::string out_, err_;
};

// The scripted recogniser leaves a record of its arguments, folder, environment and open
// descriptors beside the WAV. The test runs one job and compares that record with what the parent
// set up.
TEST_F(JobQueueTest, RecogniserGetsTheExactCommandLineFolderAndEnvironment) {
  ::setenv("PATH", "/usr/local/bin::/usr/bin:/bin:", 1);
  TranscriptionSettings settings = transcription_settings();
  // Fixes the thread count, so that the "-t" argument is 2 on whatever machine runs the test.
  settings.logical_processors = 2;
  set_transcription_settings(settings);
  // A descriptor of ours without close-on-exec must not reach the child either.
  int stray = ::open("/dev/null", O_RDONLY);
  // Below 3 it would be one of the standard descriptors, and the check of the child's descriptors
  // could not tell a leak from them.
  ASSERT_GE(stray, 3);

  const fs::path wav = segment("whisper_MÖTET_1734000000000000", "out [a] hej\nexit 0\n");
  auto record = std::make_shared<SinkRecord>();
  run_transcription_job(job(wav, record, current_transcription_generation(), 3.0, 0.0, "MÖTET"));
  ASSERT_TRUE(record->wait_done());
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  ::close(stray);

  const auto seen = record_of(wav);
  const std::vector<std::string> args = {"-m",          (app_dir_ / "models" / std::string(kModelFileName)).string(),
                                         "-f",          wav.string(),
                                         "-l",          "sv",
                                         "-t",          "2",
                                         "--beam-size", "1",
                                         "--best-of",   "1"};
  EXPECT_EQ(seen["args"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(seen["argv0"], (app_dir_ / "binaries" / "whisper-cli").string());
  EXPECT_EQ(seen["cwd"], (app_dir_ / "binaries").string());
  EXPECT_TRUE(seen["audio_exists"].get<bool>());
  const auto env = seen["env"].get<std::vector<std::string>>();
  // The binaries folder comes first and again last; the expected value keeps that repetition.
  const std::string folders = (app_dir_ / "binaries").string() + ":" + (app_dir_ / "models").string() + ":" +
                              (app_dir_ / "resources").string() + ":" + (app_dir_ / "binaries").string();
  // The inherited PATH has an empty entry in the middle and one at its end. Both must be gone,
  // since an empty entry means the current folder: "/usr/local/bin::/usr/bin:/bin:" becomes
  // "/usr/local/bin:/usr/bin:/bin" behind the app's folders.
  EXPECT_EQ(std::count(env.begin(), env.end(), "PATH=" + folders + ":/usr/local/bin:/usr/bin:/bin"), 1) << seen.dump();
  // A second PATH entry would leave it to the reader of the environment which one counts, so the
  // inherited one must be replaced, not joined by another.
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("PATH=", 0) == 0; }), 1);
  // Compares the beginning alone, so an inherited library path may follow the app's folders.
  EXPECT_TRUE(std::any_of(env.begin(), env.end(),
                          [&](const std::string& e) { return e.rfind("LD_LIBRARY_PATH=" + folders, 0) == 0; }));
  EXPECT_TRUE(std::find(env.begin(), env.end(), "HOME=" + std::string(std::getenv("HOME"))) != env.end());

  // Only the three standard descriptors, the output ones on pipes.
  const auto fds = seen["fds"];
  std::set<std::string> names;
  for (auto it = fds.begin(); it != fds.end(); ++it) names.insert(it.key());
  EXPECT_EQ(names, (std::set<std::string>{"0", "1", "2"})) << fds.dump();
  EXPECT_EQ(fds["1"].get<std::string>().rfind("pipe:", 0), 0u);
  EXPECT_EQ(fds["2"].get<std::string>().rfind("pipe:", 0), 0u);
  EXPECT_EQ(record->result.outcome, TranscriptionOutcome::Text);
}

// Each script touches its "started" file and then blocks until its "release" file appears. The
// test can so decide when a run ends and see from the files which job took the freed permit.
TEST_F(JobQueueTest, FiveJobsOnTwoPermitsRunTwoAtATimeInArrivalOrder) {
  // Hold both permits so that all five jobs queue up in a known order first.
  auto held_a = transcription_semaphore().acquire();
  auto held_b = transcription_semaphore().acquire();
  const fs::path journal = work_dir_ / "journal";
  std::vector<fs::path> wavs;
  std::vector<std::shared_ptr<SinkRecord>> records;
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    const fs::path started = work_dir_ / ("started" + n);
    const fs::path release = work_dir_ / ("release" + n);
    wavs.push_back(segment("seg" + n, "touch " + started.string() + "\nwait-file " + release.string() +
                                          "\nout [x] text " + n + "\nexit 0\n"));
    records.push_back(std::make_shared<SinkRecord>());
    run_transcription_job(job(wavs.back(), records.back(), current_transcription_generation()));
    // Waiting for the count to reach i + 1 before the next job is queued fixes the arrival order;
    // jobs queued without this wait could line up in another order.
    ASSERT_TRUE(wait_until([&] { return transcription_semaphore().waiting() == static_cast<std::size_t>(i + 1); }));
  }
  held_a.release();
  held_b.release();

  auto started = [&](int i) { return fs::exists(work_dir_ / ("started" + std::to_string(i))); };
  ASSERT_TRUE(wait_until([&] { return started(0) && started(1); }));
  auto processes = app_.states().get<TranscriptionProcess>();
  // With next = 2, jobs 0 and 1 are running. Writing release0 ends job 0, job 2 must start, and
  // jobs 3 and 4 must still be waiting. The last round, next = 4, writes release2 and leaves jobs
  // 3 and 4 running.
  for (int next = 2; next < 5; ++next) {
    // Two runs hold the permits and are blocked: nobody else can have started.
    ASSERT_TRUE(wait_until([&] { return processes->size() == 2; }));
    for (int later = next; later < 5; ++later) EXPECT_FALSE(started(later)) << later;
    // Ending the oldest run lets exactly the next one in line start.
    write_file(work_dir_ / ("release" + std::to_string(next - 2)), "");
    // The oldest run must have completed before the next start is awaited, which ties that start
    // to the permit it gave back.
    ASSERT_TRUE(records[static_cast<std::size_t>(next - 2)]->wait_done());
    ASSERT_TRUE(wait_until([&] { return started(next); }));
    for (int later = next + 1; later < 5; ++later) EXPECT_FALSE(started(later)) << later;
  }
  // The loop wrote release0 to release2, so the last two runs are still blocked on their files.
  write_file(work_dir_ / "release3", "");
  write_file(work_dir_ / "release4", "");
  for (auto& r : records) {
    ASSERT_TRUE(r->wait_done());
    EXPECT_EQ(r->result.outcome, TranscriptionOutcome::Text);
  }
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  for (auto& w : wavs) EXPECT_FALSE(fs::exists(w));
  // Both permits must be back, or later tests in the same process would have fewer to share; the
  // semaphore is common to them.
  EXPECT_EQ(transcription_semaphore().available(), 2u);
}

// The job carries the generation current when it was made. That generation is raised while the job
// waits for a permit, so it must notice the change once its turn comes, finish as failed and give
// the permit back.
TEST_F(JobQueueTest, JobMadeStaleWhileQueuedStartsNothing) {
  auto held_a = transcription_semaphore().acquire();
  auto held_b = transcription_semaphore().acquire();
  const fs::path wav = segment("stale", "out [a] should not run\nexit 0\n");
  auto record = std::make_shared<SinkRecord>();
  run_transcription_job(job(wav, record, current_transcription_generation()));
  // The job has to be in the queue before the generation is raised; otherwise the test might cover
  // a job that was stale on arrival.
  ASSERT_TRUE(wait_until([] { return transcription_semaphore().waiting() == 1; }));
  raise_transcription_generation();
  held_a.release();
  held_b.release();
  ASSERT_TRUE(record->wait_done());
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  EXPECT_EQ(record->result.outcome, TranscriptionOutcome::Failed);
  EXPECT_STREQ(record->result.error_code, "unknown");
  // The recogniser writes this record when it runs, so its absence shows that no process was
  // started.
  EXPECT_FALSE(fs::exists(wav.string() + ".record")) << "no recogniser may start";
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(transcription_semaphore().available(), 2u);
  // Fetched here to look for the message, which ends the capture; a new one is started below for
  // TearDown to collect.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[gen] Skippar köad transkribering (generation ändrad)\n"), std::string::npos) << out;
  ::testing::internal::CaptureStdout();
}

// The model folder is removed and both permits stay with the test. If the search came after the
// wait for a permit, the job could not complete and wait_done would fail.
TEST_F(JobQueueTest, FailingSearchTakesNoPermitAndDeletesTheWav) {
  fs::remove_all(app_dir_ / "models");
  auto held_a = transcription_semaphore().acquire();
  auto held_b = transcription_semaphore().acquire();
  const fs::path wav = segment("nomodel", "exit 0\n");
  auto record = std::make_shared<SinkRecord>();
  // Completion comes while both permits are still held here.
  run_transcription_job(job(wav, record, current_transcription_generation()));
  ASSERT_TRUE(record->wait_done());
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  EXPECT_STREQ(record->result.error_code, "model_missing");
  EXPECT_FALSE(fs::exists(wav));
  auto errors = app_.events("transcription-error");
  ASSERT_EQ(errors.size(), 1u);
  // The payload is a JSON string, so it is parsed before its beginning is compared. The folders
  // searched follow the quote and are not checked.
  EXPECT_EQ(nlohmann::json::parse(errors[0].payload).get<std::string>().rfind("Modell saknas. Letade i: '", 0), 0u);
}

TEST_F(JobQueueTest, PermitIsBackBeforeTheSegmentCompletes) {
  const fs::path wav = segment("order", "exit 0\n");
  auto record = std::make_shared<SinkRecord>();
  // 99 is a count that two permits cannot give, so the check also fails if the callback never
  // runs.
  std::size_t available_at_completion = 99;
  // Runs as the segment completes. Finding 2 there means the job had already returned its own
  // permit, so work started from the completion does not find it still taken.
  record->on_finish = [&] { available_at_completion = transcription_semaphore().available(); };
  run_transcription_job(job(wav, record, current_transcription_generation()));
  ASSERT_TRUE(record->wait_done());
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  EXPECT_EQ(available_at_completion, 2u);
  EXPECT_EQ(record->result.outcome, TranscriptionOutcome::Empty);
}

// Both runs wait for the same file, so their lives overlap. A descriptor leaked from the first
// would appear in the second as a fourth entry.
TEST_F(JobQueueTest, NoDescriptorOfOneRunIsOpenInAnother) {
  const fs::path go = work_dir_ / "go";
  std::vector<fs::path> wavs;
  std::vector<std::shared_ptr<SinkRecord>> records;
  for (int i = 0; i < 2; ++i) {
    const fs::path ready = work_dir_ / ("ready" + std::to_string(i));
    wavs.push_back(
        segment("seg" + std::to_string(i), "touch " + ready.string() + "\nwait-file " + go.string() + "\nexit 0\n"));
    records.push_back(std::make_shared<SinkRecord>());
    run_transcription_job(job(wavs.back(), records.back(), current_transcription_generation()));
    // The next run starts while this one is running with its pipes open.
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }));
  }
  write_file(go, "");
  for (auto& r : records) ASSERT_TRUE(r->wait_done());
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  std::set<std::string> pipes;
  for (auto& w : wavs) {
    const auto fds = record_of(w)["fds"];
    // Standard input, output and error make three; one more would be an inherited descriptor.
    EXPECT_EQ(fds.size(), 3u) << fds.dump();
    pipes.insert(fds["1"].get<std::string>());
    pipes.insert(fds["2"].get<std::string>());
  }
  // Two runs with an output and an error pipe each give 2 x 2 = 4 names. The set drops duplicates,
  // so a shared pipe would lower the count.
  EXPECT_EQ(pipes.size(), 4u);
}

}  // namespace
}  // namespace vokt::transcription
