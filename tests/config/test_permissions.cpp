/*
 * Tests the built-in table of command permissions and the scope checks that limit what a granted
 * command may touch. A call is first checked by command name, window and kind of page. The
 * decision either carries a refusal text or hands out scopes, which path_in_scopes and
 * url_in_scopes then apply to the actual argument. The path test builds real folders and links on
 * disk, because the verdict depends on where a path really leads.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <string>

#include "config/permissions.h"

namespace vokt::config {
namespace {

namespace fs = std::filesystem;

// The usual caller in these tests: a local page in the window labelled "main". The flag is false
// for a remote page.
const Caller kMainPage{"main", true};

TEST(PermissionTable, GrantsExactlyTheHundredAndTenCommandsToTheMainWindow) {
  const PermissionTable& table = PermissionTable::builtin();
  // The exact count makes an added or dropped command fail here, so widening the permissions also
  // means changing this number.
  EXPECT_EQ(table.commands().size(), 110u);
  for (const GrantedCommand& command : table.commands()) {
    ASSERT_FALSE(command.grants.empty()) << command.wire;
    // One command can have more than one grant, so each of them is checked; a single wider grant
    // would be enough to let another window or a remote page in.
    for (const Grant& grant : command.grants) {
      EXPECT_EQ(grant.windows, std::vector<std::string_view>{"main"}) << command.wire;
      EXPECT_TRUE(grant.local_pages_only) << command.wire;
    }
  }
  // This command is granted twice, once without a scope and once with one, as the scope test below
  // shows.
  EXPECT_EQ(table.find("plugin:shell|open")->grants.size(), 2u);
}

TEST(PermissionTable, AllowsAndRefusesCallsByNameWindowAndPage) {
  const PermissionTable& table = PermissionTable::builtin();
  struct Case {
    const char* wire;
    Caller caller;
    bool allowed;
  };
  // Refused rows are often neighbours of granted ones, such as exit next to restart, so a grant
  // for a whole group would be noticed. "mainx" shows that the window label has to match in full
  // and not just at its start.
  const Case cases[] = {
      {"plugin:process|restart", kMainPage, true},
      {"plugin:process|exit", kMainPage, false},
      {"plugin:dialog|message", kMainPage, true},
      {"plugin:dialog|save", kMainPage, true},
      {"plugin:dialog|open", kMainPage, false},
      {"plugin:dialog|ask", kMainPage, false},
      {"plugin:fs|write_file", kMainPage, true},
      {"plugin:fs|read_file", kMainPage, false},
      {"plugin:fs|remove", kMainPage, false},
      {"plugin:window|start_dragging", kMainPage, true},
      {"plugin:window|toggle_maximize", kMainPage, true},
      {"plugin:window|set_title", kMainPage, false},
      {"plugin:window|set_size", kMainPage, false},
      {"plugin:event|emit_to", kMainPage, true},
      {"plugin:app|version", kMainPage, true},
      {"plugin:opener|open_path", kMainPage, true},
      {"plugin:updater|download_and_install", kMainPage, true},
      {"plugin:updater|install", kMainPage, false},
      {"plugin:clipboard-manager|read_text", kMainPage, false},
      {"plugin:opener|open_url", {"main", false}, false},  // a remote page
      {"plugin:app|version", {"other", true}, false},      // another window
      {"plugin:window|close", {"mainx", true}, false},
      {"plugin:nothing", kMainPage, false},
      {"", kMainPage, false},
  };
  for (const Case& c : cases) {
    const auto decision = table.check(c.wire, c.caller);
    EXPECT_EQ(static_cast<bool>(decision), c.allowed) << c.wire << " from " << c.caller.window;
    if (!c.allowed) {
      // A refusal must name the command. For the empty name find returns 0, so that row passes
      // this check with any text.
      EXPECT_NE(decision.refusal.find(c.wire), std::string::npos) << decision.refusal;
    }
  }
}

TEST(PermissionTable, HandsTheCommandScopesAndTheGroupsGlobalScope) {
  const PermissionTable& table = PermissionTable::builtin();
  const auto open_path = table.check("plugin:opener|open_path", kMainPage);
  ASSERT_TRUE(open_path);
  // This command is granted through a scope alone: its own two entries, plus four that come from
  // the group's global scope.
  EXPECT_FALSE(open_path.scopes->unscoped_grant);
  ASSERT_EQ(open_path.scopes->command_scopes.size(), 1u);
  EXPECT_EQ(open_path.scopes->command_scopes[0]->allow.size(), 2u);
  ASSERT_NE(open_path.scopes->global_scope, nullptr);
  EXPECT_EQ(open_path.scopes->global_scope->allow.size(), 4u);

  const auto shell_open = table.check("plugin:shell|open", kMainPage);
  ASSERT_TRUE(shell_open);
  // The two grants end up in one result: the one without a scope sets the flag, and the other adds
  // its three entries as a command scope.
  EXPECT_TRUE(shell_open.scopes->unscoped_grant);
  ASSERT_EQ(shell_open.scopes->command_scopes.size(), 1u);
  const auto& entries = shell_open.scopes->command_scopes[0]->allow;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "whisper-service");
  EXPECT_TRUE(entries[0].args.at(0).ends_with("/*"));
  EXPECT_EQ(entries[1].name, "external-https");
  EXPECT_EQ(entries[2].name, "external-start");
  for (const auto& e : entries) EXPECT_EQ(e.cmd, "open");

  const auto write = table.check("plugin:fs|write_file", kMainPage);
  ASSERT_TRUE(write);
  // A grant with neither kind of scope is still allowed; the caller must expect an empty list and
  // a null global scope.
  EXPECT_TRUE(write.scopes->command_scopes.empty());
  EXPECT_EQ(write.scopes->global_scope, nullptr);
}

TEST(PermissionScopes, OpenPathStaysInsideRecordingsAfterCanonicalisation) {
  // The process id keeps test processes running at the same time apart, and remove_all clears what
  // an earlier run with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("vokt-scope-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path data = root / "com.vokt.desktop";
  fs::create_directories(data / "recordings" / "2026" / "december");
  fs::create_directories(root / "elsewhere");
  std::ofstream(data / "recordings" / "a.wav") << "x";
  std::ofstream(data / "whisper.db") << "x";
  // These two links lie inside recordings but lead out of it, one to a folder and one to the
  // database. The third link lies outside and leads in.
  fs::create_symlink(root / "elsewhere", data / "recordings" / "escape");
  fs::create_symlink(data / "whisper.db", data / "recordings" / "library.wav");
  fs::create_symlink(data / "recordings", root / "link-to-recordings");

  // check returns a temporary, so the scopes are copied out of it before it goes away at the end
  // of the statement.
  const auto scopes = *PermissionTable::builtin().check("plugin:opener|open_path", kMainPage).scopes;
  struct Case {
    fs::path path;
    bool allowed;
  };
  // The verdict follows the resolved place, not the spelling. "recordings/2026/../../whisper.db"
  // climbs two levels to the data folder and is refused, while "not-yet.wav" is accepted without
  // existing. "recordings-old" shares the leading text but is another folder.
  const Case cases[] = {
      {data / "recordings", true},
      {data / "recordings/", true},
      {data / "recordings" / "a.wav", true},
      {data / "recordings" / "2026" / "december", true},
      {data / "recordings" / "2026" / "december" / "not-yet.wav", true},
      {root / "link-to-recordings" / "a.wav", true},  // the real place is inside
      {data, false},
      {data / "whisper.db", false},
      {data / "recordings-old", false},
      {data / "recordings" / ".." / "whisper.db", false},
      {data / "recordings" / "2026" / ".." / ".." / "whisper.db", false},
      {data / "recordings" / "escape", false},
      {data / "recordings" / "escape" / "file.txt", false},
      {data / "recordings" / "library.wav", false},
      {"/etc/passwd", false},
      {"recordings/a.wav", false},  // relative
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_in_scopes(scopes, c.path, data), c.allowed) << c.path;
  // The data folder given through a link is the same folder.
  fs::create_symlink(data, root / "data-link");
  EXPECT_TRUE(path_in_scopes(scopes, data / "recordings" / "a.wav", root / "data-link"));
  fs::remove_all(root);
}

TEST(PermissionScopes, OpenerAddressesFollowTheGlobalScope) {
  const auto scopes = *PermissionTable::builtin().check("plugin:opener|open_url", kMainPage).scopes;
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://vokt.se/hjalp?x=1", true},
      {"http://example.com/a/b", true},
      {"mailto:hej@vokt.se", true},
      {"tel:+46701234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"vokt://localhost/", false},
      {"ftp://example.com", false},
      {"HTTPS-like:https://x", false},
      // The scheme in any case; a control character anywhere keeps the address out.
      {"HTTPS://vokt.se/", true},
      {"Mailto:hej@vokt.se", true},
      {"TEL:+46701234567", true},
      {"https://vokt.se/\n", false},
      {"mailto:a@vokt.se\r\nBcc:b@vokt.se", false},
      {"https://vokt.se/\xC2\x85", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_in_scopes(scopes, c.url), c.allowed) << c.url;
}

TEST(PermissionScopes, GlobsMatchWithinOnePartOrAcrossParts) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"/a/**", "/a", true},         {"/a/**", "/a/b/c", true},      {"/a/*", "/a/b", true},
      {"/a/*", "/a/b/c", false},     {"/a/*.wav", "/a/x.wav", true}, {"/a/*.wav", "/a/x.mp3", false},
      {"/a/**/z", "/a/b/c/z", true}, {"/a", "/ab", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace vokt::config
