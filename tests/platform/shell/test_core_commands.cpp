/*
 * Tests the shell's built-in commands without a window, along with two plain functions for the
 * automation switch and the resize edges. A fake host stands in for the window: a call string is
 * split into group and command, dispatched against the fake, and turned into a short text that
 * carries the answer. What a command does to the window or sends to the page is recorded on the
 * host, so a test compares both the answer and the effect. Each command test builds its own host,
 * since listeners, the maximized flag and the records carry over from call to call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "platform/shell/core_commands.h"
#include "platform/shell/shell.h"
#include "platform/shell/window_chrome.h"

namespace vokt::shell {
namespace {

using json = nlohmann::json;

// Actions that leave no state behind are logged in actions, events in emitted. Maximizing flips a
// flag instead, so it shows in is_maximized and not in the log.
class FakeHost : public CoreHost {
 public:
  FakeHost() : context_(config::generate_app_context()) {}
  const config::AppContext& core_context() const override { return context_; }
  EventListeners& listeners() override { return listeners_; }
  void emit_to_page(std::string_view event, std::string payload) override {
    emitted.push_back(std::string(event) + " " + payload);
  }
  void start_dragging() override { actions.push_back("drag"); }
  void minimize() override { actions.push_back("minimize"); }
  void toggle_maximize() override { maximized = !maximized; }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return false; }
  bool is_focused() const override { return true; }
  bool is_visible() const override { return true; }
  // With a listener registered the close only becomes an event, and the window stays until the
  // page asks for destroy. Without one it is destroyed at once.
  void request_close() override {
    if (listeners_.has(kCloseRequestedEvent)) {
      emit_to_page(kCloseRequestedEvent, "null");
    } else {
      destroy();
    }
  }
  void destroy() override { actions.push_back("destroy"); }
  int width() const override { return 1040; }
  int height() const override { return 720; }
  double scale_factor() const override { return 2; }

  // The reply as "v<json>" or "e<text>".
  std::string call(std::string_view wire, json args = json::object()) {
    // The prefix "plugin:" is 7 characters long. For "plugin:window|close" the bar is at 13, so
    // the group is the 6 characters from 7, "window", and the command is "close".
    const auto bar = wire.find('|');
    std::string answer = "(none)";
    // The lambda writes to a local variable by reference, so the command has to answer before
    // dispatch returns. If it does not, the text stays "(none)".
    ReplyFn reply = [&](CommandReply r) {
      answer = (r.kind == CommandReply::Kind::Error ? "e" : "v") + (r.text.empty() ? std::string("null") : r.text);
    };
    // False means that the group is not one the core handles. That differs from a core group with
    // an unknown command, which is handled and answers with an error.
    if (!dispatch_core_command(*this, wire.substr(7, bar - 7), wire.substr(bar + 1), args.dump(), reply))
      return "(not core)";
    return answer;
  }

  std::vector<std::string> emitted;
  std::vector<std::string> actions;
  bool maximized = false;

 private:
  config::AppContext context_;
  EventListeners listeners_;
};

TEST(CoreCommands, WindowGroupActsOnTheWindowAndAnswersItsState) {
  FakeHost host;
  EXPECT_EQ(host.call("plugin:window|is_decorated"), "vfalse");
  EXPECT_EQ(host.call("plugin:window|is_maximized"), "vfalse");
  EXPECT_EQ(host.call("plugin:window|toggle_maximize"), "vnull");
  EXPECT_EQ(host.call("plugin:window|is_maximized"), "vtrue");
  EXPECT_EQ(host.call("plugin:window|minimize"), "vnull");
  EXPECT_EQ(host.call("plugin:window|start_dragging"), "vnull");
  // The size is given in physical pixels: 1040 by 720 at scale 2 makes 2080 by 1440. Height comes
  // first because the JSON library sorts object keys.
  EXPECT_EQ(host.call("plugin:window|inner_size"), R"(v{"height":1440,"width":2080})");
  EXPECT_EQ(host.call("plugin:window|title"), R"(v"Vokt")");
  EXPECT_EQ(host.actions, (std::vector<std::string>{"minimize", "drag"}));
  EXPECT_EQ(host.call("plugin:window|set_title", {{"value", "x"}}),
            "eplugin:window|set_title finns inte på den här plattformen");
  EXPECT_EQ(host.call("plugin:menu|new"), "eplugin:menu|new finns inte på den här plattformen");
  // The menu group above is claimed and refused with a text, while fs is left to whoever
  // dispatches next.
  EXPECT_EQ(host.call("plugin:fs|write_file"), "(not core)");
}

TEST(CoreCommands, CloseAsksThePageOnlyWhileItListensForCloseRequests) {
  FakeHost host;
  // The answer is "v" followed by the listener's number. The unlisten call below needs that
  // number, so it strips the first character and parses the rest.
  const std::string id = host.call("plugin:event|listen", {{"event", "window-close-requested"}});
  ASSERT_TRUE(id.starts_with("v"));
  EXPECT_EQ(host.call("plugin:window|close"), "vnull");
  EXPECT_EQ(host.emitted, std::vector<std::string>{"window-close-requested null"});
  // The close was answered with null, yet nothing was destroyed: the request went to the page as
  // an event.
  EXPECT_TRUE(host.actions.empty());

  EXPECT_EQ(host.call("plugin:event|unlisten", {{"event", "window-close-requested"}, {"id", std::stoi(id.substr(1))}}),
            "vnull");
  EXPECT_EQ(host.call("plugin:window|close"), "vnull");
  EXPECT_EQ(host.actions, std::vector<std::string>{"destroy"});
  // Empty braces make a JSON null here and not an empty object, so this covers arguments that are
  // no object at all.
  EXPECT_EQ(host.call("plugin:event|listen", {}), "eplugin:event|listen: ogiltiga argument (event saknas)");
}

TEST(CoreCommands, EventsGoToThePageOfTheMainWindowAndTheAppGroupTellsWhoWeAre) {
  FakeHost host;
  EXPECT_EQ(host.call("plugin:event|emit", {{"event", "hej"}, {"payload", {{"n", 1}}}}), "vnull");
  EXPECT_EQ(host.call("plugin:event|emit_to", {{"target", "main"}, {"event", "till"}, {"payload", 2}}), "vnull");
  // A target may be a plain label or an object with a label. Leaving out the payload sends null.
  EXPECT_EQ(host.call("plugin:event|emit_to", {{"target", {{"kind", "Window"}, {"label", "main"}}}, {"event", "obj"}}),
            "vnull");
  // An event for another window is accepted and answered like the rest, but does not reach this
  // page, as the list below shows.
  EXPECT_EQ(host.call("plugin:event|emit_to", {{"target", "other"}, {"event", "bort"}}), "vnull");
  EXPECT_EQ(host.emitted, (std::vector<std::string>{"hej {\"n\":1}", "till 2", "obj null"}));

  EXPECT_EQ(host.call("plugin:app|version"), R"(v"0.12.6")");
  EXPECT_EQ(host.call("plugin:app|name"), R"(v"Vokt")");
  EXPECT_EQ(host.call("plugin:app|identifier"), R"(v"com.vokt.desktop")");
}

// The first element is taken as the program path and skipped, so the switch has no effect in that
// place. The rest must match character for character, without a value, another case or a trailing
// space.
TEST(Automation, OnlyTheExactArgumentAfterTheProgramPathSwitchesItOn) {
  using Args = std::vector<std::string_view>;
  EXPECT_TRUE(automation_requested(Args{"vokt", "--automation"}));
  EXPECT_TRUE(automation_requested(Args{"vokt", "--x", "--automation"}));
  EXPECT_FALSE(automation_requested(Args{"--automation"}));
  EXPECT_FALSE(automation_requested(Args{"vokt"}));
  EXPECT_FALSE(automation_requested(Args{"vokt", "--automation=1"}));
  EXPECT_FALSE(automation_requested(Args{"vokt", "-automation"}));
  EXPECT_FALSE(automation_requested(Args{"vokt", "--Automation"}));
  EXPECT_FALSE(automation_requested(Args{"vokt", "--automation "}));
}

// The window is 1040 by 720. At (6, 300) the pointer is already past the band on the left edge,
// but (10, 1) on the top band still counts as the corner, because corners reach farther along an
// edge than the band is deep.
TEST(WindowChrome, ResizeEdgesAlongTheBandAndLargerCorners) {
  struct Case {
    double x, y;
    bool hit;
    GdkWindowEdge edge;
  };
  const Case cases[] = {
      {500, 300, false, GDK_WINDOW_EDGE_NORTH},      {0, 300, true, GDK_WINDOW_EDGE_WEST},
      {1039, 300, true, GDK_WINDOW_EDGE_EAST},       {500, 0, true, GDK_WINDOW_EDGE_NORTH},
      {500, 719, true, GDK_WINDOW_EDGE_SOUTH},       {2, 2, true, GDK_WINDOW_EDGE_NORTH_WEST},
      {10, 1, true, GDK_WINDOW_EDGE_NORTH_WEST},     {1039, 715, true, GDK_WINDOW_EDGE_SOUTH_EAST},
      {1030, 719, true, GDK_WINDOW_EDGE_SOUTH_EAST}, {1039, 3, true, GDK_WINDOW_EDGE_NORTH_EAST},
      {1, 710, true, GDK_WINDOW_EDGE_SOUTH_WEST},    {6, 300, false, GDK_WINDOW_EDGE_NORTH},
  };
  for (const Case& c : cases) {
    GdkWindowEdge edge = GDK_WINDOW_EDGE_NORTH;
    EXPECT_EQ(resize_edge_at(1040, 720, c.x, c.y, &edge), c.hit) << c.x << "," << c.y;
    // For a miss the edge in the table is only a filler, so it is not compared.
    if (c.hit) {
      EXPECT_EQ(edge, c.edge) << c.x << "," << c.y;
    }
  }
}

}  // namespace
}  // namespace vokt::shell
