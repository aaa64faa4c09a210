// The session file: reader, writer (exact bytes, modes), clear, data folders, executable path.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "mcp/desktop_session.h"
#include "mcp/session.h"

namespace vokt::mcp {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Keeps the folder variables of the process and puts them back afterwards.
class EnvGuard {
 public:
  // Copies each value into a string, because the pointer from getenv may no longer hold after a
  // later setenv. A null pointer is kept as nullopt, so an unset variable stays distinct from one
  // set to the empty string.
  EnvGuard() {
    for (const char* name : {"VOKT_DATA_DIR", "XDG_DATA_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  // Runs even when a failed ASSERT leaves a test early, so a changed folder cannot leak into the
  // next test. A variable that was unset is removed rather than emptied: mcp_data_dir treats an
  // empty VOKT_DATA_DIR as a given value.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Holds all eight keys in the order and compact form the writer produces, so that writing it must
// give back the same bytes. Changing the order or spacing here breaks the comparisons with
// read_file below.
const char* const kFull =
    R"({"user_id":"u","token":"t","plan":"pro","exp":1700000000,"api_base":"https://a/api/v1","posthog_key":"k","posthog_host":"https://h","app_version":"0.12.6"})";

// Covers form only: a negative expiry parses here, and whether a session has expired is left to
// read_session.
TEST(SessionReader, ParseRules) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The four required strings without braces or exp, so each case adds its own exp and closes the
  // object itself.
  const std::string base = R"("user_id":"u","token":"t","plan":"pro","api_base":"b")";
  // The expiry must be an integer that fits 64 signed bits: 9223372036854775807 passes and one
  // more fails. A key repeated at the top level is refused even when it is unknown, while repeats
  // inside a skipped value pass. The outer object counts as one level of nesting, so 127 brackets
  // reach the limit of 128 and 128 brackets go past it.
  const Case cases[] = {
      {kFull, true},
      {"{" + base + R"(,"exp":1})", true},
      {"{" + base + R"(,"exp":1,"posthog_key":null,"note":{"x":[1,2]}})", true},
      {"{" + base +
           R"(,"exp":-5} )"
           "\r\n\t",
       true},
      {"{" + base + R"(,"exp":9223372036854775807})", true},
      {"", false},
      {"   ", false},
      {"{}", false},
      {"[]", false},
      {"{" + base + R"(,"exp":1.7e9})", false},
      {"{" + base + R"(,"exp":1700000000.0})", false},
      {"{" + base + R"(,"exp":9223372036854775808})", false},
      {"{" + base + R"(,"exp":"1"})", false},
      {"{" + base + R"(,"exp":null})", false},
      {"{" + base + R"(,"exp":1,"token":"again"})", false},
      {"{" + base + R"(,"exp":1,"note":1,"note":2})", false},
      // Other keys are skipped whatever their values hold.
      {"{" + base + R"(,"exp":1,"note":{"a":1,"a":2}})", true},
      {"{" + base + R"(,"exp":1,"note":[{"user_id":1,"user_id":2}]})", true},
      {"{" + base + R"(,"exp":1} {})", false},
      {"{" + base + R"(,"exp":1} x)", false},
      {"{" + base + R"(,"exp":1,"posthog_key":5})", false},
      {R"({"user_id":null,"token":"t","plan":"pro","api_base":"b","exp":1})", false},
      {R"({"token":"t","plan":"pro","api_base":"b","exp":1})", false},
      {"\xEF\xBB\xBF{" + base + R"(,"exp":1})", false},
      {"{" + base + R"(,"exp":1,"deep":)" + std::string(130, '[') + std::string(130, ']') + "}", false},
      {"{" + base + R"(,"exp":1,"deep":)" + std::string(100, '[') + std::string(100, ']') + "}", true},
      {"{" + base + R"(,"exp":1,"deep":)" + std::string(127, '[') + std::string(127, ']') + "}", true},
      {"{" + base + R"(,"exp":1,"deep":)" + std::string(128, '[') + std::string(128, ']') + "}", false},
      {"{" + base + R"(,"exp":1,"deep":)" + std::string(100000, '{') + "}", false},
      // A NUL byte is an invalid character wherever it stands; the text after it is read too.
      {"{" + base + R"(,"exp":1})" + std::string(1, '\0'), false},
      {"{" + base + R"(,"exp":1})" + std::string(1, '\0') + "garbage", false},
      {"{" + base + R"(,"exp":1,"note":"a)" + std::string(1, '\0') + "b\"}", false},
  };
  // The text is cut to 120 characters in the message because some cases are hundreds or thousands
  // of brackets long. The error is asked for only when parsing failed.
  for (const auto& c : cases) {
    const auto parsed = parse_session(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text.substr(0, 120) << (parsed.ok() ? "" : " -> " + parsed.error());
  }
  const auto full = parse_session(kFull);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.value().exp, 1700000000);
  EXPECT_EQ(full.value().posthog_host, "https://h");
}

// The clock is an argument of read_session, so the expiry boundary can be tested to the second.
TEST(SessionReader, States) {
  TempDir dir;
  const auto file = dir.path() / "mcp-session.json";
  const std::int64_t now = 1700000000;
  EXPECT_EQ(read_session(dir.path(), now).state, SessionState::Missing);
  EXPECT_EQ(read_session(dir.path() / "nowhere", now).state, SessionState::Missing);
  // A folder bearing the file's name counts as Missing, not Invalid. It has to go again before the
  // cases below can write a file at that path.
  std::filesystem::create_directory(file);
  EXPECT_EQ(read_session(dir.path(), now).state, SessionState::Missing);
  std::filesystem::remove(file);

  struct Case {
    std::string text;
    SessionState state;
  };
  // Inserts the strings without escaping, so they must not hold quotes or backslashes. The expiry
  // goes in unquoted, as a JSON number.
  auto with = [](const std::string& user, const std::string& token, const std::string& api, const std::string& exp,
                 const std::string& plan = "pro") {
    return R"({"user_id":")" + user + R"(","token":")" + token + R"(","plan":")" + plan + R"(","exp":)" + exp +
           R"(,"api_base":")" + api + R"("})";
  };
  // With now at 1700000000, an expiry of 1700000000 is already Expired and 1700000001 is Valid. An
  // empty user, token or address makes the record Invalid, but a single space is enough to pass.
  // The reader accepts an unknown plan such as "enterprise", which the writer refuses.
  const Case cases[] = {
      {"", SessionState::Invalid},
      {"  ", SessionState::Invalid},
      {"{}", SessionState::Invalid},
      {with("", "t", "b", "1700000001"), SessionState::Invalid},
      {with("u", "", "b", "1700000001"), SessionState::Invalid},
      {with("u", "t", "", "1700000001"), SessionState::Invalid},
      {with("u", "t", "b", "1700000000"), SessionState::Expired},
      {with("u", "t", "b", "-1"), SessionState::Expired},
      {with("u", "t", "b", "1700000001"), SessionState::Valid},
      {with(" ", "t", "b", "1700000001"), SessionState::Valid},
      {with("u", "t", "b", "1700000001", "enterprise"), SessionState::Valid},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(read_session(dir.path(), now).state, c.state) << c.text;
  }
  write_file(file, kFull);
  // kFull expires at 1700000000, so an earlier clock is passed; with now from above the state
  // would be Expired.
  const auto valid = read_session(dir.path(), 1600000000);
  ASSERT_EQ(valid.state, SessionState::Valid);
  EXPECT_EQ(valid.session.posthog_key, "k");
}

class DesktopSession : public ::testing::Test {
 protected:
  // VOKT_DATA_DIR must be unset, as the two folders are compared only without it. XDG_DATA_HOME
  // then leads the server's side to the temporary folder.
  void SetUp() override {
    ::unsetenv("VOKT_DATA_DIR");
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
  }
  // The folder mcp_data_dir derives from XDG_DATA_HOME as set in SetUp.
  std::filesystem::path data_dir() const { return home_.path() / "com.vokt.desktop"; }
  // The folder as the window would pass it in, a Result since looking it up can fail. Here it
  // equals the server's folder, so the agreement check passes.
  Result<std::filesystem::path> shell_dir() const { return data_dir(); }

  // A member, so it is constructed before SetUp changes the variables and saves their original
  // values.
  EnvGuard env_;
  TempDir home_;
};

TEST_F(DesktopSession, WritesTheProgramsOwnSerialisationPrivately) {
  // The keys stand in another order than the writer's, one is unknown, one is null and the two
  // posthog keys are absent. In the raw string the backslashes belong to the JSON, so the token
  // holds a quote, a backslash, a newline and the control character 1.
  const std::string input =
      R"({"note":"dropped","app_version":null,"api_base":"https://a/api/v1","exp":1700000000,"plan":"free",)"
      R"("token":"tök\"\\\n\u0001/","user_id":"u1"})";
  ASSERT_TRUE(mcp_write_session(shell_dir(), input).ok());
  const auto file = data_dir() / "mcp-session.json";
  // The record is serialised anew, not copied: fixed key order, unknown keys dropped, and absent
  // and null optionals both written as null. Control characters are escaped, while ö and the slash
  // are left as they are.
  EXPECT_EQ(
      read_file(file),
      R"({"user_id":"u1","token":"tök\"\\\n\u0001/","plan":"free","exp":1700000000,"api_base":"https://a/api/v1",)"
      R"("posthog_key":null,"posthog_host":null,"app_version":null})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A leftover here would outlive logging out, since mcp_clear_session removes only the session
  // file itself.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "mcp-session.json.tmp"));
  EXPECT_EQ(read_session(data_dir(), 1).state, SessionState::Valid);

  // Negative expiry, all optionals present; an existing file of wider mode is replaced at 0600.
  ::chmod(file.c_str(), 0644);
  ::chmod(data_dir().c_str(), 0755);
  ASSERT_TRUE(mcp_write_session(shell_dir(), kFull).ok());
  EXPECT_EQ(read_file(file), kFull);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DesktopSession, RefusedRecordsLeaveTheOldFile) {
  ASSERT_TRUE(mcp_write_session(shell_dir(), kFull).ok());
  const std::string bad_plan = "ogiltig session: tomt fält eller okänd plan";
  const std::string base = R"("user_id":"u","token":"t","exp":1,"api_base":"b")";
  EXPECT_EQ(mcp_write_session(shell_dir(), "{" + base + R"(,"plan":"enterprise"})").error(), bad_plan);
  EXPECT_EQ(mcp_write_session(shell_dir(), "{" + base + R"(,"plan":"Pro"})").error(), bad_plan);
  EXPECT_EQ(mcp_write_session(shell_dir(), R"({"user_id":"","token":"t","exp":1,"api_base":"b","plan":"pro"})").error(),
            bad_plan);
  // The base already holds an exp, so this record breaks two parsing rules, the repeated key and
  // the exponent form. The message must therefore be the parser's, behind the shared prefix, and
  // not the one for empty fields and unknown plans.
  const auto exponent = mcp_write_session(shell_dir(), "{" + base + R"(,"plan":"pro","exp":1.7e9})");
  ASSERT_FALSE(exponent.ok());
  EXPECT_EQ(exponent.error().rfind("ogiltig session: ", 0), 0u);
  EXPECT_NE(exponent.error(), bad_plan);
  // Checked after all four refusals, so none of them may have truncated or replaced the file.
  EXPECT_EQ(read_file(data_dir() / "mcp-session.json"), kFull);
  // A space counts as a non-empty user id.
  EXPECT_TRUE(
      mcp_write_session(shell_dir(), R"({"user_id":" ","token":"t","exp":1,"api_base":"b","plan":"pro"})").ok());
}

TEST_F(DesktopSession, CreatesMissingParents) {
  ::setenv("XDG_DATA_HOME", (home_.path() / "a" / "b").c_str(), 1);
  // Must follow the new XDG_DATA_HOME, or the write would be refused because the folders differ.
  const Result<std::filesystem::path> nested = home_.path() / "a" / "b" / "com.vokt.desktop";
  ASSERT_TRUE(mcp_write_session(nested, kFull).ok());
  EXPECT_TRUE(std::filesystem::exists(nested.value() / "mcp-session.json"));
}

TEST_F(DesktopSession, ClearRemovesOnlyTheSessionFile) {
  EXPECT_TRUE(mcp_clear_session(shell_dir()).ok());  // nothing there yet
  ASSERT_TRUE(mcp_write_session(shell_dir(), kFull).ok());
  write_file(data_dir() / "mcp-session.json.tmp", "left over");
  EXPECT_TRUE(mcp_clear_session(shell_dir()).ok());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "mcp-session.json"));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "mcp-session.json.tmp"));
  // A folder with something in it takes the file's place, which makes the removal fail. That must
  // be reported, unlike a file that is simply absent.
  std::filesystem::create_directories(data_dir() / "mcp-session.json" / "x");
  EXPECT_FALSE(mcp_clear_session(shell_dir()).ok());
}

TEST_F(DesktopSession, DataFoldersMustAgree) {
  EXPECT_EQ(session_data_dir(Error{"ingen"}).error(), "hittar ingen datakatalog: ingen");
  // The folder error comes before any complaint about the text, which is not JSON either.
  EXPECT_EQ(mcp_write_session(Error{"ingen"}, "not even json").error(), "hittar ingen datakatalog: ingen");
  // Doubled slashes, a dot and a trailing slash are only spelling, so this still names the same
  // folder. A difference in case, tested below, does not pass.
  const std::string spelled = home_.path().string() + "//./com.vokt.desktop/";
  EXPECT_TRUE(session_data_dir(Result<std::filesystem::path>(std::filesystem::path(spelled))).ok());

  const std::filesystem::path other = home_.path() / "com.other.app";
  // The message names the window's folder first and the server's second.
  const std::string expected = "datakatalogerna skiljer sig åt: " + other.string() + " och " + data_dir().string();
  EXPECT_EQ(mcp_write_session(Result<std::filesystem::path>(other), kFull).error(), expected);
  EXPECT_EQ(mcp_clear_session(Result<std::filesystem::path>(other)).error(), expected);
  EXPECT_EQ(session_data_dir(Result<std::filesystem::path>(home_.path() / "COM.VOKT.DESKTOP")).ok(), false);

  // With VOKT_DATA_DIR set, the window keeps its own folder and ignores the variable's value.
  ::setenv("VOKT_DATA_DIR", "/somewhere/else", 1);
  ASSERT_TRUE(mcp_write_session(Result<std::filesystem::path>(other), kFull).ok());
  EXPECT_TRUE(std::filesystem::exists(other / "mcp-session.json"));
}

TEST(DataDir, ServerSideFolder) {
  EnvGuard env;
  ::setenv("VOKT_DATA_DIR", "", 1);
  // Set but empty still wins over the other variables and gives an empty path. An empty
  // XDG_DATA_HOME, by contrast, falls back to HOME below.
  EXPECT_EQ(mcp_data_dir(), std::filesystem::path(""));
  ::setenv("VOKT_DATA_DIR", "/tmp/x", 1);
  EXPECT_EQ(mcp_data_dir(), std::filesystem::path("/tmp/x"));
  ::unsetenv("VOKT_DATA_DIR");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(mcp_data_dir(), std::filesystem::path("/data/com.vokt.desktop"));
  ::setenv("XDG_DATA_HOME", "", 1);
  ::setenv("HOME", "/home/anna", 1);
  EXPECT_EQ(mcp_data_dir(), std::filesystem::path("/home/anna/.local/share/com.vokt.desktop"));
}

TEST(ServerCommand, NamesTheRunningExecutable) {
  const auto path = mcp_server_command();
  ASSERT_TRUE(path.ok());
  // This is the name of the test binary itself, so renaming the build target means changing it
  // here.
  EXPECT_EQ(std::filesystem::path(path.value()).filename(), "test_mcp_session");
  EXPECT_TRUE(std::filesystem::path(path.value()).is_absolute());
}

TEST(ServerCommand, NamesAPathThatOutlivesTheProcess) {
  TempDir dir;
  // Canonical, so that a symlink in the temporary folder's path cannot make the expected strings
  // differ from a resolved one.
  const std::string mount = (std::filesystem::canonical(dir.path()) / "mount_Vokt").string();
  std::filesystem::create_directories(mount + "/usr/bin");
  using Env = std::optional<std::string>;  // unset when empty-handed
  struct Case {
    const char* what;
    std::string exe;
    Env appdir;
    Env appimage;
    std::string expected;
  };
  const std::string inside = mount + "/usr/bin/vokt";
  // The image's path is expected only when the executable lies inside APPDIR and APPIMAGE is not
  // empty. Containment goes by whole path components: "mount_Vokt2" starts with "mount_Vokt" but
  // is not inside it. The " (deleted)" mark is dropped only at the end, and only when something
  // remains before it.
  const std::vector<Case> cases = {
      {"plain install", "/usr/bin/vokt", std::nullopt, std::nullopt, "/usr/bin/vokt"},
      {"replaced by an update", "/usr/bin/vokt (deleted)", std::nullopt, std::nullopt, "/usr/bin/vokt"},
      {"only the suffix", " (deleted)", std::nullopt, std::nullopt, " (deleted)"},
      {"suffix inside the name", "/opt/a (deleted)/vokt", std::nullopt, std::nullopt, "/opt/a (deleted)/vokt"},
      {"running from the image", inside, mount, "/home/u/Vokt.AppImage", "/home/u/Vokt.AppImage"},
      {"image folder with a slash", inside, mount + "/", "/home/u/Vokt.AppImage", "/home/u/Vokt.AppImage"},
      {"image folder given through dots", inside, mount + "/usr/..", "/x/Vokt.AppImage", "/x/Vokt.AppImage"},
      {"replaced inside the image", inside + " (deleted)", mount, "/x/V.AppImage", "/x/V.AppImage"},
      {"APPDIR of another program", "/usr/bin/vokt", mount, "/x/Other.AppImage", "/usr/bin/vokt"},
      {"sibling sharing the name's start", mount + "2/usr/bin/vokt", mount, "/x/V.AppImage", mount + "2/usr/bin/vokt"},
      {"APPDIR without APPIMAGE", inside, mount, std::nullopt, inside},
      {"empty APPIMAGE", inside, mount, "", inside},
      {"empty APPDIR", inside, "", "/x/V.AppImage", inside},
      {"APPIMAGE alone", "/usr/bin/vokt", std::nullopt, "/x/V.AppImage", "/usr/bin/vokt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An unset variable is passed as a null pointer, as getenv would give it, and an empty one as
    // an empty string, so both forms are exercised.
    EXPECT_EQ(
        server_command_path(c.exe, c.appdir ? c.appdir->c_str() : nullptr, c.appimage ? c.appimage->c_str() : nullptr),
        c.expected);
  }
}

}  // namespace
}  // namespace vokt::mcp
