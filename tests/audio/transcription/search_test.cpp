/*
 * Checks how a recogniser run is prepared: which model and recogniser files are chosen, and which
 * arguments, environment and working folder come out. The fixture builds the search inputs by hand
 * and creates files in a temporary application folder, so each answer follows from what lies on
 * disk at that moment. Several tests add or remove files between calls and depend on the search
 * being made afresh every time. The tests after the fixture's cover the small text helpers by
 * themselves and need no files.
 */
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "audio/transcription/transcription_job.h"
#include "test_support.h"

namespace vokt::transcription {
namespace {

using testing::AppFolderTest;
using testing::write_file;
namespace fs = std::filesystem;

class SearchTest : public AppFolderTest {
 protected:
  // The resource folder stays unset, which leaves just the two model candidates under the
  // application folder. PATH carries empty entries on purpose, as ExactCommandLineAndEnvironment
  // expects them to be gone from the result.
  SearchInputs inputs() {
    SearchInputs search;
    search.executable = app_dir_ / "vokt";
    search.logical_processors = 8;
    search.environment = {"HOME=/home/x", "PATH=/usr/bin::/bin:", "LD_LIBRARY_PATH=/opt/lib", "LANG=sv_SE.UTF-8"};
    return search;
  }
  fs::path model_b() { return app_dir_ / "models" / std::string(kModelFileName); }
  fs::path model_c() { return app_dir_ / "resources" / "models" / std::string(kModelFileName); }
  // The one-byte content is irrelevant. Files written this way have no execute permission, so the
  // search has to accept a recogniser by its name and kind alone.
  void touch(const fs::path& p) { write_file(p, "x"); }

  // Unwraps the success case. A failure is recorded together with its message, which tells the
  // reader of the log which lookup went wrong.
  ProcessCommand prepared(const SearchInputs& search) {
    auto result = prepare_sidecar_command(work_dir_ / "seg.wav", search);
    if (auto* failed = std::get_if<PrepareFailure>(&result)) {
      ADD_FAILURE() << failed->message;
      return {};
    }
    return std::get<ProcessCommand>(result);
  }
  // The reverse of prepared(): success is the error here, and the failure is copied out because
  // the variant ends with this call.
  PrepareFailure failed(const SearchInputs& search) {
    auto result = prepare_sidecar_command(work_dir_ / "seg.wav", search);
    if (auto* f = std::get_if<PrepareFailure>(&result)) return *f;
    ADD_FAILURE() << "expected a failure";
    return {"", "", LogStream::Stdout};
  }
};

TEST_F(SearchTest, ModelCandidatesInOrder) {
  touch(app_dir_ / "binaries" / "whisper-cli");
  // B and C: B wins.
  touch(model_b());
  touch(model_c());
  // args[1] is the value after "-m", the model that was chosen.
  EXPECT_EQ(prepared(inputs()).args[1], model_b().string());
  // Only C.
  fs::remove(model_b());
  EXPECT_EQ(prepared(inputs()).args[1], model_c().string());
  // A resource folder is searched first.
  auto search = inputs();
  // Model C is still on disk and B is put back below, so all three candidates exist and only their
  // order can decide.
  search.resource_dir = root_ / "res";
  touch(root_ / "res" / "resources" / "models" / std::string(kModelFileName));
  touch(model_b());
  EXPECT_EQ(prepared(search).args[1], (root_ / "res" / "resources" / "models" / std::string(kModelFileName)).string());
}

TEST_F(SearchTest, MissingModelNamesTheCandidates) {
  touch(app_dir_ / "binaries" / "whisper-cli");
  // The recogniser is in place, which leaves the model as the only thing missing.
  auto f = failed(inputs());
  EXPECT_STREQ(f.error_code, "model_missing");
  EXPECT_EQ(f.stream, LogStream::Stdout);
  // The message gives the candidates in search order, so a change of order shows here as well as
  // in ModelCandidatesInOrder.
  EXPECT_EQ(f.message, "Modell saknas. Letade i: '" + model_b().string() + "', '" + model_c().string() + "'");

  auto search = inputs();
  search.resource_dir = root_ / "res";
  f = failed(search);
  EXPECT_EQ(f.message, "Modell saknas. Letade i: '" +
                           (root_ / "res" / "resources" / "models" / std::string(kModelFileName)).string() + "', '" +
                           model_b().string() + "', '" + model_c().string() + "'");
}

TEST_F(SearchTest, RecogniserSearch) {
  touch(model_b());
  // A platform-suffixed file in binaries beats one beside the executable.
  touch(app_dir_ / "whisper-cli");
  touch(app_dir_ / "binaries" / "whisper-cli-x86_64-unknown-linux-gnu");
  auto command = prepared(inputs());
  EXPECT_EQ(command.program, app_dir_ / "binaries" / "whisper-cli-x86_64-unknown-linux-gnu");
  // The working folder follows the program that was picked, here binaries and further down the
  // application folder.
  EXPECT_EQ(command.working_dir, app_dir_ / "binaries");

  // Beside the executable when binaries has none; a folder or other letter case never counts.
  fs::remove(app_dir_ / "binaries" / "whisper-cli-x86_64-unknown-linux-gnu");
  // Both decoys lie in binaries, the folder searched first. If either were accepted, the file
  // beside the executable would lose.
  fs::create_directories(app_dir_ / "binaries" / "whisper-cli-dir");
  touch(app_dir_ / "binaries" / "Whisper-cli");
  command = prepared(inputs());
  EXPECT_EQ(command.program, app_dir_ / "whisper-cli");
  EXPECT_EQ(command.working_dir, app_dir_);

  // A symbolic link to a regular file is a file.
  fs::create_symlink(app_dir_ / "whisper-cli", app_dir_ / "binaries" / "whisper-cli-link");
  // The program stays the path of the link in binaries and is not resolved to the file it points
  // at.
  EXPECT_EQ(prepared(inputs()).program, app_dir_ / "binaries" / "whisper-cli-link");
}

TEST_F(SearchTest, MissingRecogniserListsTheFolders) {
  touch(model_b());
  fs::create_directories(app_dir_ / "binaries");
  touch(app_dir_ / "binaries" / "Whisper-cli");
  auto f = failed(inputs());
  EXPECT_STREQ(f.error_code, "sidecar_missing");
  // Folder order of a listing is the file system's; compare as sets.
  EXPECT_EQ(f.message.rfind("Sidecar saknas. Hittade dessa filer i mappen: [", 0), 0u) << f.message;
  // Names from the application folder stand bare, while those from binaries carry the folder's
  // name in front.
  for (const char* name : {"\"models\"", "\"binaries\"", "\"binaries/Whisper-cli\""}) {
    EXPECT_NE(f.message.find(name), std::string::npos) << name << " in " << f.message;
  }

  // At most 20 names of each folder.
  for (int i = 0; i < 25; ++i) {
    // With these the application folder holds 27 entries (25 files, models and binaries) and
    // binaries holds 26, so both pass the limit of 20.
    touch(app_dir_ / ("f" + std::to_string(i)));
    touch(app_dir_ / "binaries" / ("b" + std::to_string(i)));
  }
  f = failed(inputs());
  auto count = std::count(f.message.begin(), f.message.end(), '"');
  EXPECT_EQ(count, 80);  // 40 names, two quotes each
}

TEST_F(SearchTest, ExecutablePathFailures) {
  auto search = inputs();
  // The executable is either a path or the error from looking it up, and that error's text ends up
  // after the fixed prefix.
  search.executable = Error{"No such file or directory"};
  auto f = failed(search);
  EXPECT_STREQ(f.error_code, "exe_path");
  EXPECT_EQ(f.stream, LogStream::Stderr);
  EXPECT_EQ(f.message, "Kunde inte hitta exe-sökväg: No such file or directory");
  // A bare file name has an empty parent path, so there is no folder to search from. The code is
  // the same as above and only the message differs.
  search.executable = fs::path("vokt");
  f = failed(search);
  EXPECT_EQ(f.message, "Kunde inte hitta appens modermapp.");
  EXPECT_STREQ(f.error_code, "exe_path");
}

TEST_F(SearchTest, ExactCommandLineAndEnvironment) {
  touch(model_b());
  touch(app_dir_ / "binaries" / "whisper-cli");
  auto search = inputs();
  // The literal spells \\?\seg.wav. The expected arguments hold plain seg.wav, so the prefix is
  // stripped before the command line is built.
  auto command = prepare_sidecar_command(fs::path("\\\\?\\seg.wav"), search);
  ASSERT_TRUE(std::holds_alternative<ProcessCommand>(command));
  const auto& c = std::get<ProcessCommand>(command);
  // The order is part of the expectation. "-t" gets 4 because the 8 processors from inputs() are
  // capped at four.
  const std::vector<std::string> expected_args = {"-m", model_b().string(), "-f", "seg.wav",   "-l", "sv", "-t",
                                                  "4",  "--beam-size",      "1",  "--best-of", "1"};
  EXPECT_EQ(c.args, expected_args);
  // binaries stands both first and last, and resources is listed although this test never creates
  // it.
  const std::string folders = (app_dir_ / "binaries").string() + ":" + (app_dir_ / "models").string() + ":" +
                              (app_dir_ / "resources").string() + ":" + (app_dir_ / "binaries").string();
  // Untouched variables keep their order, and the two search paths move to the end with the
  // folders ahead of their old values. "/usr/bin::/bin:" becomes "/usr/bin:/bin", without its
  // empty entries.
  const std::vector<std::string> expected_env = {"HOME=/home/x", "LANG=sv_SE.UTF-8",
                                                 "PATH=" + folders + ":/usr/bin:/bin",
                                                 "LD_LIBRARY_PATH=" + folders + ":/opt/lib"};
  EXPECT_EQ(c.environment, expected_env);

  // Without PATH in the environment nothing dangles at the end.
  search.environment = {"HOME=/home/x"};
  auto bare = std::get<ProcessCommand>(prepare_sidecar_command(work_dir_ / "seg.wav", search));
  // HOME is the only variable passed in, so PATH comes second. It ends with the last folder and
  // has no trailing colon.
  EXPECT_EQ(bare.environment[1], "PATH=" + folders);
  EXPECT_EQ(bare.args[3], (work_dir_ / "seg.wav").string());
}

TEST_F(SearchTest, ResourceFolderIsTheExecutablesFolder) {
  // These inputs come from the settings that the base fixture installed, not from inputs(). The
  // test changes them further down, and TearDown puts the defaults back.
  auto search = current_search_inputs();
  EXPECT_EQ(search.executable.value(), app_dir_ / "vokt");
  EXPECT_EQ(search.resource_dir, std::optional<fs::path>(app_dir_));
  EXPECT_EQ(search.logical_processors, 8u);
  TranscriptionSettings settings = transcription_settings();
  settings.no_resource_dir = true;
  set_transcription_settings(settings);
  EXPECT_FALSE(current_search_inputs().resource_dir.has_value());
}

TEST(ThreadCount, CappedAtFour) {
  EXPECT_EQ(thread_count_text(16), "4");
  EXPECT_EQ(thread_count_text(4), "4");
  EXPECT_EQ(thread_count_text(2), "2");
  EXPECT_EQ(thread_count_text(1), "1");
  // A count of zero gives the cap of four, not "0".
  EXPECT_EQ(thread_count_text(0), "4");
}

TEST(VerbatimPrefix, Stripped) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\x.wav"), "C:\\x.wav");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\"), "");
  EXPECT_EQ(strip_verbatim_prefix("/tmp/x.wav"), "/tmp/x.wav");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?"), "\\\\?");
}

TEST(DebugList, EscapesLikeADebugPrint) {
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "binaries/b"}), "[\"a\", \"binaries/b\"]");
  EXPECT_EQ(debug_list({"q\"b\\s\nt\x01", "MÖTET"}), "[\"q\\\"b\\\\s\\nt\\u{1}\", \"MÖTET\"]");
}

}  // namespace
}  // namespace vokt::transcription
