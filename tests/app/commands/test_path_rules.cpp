// The path rule for paths from the page, and reading an audio file through it.

#include <stdlib.h>

#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_app.h"
#include "lib/paths/folders.h"
#include "lib/paths/path_rules.h"
#include "temp_dir.h"

namespace vokt {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TempDir;

// Compared as a whole string in every case that expects it, so a change of wording in the rule
// must be made here too.
constexpr const char* kDenied = "Åtkomst nekad: sökvägen ligger utanför appens datakatalog.";
// Expected once a path has passed the folder rule but is not one of the audio files the command
// may read. Keeping it apart from kDenied lets a case show which of the two checks refused.
constexpr const char* kNotAudio =
    "Åtkomst nekad: bara Vokts egna ljudfiler kan läsas (inspelningarna och de tillfälliga inspelningsfilerna).";

// Takes a view and writes in binary mode, so NUL bytes and line ends reach the disk unchanged. The
// parent folder must exist already, since a stream creates the file only.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Gives each test a fresh tree with a data folder, a sibling folder, a file outside and links in
// both directions. The path rule reads the real file system, so these have to exist on disk.
class PathRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected results are built from base and compared with canonical paths, so base must itself
    // hold no symbolic link.
    base = dir.path();
    data = base / "com.vokt.desktop";
    fs::create_directories(data / "recordings" / "sub");
    // A plain string prefix test would take this folder for a part of com.vokt.desktop.
    fs::create_directories(base / "com.vokt.desktop2");
    write_file(data / "recordings" / "a.wav", "RIFF-a");
    write_file(base / "outside.wav", "RIFF-out");
    write_file(base / "com.vokt.desktop2" / "b.wav", "RIFF-b");
    fs::create_symlink(base / "outside.wav", data / "link-out.wav");
    fs::create_symlink(data / "recordings" / "a.wav", base / "link-in.wav");
    fs::create_directory_symlink(data, base / "data-link");
    // Through a folder that does not exist, and out: where it leads exists.
    fs::create_symlink("nix/../../outside.wav", data / "via-missing.wav");
    // Tests that need another data folder, or a failing one, overwrite this after SetUp.
    app.data_dir = data;
  }

  TempDir dir;
  fs::path base;
  fs::path data;
  FakeApp app;
};

// One table for accepted and refused paths: each spelling is resolved first, and only the place it
// leads to is judged.
TEST_F(PathRuleTest, JudgesTheCanonicalPathComponentByComponent) {
  struct Case {
    // A std::string and not a C string, because two cases carry a NUL byte that would otherwise
    // cut the path short.
    std::string path;
    std::string result;  // canonical path, or the error text
  };
  const std::string a = (data / "recordings" / "a.wav").string();
  // In the cases through "nix", each ".." takes off one component even though the folder is
  // missing. So recordings/nix/../../.. climbs from the data folder's recordings to base, and the
  // rest names the sibling's b.wav: denied. With gone.wav the target is missing as well, yet the
  // answer is still denied, so a caller does not learn what exists outside.
  const std::vector<Case> cases = {
      {a, a},
      {(data / "recordings" / "sub" / ".." / "a.wav").string(), a},
      {(data / "recordings" / ".." / ".." / "outside.wav").string(), kDenied},
      {(data / "link-out.wav").string(), kDenied},  // a link inside that points out
      {(base / "link-in.wav").string(), a},         // a link outside that points in
      {(base / "data-link" / "recordings" / "a.wav").string(), a},
      {(base / "com.vokt.desktop2" / "b.wav").string(), kDenied},  // sibling sharing the name's start
      {data.string(), data.string()},                              // the data folder itself is inside
      {(data.string() + "/"), data.string()},
      {base.string(), kDenied},
      {"/", kDenied},
      {(data / "recordings" / "missing.wav").string(), "Ogiltig sökväg: No such file or directory (os error 2)"},
      // Out through a missing folder and "..", or a link that does so: outside, not missing.
      {(data / "nix" / ".." / ".." / "outside.wav").string(), kDenied},
      {(data / "recordings" / "nix" / ".." / ".." / ".." / "com.vokt.desktop2" / "b.wav").string(), kDenied},
      {(data / "via-missing.wav").string(), kDenied},
      {(data / "nix" / ".." / ".." / "gone.wav").string(), kDenied},
      {(base / "nix" / ".." / "data-link" / "recordings" / "a.wav").string(),
       "Ogiltig sökväg: No such file or directory (os error 2)"},  // leads inside: only the missing part is wrong
      {(data / "nix" / ".." / "recordings" / "a.wav").string(),
       "Ogiltig sökväg: No such file or directory (os error 2)"},
      {"", "Ogiltig sökväg: Invalid argument (os error 22)"},
      // Read up to the NUL byte, these would name a.wav.
      {a + std::string(1, '\0'), "Ogiltig sökväg: sökvägen innehåller ett NUL-tecken."},
      {a + std::string(1, '\0') + "/../../../outside.wav", "Ogiltig sökväg: sökvägen innehåller ett NUL-tecken."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Folds success and failure into one string. A path wrongly accepted then fails the comparison
    // just as a wrong error text does.
    auto result = ensure_in_data_dir(app.app_data_dir(), c.path);
    EXPECT_EQ(result ? result.value().string() : result.error(), c.result);
  }
}

// Fixes which error wins when several things are wrong at once: the path's own, then the data
// folder's, then being outside.
TEST_F(PathRuleTest, AMissingPathFailsBeforeTheDataFolderIsAsked) {
  app.data_dir_fails = true;
  // Both the path and the data folder are bad here, and the path's error is the one reported.
  auto missing = ensure_in_data_dir(app.app_data_dir(), (base / "nothing").string());
  EXPECT_EQ(missing.error(), "Ogiltig sökväg: No such file or directory (os error 2)");
  // This file exists but lies outside. Without a data folder there is nothing to compare it with,
  // so the answer is the folder's error and not kDenied.
  auto existing = ensure_in_data_dir(app.app_data_dir(), (base / "outside.wav").string());
  EXPECT_EQ(existing.error(), "Kunde inte bestämma datakatalog: no home folder");

  app.data_dir_fails = false;
  // Now the folder is known by name but was never created, so resolving it fails, with a text of
  // its own.
  app.data_dir = base / "gone";
  EXPECT_EQ(ensure_in_data_dir(app.app_data_dir(), (base / "outside.wav").string()).error(),
            "Kunde inte normalisera datakatalog: No such file or directory (os error 2)");
}

// The data folder has to be resolved like the path. Compared as written, base/data-link would not
// be a parent of the canonical file and the file would be refused.
TEST_F(PathRuleTest, TheDataFolderMayBeGivenThroughALink) {
  app.data_dir = base / "data-link";
  auto result = ensure_in_data_dir(app.app_data_dir(), (data / "recordings" / "a.wav").string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), data / "recordings" / "a.wav");
}

TEST_F(PathRuleTest, TheTemporaryFolderIsAllowedOnlyWhereAsked) {
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv. After that, old serves
  // only to tell an unset variable from a set one.
  std::string saved = old != nullptr ? old : "";
  fs::create_directories(base / "tmp");
  write_file(base / "tmp" / "session_1.wav", "RIFF");
  ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
  // The new value shows at once, and another one further down, so the folder is worked out at each
  // call and not kept from the first.
  EXPECT_EQ(temp_dir_path().value(), base / "tmp");
  const std::string in_tmp = (base / "tmp" / "session_1.wav").string();
  // The same file goes through both functions: the first knows the data folder only, the second
  // adds the temporary folder.
  EXPECT_EQ(ensure_in_data_dir(app.app_data_dir(), in_tmp).error(), kDenied);
  auto allowed = ensure_in_data_or_temp_dir(app.app_data_dir(), in_tmp);
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed.value().string(), in_tmp);
  // The wider rule adds one folder and nothing else, so a file in neither gets the usual refusal.
  EXPECT_EQ(ensure_in_data_or_temp_dir(app.app_data_dir(), (base / "outside.wav").string()).error(), kDenied);
  EXPECT_TRUE(ensure_in_data_or_temp_dir(app.app_data_dir(), (data / "recordings" / "a.wav").string()));

  ::unsetenv("TMPDIR");
  ::setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
  // Without TMPDIR the folder lies under the cache folder, in a subfolder of the program's own.
  EXPECT_EQ(temp_dir_path().value(), base / "cache" / "com.vokt.desktop" / "tmp");
  ::unsetenv("XDG_CACHE_HOME");
  if (old != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
}

TEST_F(PathRuleTest, ReadAudioFileAnswersTheBytesAsBinary) {
  // The length is given because the literal holds a NUL: 4 letters and 3 bytes make 7, while
  // without it the string would end after "RIFF". The byte 0xff is not valid UTF-8, so passing the
  // content as text would spoil it.
  std::string bytes("RIFF\0\xff\x01", 7);
  write_file(data / "recordings" / "bin.wav", bytes);
  // Doubled braces are fmt's way to write single ones. The path goes in without JSON escaping,
  // which works as long as it has no quote or backslash.
  CommandReply reply = call_command(app, "read_audio_file",
                                    fmt::format(R"({{"path":"{}"}})", (data / "recordings" / "bin.wav").string()));
  ASSERT_EQ(reply.kind, CommandReply::Kind::Bytes) << reply.text;
  EXPECT_EQ(std::string(reply.bytes.begin(), reply.bytes.end()), bytes);

  reply = call_command(app, "read_audio_file", fmt::format(R"({{"path":"{}"}})", (data / "link-out.wav").string()));
  EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.text, kDenied);

  // The data folder itself counts as inside, so the folder rule lets it through and the audio rule
  // has to refuse it.
  reply = call_command(app, "read_audio_file", fmt::format(R"({{"path":"{}"}})", data.string()));
  EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.text, kNotAudio);

  // An empty file is a success with no bytes, not an error.
  write_file(data / "recordings" / "empty.wav", "");
  reply = call_command(app, "read_audio_file",
                       fmt::format(R"({{"path":"{}"}})", (data / "recordings" / "empty.wav").string()));
  EXPECT_EQ(reply.kind, CommandReply::Kind::Bytes);
  EXPECT_TRUE(reply.bytes.empty());
}

// The page reads the program's own audio files and nothing else of the data folder: not the
// library, the log or the assistant's session file with its token, whatever the name says.
TEST_F(PathRuleTest, ReadAudioFileReadsOnlyTheProgramsOwnAudioFiles) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  // A folder of the test's own, so that the names below cannot meet files in the system's
  // temporary folder.
  const fs::path tmp = base / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  fs::create_directories(data / "diarize_temp");
  fs::create_directories(data / "logs");
  write_file(data / "diarize_temp" / "meeting_1.wav", "RIFF-m");
  // The ending counts in capitals too, and the name need not be ASCII.
  write_file(data / "recordings" / "Möte.WAV", "RIFF-M");
  write_file(tmp / "session_1765000000000.wav", "RIFF-s");
  write_file(tmp / "whisper_mic_1765000000000123.wav", "RIFF-w");
  write_file(data / "whisper.db", "SQLite format 3");
  write_file(data / "mcp-session.json", R"({"token":"hemlig"})");
  write_file(data / "logs" / "vokt.log", "log");
  // Only files directly in recordings count, not those in a subfolder.
  write_file(data / "recordings" / "sub" / "deep.wav", "RIFF-d");
  write_file(data / "recordings" / "notes.txt", "text");
  // This name is accepted in the temporary folder but not here: name and folder must match
  // together.
  write_file(data / "session_1765000000000.wav", "RIFF-x");
  write_file(tmp / "other.wav", "RIFF-o");
  // The part after "session_" must be digits, so "x" is refused while "1765000000000" passes.
  write_file(tmp / "session_x.wav", "RIFF-o");
  write_file(tmp / "whisper_1.wav", "RIFF-o");
  // The name and folder look right, but the link leads to the session file, and that is what gets
  // judged.
  fs::create_symlink(data / "mcp-session.json", data / "recordings" / "token.wav");
  fs::create_symlink(data / "recordings" / "a.wav", tmp / "session_1.wav");
  struct Case {
    fs::path file;
    std::string reply;  // the bytes, or the error text
  };
  const std::vector<Case> cases = {
      {data / "recordings" / "a.wav", "RIFF-a"},
      {data / "recordings" / "Möte.WAV", "RIFF-M"},
      {data / "diarize_temp" / "meeting_1.wav", "RIFF-m"},
      {tmp / "session_1765000000000.wav", "RIFF-s"},
      {tmp / "whisper_mic_1765000000000123.wav", "RIFF-w"},
      {tmp / "session_1.wav", "RIFF-a"},  // a link is judged by what it leads to
      {data / "whisper.db", kNotAudio},
      {data / "mcp-session.json", kNotAudio},
      {data / "logs" / "vokt.log", kNotAudio},
      {data / "recordings" / "sub" / "deep.wav", kNotAudio},
      {data / "recordings" / "notes.txt", kNotAudio},
      {data / "recordings" / "token.wav", kNotAudio},
      {data / "session_1765000000000.wav", kNotAudio},
      {data / "recordings", kNotAudio},
      {tmp / "other.wav", kNotAudio},
      {tmp / "session_x.wav", kNotAudio},
      {tmp / "whisper_1.wav", kNotAudio},
      {base / "outside.wav", kDenied},
      {data / "recordings" / ".." / ".." / "outside.wav", kDenied},
      {data / "nix" / ".." / "mcp-session.json", "Ogiltig sökväg: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    // Built by the JSON library, which does the quoting for these varied names.
    CommandReply reply = call_command(app, "read_audio_file", nlohmann::json{{"path", c.file.string()}}.dump());
    if (reply.kind == CommandReply::Kind::Bytes) {
      EXPECT_EQ(std::string(reply.bytes.begin(), reply.bytes.end()), c.reply);
    } else {
      EXPECT_EQ(reply.text, c.reply);
    }
  }
  // TMPDIR still points into the test's tree here, so it must be removed if it was unset before.
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(PathRuleTest, ReadAudioFileRefusesAFileOverMaxBytesByItsSize) {
  // Ten bytes, with limits of 9, 10 and 11 around them: the limit is inclusive, so 10 reads the
  // file and 9 refuses it. Zero is a real limit, while null or no argument means none.
  write_file(data / "recordings" / "ten.wav", "0123456789");
  const std::string ten = (data / "recordings" / "ten.wav").string();
  struct Case {
    // Starts with its own comma, so the empty case still leaves valid JSON.
    std::string args;   // after the path
    std::string reply;  // the bytes, or the error text
  };
  const std::vector<Case> cases = {
      {"", "0123456789"},
      {R"(,"maxBytes":null)", "0123456789"},
      {R"(,"maxBytes":10)", "0123456789"},
      {R"(,"maxBytes":11)", "0123456789"},
      {R"(,"maxBytes":9)", "TOO_LARGE: 10 byte, högst 9 byte"},
      {R"(,"maxBytes":0)", "TOO_LARGE: 10 byte, högst 0 byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandReply reply = call_command(app, "read_audio_file", fmt::format(R"({{"path":"{}"{}}})", ten, c.args));
    if (reply.kind == CommandReply::Kind::Bytes) {
      EXPECT_EQ(std::string(reply.bytes.begin(), reply.bytes.end()), c.reply);
    } else {
      EXPECT_EQ(reply.text, c.reply);
    }
  }

  // The path rule comes first, and a limit that is not a whole number is refused as an argument.
  CommandReply reply = call_command(app, "read_audio_file",
                                    fmt::format(R"({{"path":"{}","maxBytes":1}})", (data / "link-out.wav").string()));
  // The link's target has 8 bytes and would break the limit of 1 as well, so this text shows which
  // check ran first.
  EXPECT_EQ(reply.text, kDenied);
  reply = call_command(app, "read_audio_file", fmt::format(R"({{"path":"{}","maxBytes":-1}})", ten));
  EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
  // Only the argument's name is looked for, which leaves the parser's wording free.
  EXPECT_THAT(reply.text, ::testing::HasSubstr("maxBytes"));
}

// Works on the text of the paths alone, so they need not exist. A folder is within itself, a
// trailing slash on the parent makes no difference, and "bc" is not "b".
TEST(PathIsWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_is_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_is_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_is_within("/a/b/c", "/a/b/"));
  EXPECT_FALSE(path_is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_is_within("/a", "/a/b"));
  EXPECT_TRUE(path_is_within("/a", "/"));
}

}  // namespace
}  // namespace vokt
