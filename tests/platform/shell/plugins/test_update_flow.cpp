// The update against a server on 127.0.0.1, with keys and signatures made by minisign: a good
// update replaces the program's own files and keeps everything else in the folder; anything
// wrong leaves the folder byte for byte as it was, and says why in the log and to the page.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "installation_tree.h"
#include "local_http_server.h"
#include "minisign_tool.h"
#include "platform/release/release_journal.h"
#include "platform/release/release_list.h"
#include "platform/shell/plugins/update_flow.h"
#include "release_tar.h"

namespace vokt::shell::plugins {
namespace {

namespace fs = std::filesystem;
using test::base64;
using test::FixedAnswer;
using test::slurp;
using test::spill;
using test::tar_archive;
using test::TarEntry;
using test::tree;

constexpr const char* kOldProgram = "#!/bin/sh\necho vokt 0.12.6\n";
constexpr const char* kThisPlatform = "platform:linux-x86_64";
constexpr const char* kOldModule = "old window module";

// Twenty thousand lines add 408,890 bytes: 16 fixed characters a line and 88,890 digits in all.
// They are shell comments, so a padded script still runs.
std::string padded(std::string bytes) {
  // Large enough for several network reads and progress messages.
  for (int i = 0; i < 20000; ++i) bytes += "# padding line " + std::to_string(i) + "\n";
  return bytes;
}

// Built once and shared by the tests that compare against it. The script exits before the padding,
// so the shell has no need to read through it.
const std::string& new_program() {
  static const std::string bytes = padded("#!/bin/sh\necho vokt 0.13.0\nexit 0\n");
  return bytes;
}

// '5' marks a folder entry, which has no data. The program comes right after the first folder, and
// the case that cuts the archive at 1024 bytes relies on that order.
std::string new_release() {
  return tar_archive({{"vokt/", "", 0755, '5'},
                      {"vokt/vokt", new_program(), 0755},
                      {"vokt/vokt-window.so", "new window module", 0644},
                      {"vokt/binaries/", "", 0755, '5'},
                      {"vokt/binaries/helper", "new helper", 0755}});
}

std::string manifest(const std::string& url, const std::string& signature, const std::string& platform = "linux-x86_64",
                     const std::string& version = "0.13.0") {
  nlohmann::json m{{"version", version},
                   {"notes", "Bättre ljud"},
                   {"pub_date", "2026-05-01T10:00:00Z"},
                   {"platforms", {{platform, {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

// Each test gets a folder of its own with the old release in install and the two keys beside it. A
// test serves a manifest and an archive, lets UpdateFlow check and install, and compares the
// folder with what it held before; before_ is taken once the old release lies there.
class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_minisign()) GTEST_SKIP() << "needs minisign (scripts/deps.txt)";
    char templ[] = "/tmp/vokt-update.XXXXXX";
    dir_ = ::mkdtemp(templ);
    key_.emplace(dir_ / "key");
    other_key_.emplace(dir_ / "other");
    install_ = dir_ / "install";
    program_ = install_ / "vokt";
    lay_out_old_release();
    before_ = tree(install_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The old release with its list, and the user's things beside it (a recogniser and a model
  // in each place the program reads them, a note, photos, a link).
  void lay_out_old_release() {
    // Starting from nothing makes the layout repeatable, so a test can lay it out again after an
    // update has changed it.
    fs::remove_all(install_);
    fs::create_directories(install_ / "binaries");
    spill(program_, kOldProgram);
    ::chmod(program_.c_str(), 0755);
    spill(install_ / "vokt-window.so", kOldModule);
    spill(install_ / "binaries" / "helper", "old helper");
    // The list decides what an update may replace: the three files and the list itself. Whatever
    // else lies in the folder counts as the user's, also in binaries, where both kinds lie side by
    // side.
    spill(install_ / release::kReleaseListName,
          release::format_release_list(
              {"0.12.6", {std::string(release::kReleaseListName), "binaries/helper", "vokt", "vokt-window.so"}}));
    test::add_users_own(install_);
    fs::create_symlink("whisper-cli", install_ / "binaries" / "whisper-cli-latest");
  }

  UpdateFlow flow(const test::MinisignKey& key) {
    return UpdateFlow(server_.url("/update-manifest.json"), base64(key.public_text()), program_);
  }

  // The signature's comment is a row of fields parted by tabs, and the flow looks for version and
  // platform among them. With timestamp and file in front, version is not the first field, so it
  // has to be found by its name.
  std::string sign(const std::string& bytes, const std::string& comment = "version:0.13.0\tplatform:linux-x86_64",
                   bool legacy = false) {
    return key_->sign(bytes, legacy, "timestamp:1777000000\tfile:vokt-0.13.0.tar\t" + comment);
  }

  // The body replaces whatever body the given answer has, so a case sets only the status, how many
  // bytes are sent and whether the length is announced. The manifest itself is served whole with
  // status 200, which lets the check succeed while the download fails.
  void serve(const std::string& body, const std::string& signature, FixedAnswer release = {},
             const std::string& version = "0.13.0") {
    release.body = body;
    server_.set("/vokt-0.13.0.tar", release);
    server_.set("/update-manifest.json",
                {200, manifest(server_.url("/vokt-0.13.0.tar"), base64(signature), "linux-x86_64", version)});
  }

  std::vector<std::string> beside_install() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  // Besides the contents of the installation this looks at the folder around it, so that a file
  // written outside, or a leftover beside install, is noticed as well.
  void expect_untouched() {
    EXPECT_EQ(tree(install_), before_);
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
    EXPECT_EQ(beside_install(), (std::vector<std::string>{"install", "key", "other"}));
  }

  // The page's text without its machine prefix, as the log has it.
  static std::string reason_of(const std::string& error) {
    for (std::string_view prefix : {kNetworkFailurePrefix, kReadOnlyFailurePrefix}) {
      if (error.starts_with(prefix)) return error.substr(prefix.size());
    }
    return error;
  }

  fs::path dir_;
  fs::path install_;
  fs::path program_;
  std::map<std::string, std::string> before_;
  std::optional<test::MinisignKey> key_, other_key_;
  test::LocalHttpServer server_;
};

TEST_F(UpdateFlowTest, AGoodUpdateReplacesTheProgramsFilesAndKeepsWhatTheUserAdded) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    lay_out_old_release();
    // Taken after the old release is laid out again; below, four entries of a copy of this map are
    // overwritten, so a change to anything else in the folder fails the comparison.
    const auto users = tree(install_);
    const std::string release = new_release();
    serve(release, sign(release, "version:0.13.0\tplatform:linux-x86_64", legacy));
    UpdateFlow update = flow(*key_);
    auto found = update.check("0.12.6");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found.value());
    EXPECT_EQ(found.value()->version, "0.13.0");
    EXPECT_EQ(found.value()->notes, "Bättre ljud");

    std::vector<std::string> events;
    std::size_t received = 0;
    std::optional<std::uint64_t> total;
    // The download goes into the staging folder as it arrives; nothing waits for it in memory.
    const fs::path download = install_ / release::kStagingName / "download";
    bool streamed = true;
    UpdateProgress progress{[&](std::optional<std::uint64_t> length) {
                              events.push_back("Started");
                              total = length;
                            },
                            [&](std::size_t length) {
                              // back() needs an event already in the list, so this relies on
                              // Started being sent before the first piece of data.
                              if (events.back() != "Progress") events.push_back("Progress");
                              received += length;
                              std::error_code ec;
                              // At each message the file must hold exactly the bytes reported so
                              // far. If it is missing, file_size returns the largest value rather
                              // than throwing, the comparison fails, and streamed stays false from
                              // then on.
                              streamed = streamed && fs::file_size(download, ec) == received;
                            },
                            [&] { events.push_back("Finished"); }};
    auto installed = update.download_and_install("0.13.0", progress);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(total, release.size());
    EXPECT_EQ(received, release.size());
    EXPECT_TRUE(streamed);
    auto expected = users;
    expected["vokt"] = "493 " + new_program();
    expected["vokt-window.so"] = "420 new window module";
    expected["binaries/helper"] = "493 new helper";
    expected[std::string(release::kReleaseListName)] =
        "420 " + release::format_release_list(
                     {"0.13.0", {std::string(release::kReleaseListName), "binaries/helper", "vokt", "vokt-window.so"}});
    EXPECT_EQ(tree(install_), expected);
    EXPECT_EQ(beside_install(), (std::vector<std::string>{"install", "key", "other"}));
  }
}

TEST_F(UpdateFlowTest, AFolderLeftByAnInstallThatWasCutOffIsClearedFirst) {
  fs::path leftover;
  {
    // The block ends the lock's life before the update starts, while the staging folder stays
    // behind, as it would after an install that was killed.
    auto lock = release::InstallLock::take(install_);
    ASSERT_TRUE(lock);
    auto staging = release::prepare_staging(install_, lock.value());
    ASSERT_TRUE(staging);
    leftover = staging.value();
    spill(leftover / "download", "half an old update");
  }
  const std::string release = new_release();
  serve(release, sign(release));
  UpdateFlow update = flow(*key_);
  ASSERT_TRUE(update.check("0.12.6"));
  auto installed = update.download_and_install("0.13.0", {});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(slurp(program_), new_program());
  EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
}

TEST_F(UpdateFlowTest, NothingIsInstalledFromABadDownloadAndTheLogSaysWhy) {
  const std::string release = new_release();
  const std::string good = sign(release);
  const std::string bad_signature = sign(release + "x");
  // The archive is signed as it is, so the signature holds and the refusal has to come from
  // unpacking or from trying the program.
  auto archive_of = [&](std::vector<TarEntry> entries) {
    const std::string bytes = tar_archive(entries);
    serve(bytes, sign(bytes));
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* logged;
    bool verified = false;         // the download itself was good: "Finished" was sent
    std::string_view prefix = {};  // for the page: where trying again can help
  } cases[] = {
      {"bad signature", [&] { serve(release, bad_signature); }, "stämmer inte"},
      {"truncated download",
       [&] {
         // The announced length is the whole release but half of it arrives, so the break is seen
         // on the connection and counts as a network failure.
         serve(release, good, {200, "", release.size() / 2, true});
       },
       "bröts av", false, kNetworkFailurePrefix},
      {"altered download", [&] { serve(release.substr(0, release.size() - 1) + "!", good); }, "stämmer inte"},
      {"download without length, cut off",
       [&] {
         // Without a length the end of the connection looks like the end of the file. Half a
         // release is taken as complete and only the signature gives it away, so the error carries
         // no network prefix.
         serve(release, good, {200, "", release.size() / 2, false});
       },
       "stämmer inte"},
      {"server error",
       [&] {
         // A 500 counts as something that may pass and gets the network prefix; the 302 and 404
         // below are refused without it.
         serve(release, good, {500, "", std::nullopt, true});
       },
       "500", false, kNetworkFailurePrefix},
      {"server gone",
       [&] {
         server_.set("/update-manifest.json", {200, manifest("http://127.0.0.1:1/vokt-0.13.0.tar", base64(good))});
       },
       "servern svarar inte", false, kNetworkFailurePrefix},
      {"redirect",
       [&] {
         serve(release, good, {302, "", std::nullopt, true});
       },
       "302"},
      {"not found",
       [&] {
         serve(release, good, {404, "", std::nullopt, true});
       },
       "404"},
      {"not an archive",
       [&] {
         const std::string bytes = padded("plain program");
         serve(bytes, sign(bytes));
       },
       "fel form", true},
      {"archive without the program",
       [&] {
         archive_of({{"vokt/vokt-window.so", "module"}});
       },
       "saknar programfilen vokt", true},
      {"program not executable",
       [&] {
         // The entry is there with mode 0644; without the right to execute it counts as no program
         // at all.
         archive_of({{"vokt/vokt", "#!/bin/sh\n", 0644}});
       },
       "saknar programfilen vokt", true},
      {"program of another processor",
       [&] {
         // Bytes 18 and 19 of an ELF header name the processor, and 0xb7 0x00 is AArch64. The
         // length 2 is given because the text contains a zero byte.
         archive_of({{"vokt/vokt", test::file_bytes("/bin/true").replace(18, 2, "\xb7\x00", 2), 0755}});
       },
       "kan inte köras på den här datorn", true},
      {"name leaving the folder",
       [&] {
         archive_of({{"vokt/vokt", "x", 0755}, {"vokt/../../escaped", "x"}});
       },
       "pekar ut ur mappen", true},
      {"absolute name",
       [&] {
         archive_of({{"vokt/vokt", "x", 0755}, {"/tmp/escaped", "x"}});
       },
       "pekar ut ur mappen", true},
      {"link",
       [&] {
         // Type '2' is a symbolic link, here to /etc; if it were unpacked, later entries under
         // binaries would be written there.
         archive_of({{"vokt/vokt", "x", 0755}, {"vokt/binaries", "", 0777, '2', "/etc"}});
       },
       "varken en fil eller en mapp", true},
      {"same name twice",
       [&] {
         archive_of({{"vokt/vokt", "x", 0755}, {"vokt/vokt", "y", 0755}});
       },
       "finns två gånger", true},
      {"release without its top folder",
       [&] {
         archive_of({{"vokt", new_program(), 0755}, {"vokt-window.so", "module"}});
       },
       "ligger inte i mappen vokt/", true},
      {"archive cut in the middle",
       [&] {
         // 1024 bytes are the header of vokt/ and the header of vokt/vokt, with none of the
         // program's data. The cut archive gets a signature of its own, so the loss is found by
         // the unpacking.
         const std::string bytes = release.substr(0, 1024);
         serve(bytes, sign(bytes));
       },
       "tar slut", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    UpdateFlow update = flow(*key_);
    auto found = update.check("0.12.6");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found.value());
    bool finished = false;
    UpdateProgress progress{{}, {}, [&] { finished = true; }};
    ::testing::internal::CaptureStderr();
    auto installed = update.download_and_install("0.13.0", progress);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.logged), std::string::npos) << installed.error();
    // An empty prefix matches any text here, so the next line adds the other half: an error
    // outside the network cases must not carry the network prefix.
    EXPECT_EQ(installed.error().substr(0, c.prefix.size()), c.prefix) << installed.error();
    EXPECT_EQ(installed.error().starts_with(kNetworkFailurePrefix), !c.prefix.empty()) << installed.error();
    EXPECT_NE(log.find("UPDATER: uppdateringen 0.13.0 kunde inte installeras: " + reason_of(installed.error())),
              std::string::npos)
        << log;
    EXPECT_EQ(finished, c.verified);
    expect_untouched();
  }
}

// A signature is bound to the version it was made for, and only a newer version is taken; a
// signature that cannot be used is refused before its file is asked for.
TEST_F(UpdateFlowTest, ASignatureThatDoesNotFitTheOfferIsRefusedBeforeTheDownload) {
  const std::string release = new_release();
  const std::string garbled = [&] {
    std::string text = sign(release);
    // Five past the first line break is the fifth character of the signature line, and '!' is not
    // a base64 character.
    text[text.find('\n') + 5] = '!';
    return text;
  }();
  struct Case {
    const char* name;
    std::string signature;
    const char* logged;
    std::string version = "0.13.0";
  } cases[] = {
      {"signed for an older release", sign(release, std::string("version:0.12.5\t") + kThisPlatform),
       "gäller inte version 0.13.0"},
      {"signed for a longer version", sign(release, std::string("version:0.13.0.1\t") + kThisPlatform),
       "gäller inte version 0.13.0"},
      {"no version in the comment", key_->sign(release, false, "test release"), "gäller inte version 0.13.0"},
      {"no platform in the comment", sign(release, "version:0.13.0"), "gäller inte den här datorns plattform"},
      {"signed for another processor", sign(release, "version:0.13.0\tplatform:linux-aarch64"),
       "gäller inte den här datorns plattform linux-x86_64"},
      {"a platform that only begins like this one", sign(release, "version:0.13.0\tplatform:linux-x86_64-musl"),
       "gäller inte den här datorns plattform linux-x86_64"},
      {"comment changed after signing",
       [&] {
         // 14 is the length of both version fields, so nothing else moves. The comment then fits
         // the offer, and only the signature over the comment shows the change.
         std::string text = sign(release, std::string("version:0.12.5\t") + kThisPlatform);
         text.replace(text.find("version:0.12.5"), 14, "version:0.13.0");
         return text;
       }(),
       "betrodda kommentar stämmer inte"},
      {"another key", other_key_->sign(release), "annan nyckel"},
      {"not a signature", "bm90IGEgc2lnbmF0dXJl", "fel form"},
      {"garbled", garbled, "fel form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(release, c.signature);
    UpdateFlow update = flow(*key_);
    ::testing::internal::CaptureStderr();
    auto found = update.check("0.12.6");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(c.logged), std::string::npos) << found.error();
    EXPECT_NE(log.find("UPDATER: sökningen efter uppdateringar misslyckades: " + found.error()), std::string::npos)
        << log;
    // The failed check leaves no offer behind, so the version cannot be installed on the strength
    // of the manifest alone.
    EXPECT_FALSE(update.download_and_install("0.13.0", {}));
  }
  EXPECT_EQ(server_.requests("/vokt-0.13.0.tar"), 0);
  expect_untouched();
}

TEST_F(UpdateFlowTest, AManifestWithoutThisPlatformOrANewerVersionOffersNothing) {
  const std::string release = new_release();
  server_.set("/vokt-0.13.0.tar", {200, release});
  const std::string url = server_.url("/vokt-0.13.0.tar");
  const std::string signature = base64(sign(release));

  server_.set("/update-manifest.json", {200, manifest(url, signature, "windows-x86_64")});
  UpdateFlow update = flow(*key_);
  ::testing::internal::CaptureStderr();
  // A platform missing from the manifest is an error of the check; a version that is not newer,
  // further down, is a successful check with nothing in it.
  EXPECT_FALSE(update.check("0.12.6"));
  EXPECT_FALSE(update.download_and_install("0.13.0", {}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("UPDATER: sökningen efter uppdateringar misslyckades: Uppdateringen 0.13.0 finns inte för"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("UPDATER: uppdateringen 0.13.0 kunde inte installeras: Ingen sådan uppdatering erbjuds"),
            std::string::npos)
      << log;

  // The same version, and an older one under a signature made for it.
  for (const char* version : {"0.12.6", "0.12.5"}) {
    // The signature is made for the very version in the manifest, so nothing but the comparison
    // with 0.12.6 keeps it from being offered.
    server_.set("/update-manifest.json",
                {200, manifest(url, base64(sign(release, std::string("version:") + version + "\t" + kThisPlatform)),
                               "linux-x86_64", version)});
    auto same = update.check("0.12.6");
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(same.value());
    EXPECT_FALSE(update.download_and_install(version, {}));
  }

  // Only the version the check offered installs.
  server_.set("/update-manifest.json", {200, manifest(url, signature)});
  ASSERT_TRUE(update.check("0.12.6"));
  EXPECT_FALSE(update.download_and_install("0.14.0", {}));
  EXPECT_EQ(server_.requests("/vokt-0.13.0.tar"), 0);
  expect_untouched();
}

// As a user who may not write the installation folder (root may write anywhere).
TEST_F(UpdateFlowTest, AReadOnlyInstallationFailsWithAnErrorAndDownloadsNothing) {
  const std::string release = new_release();
  serve(release, sign(release));
  ::chmod((dir_ / "install").c_str(), 0755);
  ::chmod(dir_.c_str(), 0755);
  // The check runs here in the parent, so the child inherits a flow that already holds an offer
  // and only has to install.
  UpdateFlow update = flow(*key_);
  ASSERT_TRUE(update.check("0.12.6"));
  // What the child finds cannot reach the parent's assertions, since fork copies the memory; the
  // text goes through this pipe and the outcome through the exit status: 0 refused, 1 installed, 3
  // no change of user.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // The group goes first, because after setuid the process no longer has the right to change it.
    // mkdtemp made the folder 0700, so without the chmod above this user could not even enter it.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto installed = update.download_and_install("0.13.0", {});
    const std::string text = installed ? "installed" : installed.error();
    (void)!::write(channel[1], text.data(), text.size());
    ::_exit(installed ? 1 : 0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[512];
  // read returns 0 only when no process has the writing end open, so the parent must have closed
  // its own copy first or this loop would never end.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_TRUE(text.starts_with(kReadOnlyFailurePrefix)) << text;
  EXPECT_NE(text.find("pakethanteraren"), std::string::npos) << text;
  EXPECT_EQ(server_.requests("/vokt-0.13.0.tar"), 0);
  expect_untouched();
}

// A folder its owner made read-only (0555, as a distribution package leaves it) is not the
// program's to update, whoever runs it, root included.
TEST_F(UpdateFlowTest, AFolderItsOwnerMadeReadOnlyIsNotUpdatedEvenByRoot) {
  const std::string release = new_release();
  serve(release, sign(release));
  UpdateFlow update = flow(*key_);
  // The check succeeds while the folder is still writable; the mode is tested by the install,
  // before it asks for the file.
  ASSERT_TRUE(update.check("0.12.6"));
  ::chmod(install_.c_str(), 0555);
  ::testing::internal::CaptureStderr();
  auto installed = update.download_and_install("0.13.0", {});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ::chmod(install_.c_str(), 0755);
  // The mode is set back above before anything is asserted, since an assertion that fails here
  // leaves the test and TearDown has to empty the folder.
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), std::string(kReadOnlyFailurePrefix) + "Vokt kan inte uppdatera sig själv här: mappen " +
                                   install_.string() +
                                   " är skrivskyddad. En sådan installation uppdateras av pakethanteraren.");
  EXPECT_NE(log.find("UPDATER: uppdateringen 0.13.0 kunde inte installeras: " + reason_of(installed.error())),
            std::string::npos)
      << log;
  EXPECT_EQ(server_.requests("/vokt-0.13.0.tar"), 0);
  expect_untouched();
}

}  // namespace
}  // namespace vokt::shell::plugins
