// The PulseAudio client configuration the program names for itself: which of the user's files
// it reads first, and that a connection made under it carries audio over the socket.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/audio/pulse/client_config.h"
#include "platform/audio/pulse/pulse_connection.h"
#include "pulse_test_support.h"

namespace vokt::platform::pulse {
namespace {

namespace fs = std::filesystem;

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vokt-pulse-conf-XXXXXX";
    root_ = mkdtemp(templ);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path file(const std::string& relative, const std::string& text = "") {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }
  fs::path root_;
};

using ClientConfigFiles = TempTree;

// Each case lays out files under the tree ("@" in a value stands for the tree) and sets the
// variables; the lookup must name the files libpulse itself would read, in its order.
TEST_F(ClientConfigFiles, FollowLibpulsesOwnLookup) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the named file and its drop-ins in name order",
       {"mine.conf", "mine.conf.d/b.conf", "mine.conf.d/a.conf", "mine.conf.d/notes.txt", "etc/client.conf"},
       {{"PULSE_CLIENTCONFIG", "@/mine.conf"}},
       {"mine.conf", "mine.conf.d/a.conf", "mine.conf.d/b.conf"}},
      {"a named file that is missing stands for no file",
       {"etc/client.conf"},
       {{"PULSE_CLIENTCONFIG", "@/gone.conf"}},
       {}},
      {"PULSE_CONFIG_PATH before the home folder",
       {"cfg/client.conf", "home/.pulse/client.conf", "etc/client.conf"},
       {{"PULSE_CONFIG_PATH", "@/cfg"}},
       {"cfg/client.conf"}},
      {"~/.pulse before ~/.config/pulse",
       {"home/.pulse/client.conf", "home/.config/pulse/client.conf", "etc/client.conf"},
       {},
       {"home/.pulse/client.conf"}},
      {"~/.config/pulse",
       {"home/.config/pulse/client.conf", "etc/client.conf"},
       {},
       {"home/.config/pulse/client.conf"}},
      {"an absolute XDG_CONFIG_HOME",
       {"xdg/pulse/client.conf", "home/.config/pulse/client.conf"},
       {{"XDG_CONFIG_HOME", "@/xdg"}},
       {"xdg/pulse/client.conf"}},
      {"a relative XDG_CONFIG_HOME is ignored",
       {"home/.config/pulse/client.conf"},
       {{"XDG_CONFIG_HOME", "xdg"}},
       {"home/.config/pulse/client.conf"}},
      {"the global file with its drop-ins",
       {"etc/client.conf", "etc/client.conf.d/01-x.conf"},
       {},
       {"etc/client.conf", "etc/client.conf.d/01-x.conf"}},
      {"no file at all", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& f : c.files) file(f);
    auto expand = [&](std::string text) {
      if (text.starts_with("@")) text = root_.string() + text.substr(1);
      return text;
    };
    ClientConfigLookup lookup;
    lookup.env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return expand(it->second);
    };
    lookup.home = root_ / "home";
    lookup.global = root_ / "etc/client.conf";
    std::vector<fs::path> expected;
    for (const auto& e : c.expected) expected.push_back(root_ / e);
    EXPECT_EQ(user_client_config_files(lookup, root_ / "own.conf"), expected);
  }
}

// A program started from ours inherits the variable that names our file: it must find the
// user's files again, never include its own file.
TEST_F(ClientConfigFiles, AnInheritedOwnFileKeepsTheUsersFiles) {
  const fs::path user = file("mine.conf");
  const fs::path global = file("etc/client.conf");
  const fs::path own = file("tmp/pulse-client.conf", socket_transport_config({user}));
  ClientConfigLookup lookup;
  lookup.env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == kClientConfigVariable) return own.string();
    return std::nullopt;
  };
  lookup.global = global;
  EXPECT_EQ(user_client_config_files(lookup, own), std::vector<fs::path>{user});

  fs::remove(own);  // gone meanwhile: libpulse's own lookup
  EXPECT_EQ(user_client_config_files(lookup, own), std::vector<fs::path>{global});
}

TEST(ClientConfigText, IncludesTheUsersFilesThenTurnsSharedMemoryOff) {
  const std::string text = socket_transport_config({"/etc/pulse/client.conf", "/home/a b/x.conf", "/bad\nname.conf"});
  EXPECT_NE(text.find(".include /etc/pulse/client.conf\n.include /home/a b/x.conf\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("bad"), std::string::npos) << text;
  // Last, so that no included file can turn it on again.
  EXPECT_TRUE(text.ends_with("\nenable-shm = no\n")) << text;
}

bool maps_pulse_shared_memory() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("memfd:pulseaudio") != std::string::npos || line.find("/dev/shm/pulse-shm") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Against the test daemon. Each test runs in a process of its own, and the variables are
// changed before any thread starts.
using SocketTransport = TempTree;

TEST_F(SocketTransport, WithoutItAConnectionSharesMemory) {
  if (!testing::pulse::have_daemon()) GTEST_SKIP() << "no PulseAudio daemon";
  auto connection = PulseConnection::connect(PulseOptions{});
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_TRUE(maps_pulse_shared_memory());
}

// The user's own file must still count: here it alone names the server, since neither
// PULSE_SERVER nor the runtime folder leads to the daemon.
TEST_F(SocketTransport, ConnectsThroughTheUsersServerWithoutSharedMemory) {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr) GTEST_SKIP() << "no PulseAudio daemon";
  const fs::path user = file("user/client.conf", fmt::format("default-server = {}\n", server));
  ::setenv(kClientConfigVariable, user.c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  ::setenv("XDG_RUNTIME_DIR", (root_ / "no-runtime").c_str(), 1);
  fs::create_directories(root_ / "tmp");
  ASSERT_TRUE(use_socket_transport(root_ / "tmp"));
  EXPECT_EQ(std::string(std::getenv(kClientConfigVariable)), (root_ / "tmp" / kClientConfigName).string());

  auto connection = PulseConnection::connect(PulseOptions{});
  ASSERT_TRUE(connection) << connection.error();
  auto sinks = connection.value()->sinks();
  ASSERT_TRUE(sinks) << sinks.error();
  EXPECT_FALSE(sinks.value().empty());
  EXPECT_FALSE(maps_pulse_shared_memory());
}

}  // namespace
}  // namespace vokt::platform::pulse
