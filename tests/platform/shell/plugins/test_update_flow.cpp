// The update against a server on 127.0.0.1, with keys and signatures made by minisign: a good
// update replaces the program; anything wrong leaves it byte for byte as it was.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "local_http_server.h"
#include "minisign_tool.h"
#include "platform/shell/plugins/update_flow.h"

namespace vokt::shell::plugins {
namespace {

namespace fs = std::filesystem;
using test::base64;
using test::FixedAnswer;
using test::slurp;
using test::spill;

constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";

std::string new_program() {
  std::string bytes = "#!/bin/sh\necho new\n";
  // Large enough for several network reads and progress messages.
  for (int i = 0; i < 20000; ++i) bytes += "# padding line " + std::to_string(i) + "\n";
  return bytes;
}

std::string manifest(const std::string& url, const std::string& signature, const std::string& platform = "linux-x86_64",
                     const std::string& version = "0.13.0") {
  nlohmann::json m{{"version", version},
                   {"notes", "Bättre ljud"},
                   {"pub_date", "2026-05-01T10:00:00Z"},
                   {"platforms", {{platform, {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_minisign()) GTEST_SKIP() << "needs minisign (scripts/deps.txt)";
    char templ[] = "/tmp/vokt-update.XXXXXX";
    dir_ = ::mkdtemp(templ);
    key_.emplace(dir_ / "key");
    other_key_.emplace(dir_ / "other");
    fs::create_directories(dir_ / "install");
    program_ = dir_ / "install" / "vokt";
    spill(program_, kOldProgram);
    ::chmod(program_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  UpdateFlow flow(const test::MinisignKey& key) {
    return UpdateFlow(server_.url("/update-manifest.json"), base64(key.public_text()), program_);
  }

  void serve(const std::string& body, const std::string& signature, FixedAnswer program = {}) {
    program.body = body;
    server_.set("/vokt-0.13.0", program);
    server_.set("/update-manifest.json", {200, manifest(server_.url("/vokt-0.13.0"), base64(signature))});
  }

  std::vector<std::string> folder_entries() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_ / "install")) found.push_back(entry.path().filename());
    return found;
  }

  void expect_untouched() {
    EXPECT_EQ(slurp(program_), kOldProgram);
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"vokt"});
  }

  fs::path dir_;
  fs::path program_;
  std::optional<test::MinisignKey> key_, other_key_;
  test::LocalHttpServer server_;
};

TEST_F(UpdateFlowTest, AGoodUpdateReplacesTheProgramAndReportsItsProgress) {
  for (bool legacy : {false, true}) {
    spill(program_, kOldProgram);
    const std::string body = new_program();
    serve(body, key_->sign(body, legacy));
    UpdateFlow update = flow(*key_);
    auto found = update.check("0.12.6");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found.value());
    EXPECT_EQ(found.value()->version, "0.13.0");
    EXPECT_EQ(found.value()->notes, "Bättre ljud");

    std::vector<std::string> events;
    std::size_t received = 0;
    std::optional<std::uint64_t> total;
    UpdateProgress progress{[&](std::optional<std::uint64_t> length) {
                              events.push_back("Started");
                              total = length;
                            },
                            [&](std::size_t length) {
                              if (events.back() != "Progress") events.push_back("Progress");
                              received += length;
                            },
                            [&] { events.push_back("Finished"); }};
    auto installed = update.download_and_install("0.13.0", progress);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(total, body.size());
    EXPECT_EQ(received, body.size());
    EXPECT_EQ(slurp(program_), body);
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"vokt"});
  }
}

TEST_F(UpdateFlowTest, NothingIsInstalledFromABadDownload) {
  const std::string body = new_program();
  const std::string good = key_->sign(body);
  std::string bad_signature = key_->sign(body + "x");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool use_other_key;
  } cases[] = {
      {"bad signature", [&] { serve(body, bad_signature); }, false},
      {"wrong key", [&] { serve(body, good); }, true},
      {"truncated download",
       [&] {
         serve(body, good, {200, "", body.size() / 2, true});
       },
       false},
      {"altered download", [&] { serve(body.substr(0, body.size() - 1) + "!", good); }, false},
      {"download without length, cut off",
       [&] {
         serve(body, good, {200, "", body.size() / 2, false});
       },
       false},
      {"server error",
       [&] {
         serve(body, good, {500, "", std::nullopt, true});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    UpdateFlow update = flow(c.use_other_key ? *other_key_ : *key_);
    auto found = update.check("0.12.6");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found.value());
    bool finished = false;
    UpdateProgress progress{{}, {}, [&] { finished = true; }};
    auto installed = update.download_and_install("0.13.0", progress);
    EXPECT_FALSE(installed);
    EXPECT_FALSE(finished);
    expect_untouched();
  }
}

TEST_F(UpdateFlowTest, AManifestWithoutThisPlatformOrVersionOffersNothing) {
  const std::string body = new_program();
  server_.set("/vokt-0.13.0", {200, body});
  const std::string url = server_.url("/vokt-0.13.0");
  const std::string signature = base64(key_->sign(body));

  server_.set("/update-manifest.json", {200, manifest(url, signature, "windows-x86_64")});
  UpdateFlow update = flow(*key_);
  EXPECT_FALSE(update.check("0.12.6"));
  EXPECT_FALSE(update.download_and_install("0.13.0", {}));

  server_.set("/update-manifest.json", {200, manifest(url, signature, "linux-x86_64", "0.12.6")});
  auto same = update.check("0.12.6");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same.value());
  EXPECT_FALSE(update.download_and_install("0.12.6", {}));

  // Only the version the check offered installs.
  server_.set("/update-manifest.json", {200, manifest(url, signature)});
  ASSERT_TRUE(update.check("0.12.6"));
  EXPECT_FALSE(update.download_and_install("0.14.0", {}));
  EXPECT_EQ(server_.requests("/vokt-0.13.0"), 0);
  expect_untouched();
}

// As a user who may not write the installation folder (root may write anywhere).
TEST_F(UpdateFlowTest, AReadOnlyInstallationFailsWithAnErrorAndDownloadsNothing) {
  const std::string body = new_program();
  serve(body, key_->sign(body));
  ::chmod((dir_ / "install").c_str(), 0755);
  ::chmod(dir_.c_str(), 0755);
  UpdateFlow update = flow(*key_);
  ASSERT_TRUE(update.check("0.12.6"));
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto installed = update.download_and_install("0.13.0", {});
    const std::string text = installed ? "installed" : installed.error();
    (void)!::write(channel[1], text.data(), text.size());
    ::_exit(installed ? 1 : 0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("pakethanteraren"), std::string::npos) << text;
  EXPECT_EQ(server_.requests("/vokt-0.13.0"), 0);
  expect_untouched();
}

}  // namespace
}  // namespace vokt::shell::plugins
