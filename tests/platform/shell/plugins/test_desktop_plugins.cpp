// The desktop-facing plug-ins called directly on the test display: clipboard, dialogs with
// their button texts, the save dialog's grant for file writing, and the opener's rules.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "fake_shell.h"
#include "minisign_tool.h"
#include "platform/shell/plugins.h"
#include "platform/shell/plugins/desktop_open.h"

namespace vokt::shell::plugins {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using test::call;
using test::FakeShell;
using test::spin_until;
using test::start_call;

// Gives each test a fresh `FakeShell` and an empty folder, on one GTK initialization shared by the
// suite. Tests drive real GTK dialogs from the same thread that waits for the plug-ins' replies.
class DesktopPlugins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    // gtk_init_check reports failure where gtk_init would end the process, so a machine without a
    // display skips these tests.
    have_display_ = display && *display && gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    if (!have_display_) GTEST_SKIP() << "needs the test display (tests/harness/with-test-env.sh)";
    shell_.emplace();
    char templ[] = "/tmp/vokt-plugins.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    dir_ = ::mkdtemp(templ);
  }
  void TearDown() override {
    shell_.reset();
    // TearDown also runs after a skip in SetUp, when `dir_` is still empty and nothing was made.
    if (!dir_.empty()) stdfs::remove_all(dir_);
  }

  // Looks through GTK's top-level windows again and again until a visible one of T's type turns
  // up, since a dialog may appear some time after the call that asks for it. The result is null if
  // none came before `spin_until` gave up, so callers assert on it.
  template <typename T>
  static T* find_dialog() {
    T* found = nullptr;
    spin_until([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* item = all; item; item = item->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, T::type()) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
          found = reinterpret_cast<T*>(item->data);
      }
      // Frees the list alone; the windows in it are not owned here.
      g_list_free(all);
      return found != nullptr;
    });
    return found;
  }

  // A missing button reads as an empty label, which is how the message test expects a dialog
  // without a cancel button.
  static std::string button_label(GtkDialog* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
  }

  static inline bool have_display_ = false;
  std::optional<FakeShell> shell_;
  stdfs::path dir_;
};

// This type and `SaveDialog` just tell `find_dialog` which GType to look for. The pointer it
// returns is really the GTK widget, so it must be cast with the GTK macros and never used as one
// of these structs.
struct MessageDialog {
  static GType type() { return GTK_TYPE_MESSAGE_DIALOG; }
};
struct SaveDialog {
  static GType type() { return GTK_TYPE_FILE_CHOOSER_DIALOG; }
};

TEST_F(DesktopPlugins, ClipboardHoldsTheWrittenText) {
  // The text has letters outside ASCII and a line break, so a change of encoding or a cut at the
  // first line would show in the comparison.
  Plugin clipboard = clipboard_manager();
  const std::string text = "Mötesanteckningar: åäö ✓\nrad två";
  CommandReply answer = call(clipboard, *shell_, "write_text", json{{"text", text}}.dump());
  ASSERT_EQ(answer.kind, CommandReply::Kind::Value) << answer.text;
  // Returns a new copy that the caller frees, or null if the clipboard holds no text.
  gchar* held = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(std::string(held), text);
  g_free(held);
  // A call without the "text" argument is an error, and reading the clipboard is not a command
  // this plug-in has.
  EXPECT_EQ(call(clipboard, *shell_, "write_text", "{}").kind, CommandReply::Kind::Error);
  EXPECT_EQ(call(clipboard, *shell_, "read_text", "{}").text, "not found");
}

TEST_F(DesktopPlugins, MessagesShowTheirKindAndButtonTextsStartOnTheSafeAnswerAndAnswerTheChoice) {
  // Each case fixes the arguments, the expected look, the response to send and the reply. Left-out
  // fields test the defaults: no kind gives an info message, no labels give "Ja" and "Nej" for
  // YesNo, "OK" and "Avbryt" for OkCancel. The last case closes the window instead of pressing a
  // button, which has to count as "false".
  Plugin dialogs = dialog();
  struct Case {
    json args;
    GtkMessageType type;
    std::string ok, cancel;
    int press;
    std::string answer;
  } cases[] = {
      {{{"message", "Radera?"},
        {"kind", "warning"},
        {"buttons", "OkCancel"},
        {"okLabel", "Radera"},
        {"cancelLabel", "Behåll"}},
       GTK_MESSAGE_WARNING,
       "Radera",
       "Behåll",
       GTK_RESPONSE_OK,
       "true"},
      {{{"message", "Spara?"}, {"title", "Vokt"}, {"buttons", "YesNo"}},
       GTK_MESSAGE_INFO,
       "Ja",
       "Nej",
       GTK_RESPONSE_CANCEL,
       "false"},
      {{{"message", "Klart"}, {"kind", "error"}}, GTK_MESSAGE_ERROR, "OK", "", GTK_RESPONSE_OK, "true"},
      {{{"message", "Stängd"}, {"buttons", "OkCancel"}},
       GTK_MESSAGE_INFO,
       "OK",
       "Avbryt",
       GTK_RESPONSE_DELETE_EVENT,
       "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Started without waiting, because the reply comes only once the dialog is answered further
    // down in this same thread.
    auto pending = start_call(dialogs, *shell_, "message", c.args.dump());
    auto* found = find_dialog<MessageDialog>();
    ASSERT_NE(found, nullptr);
    GtkDialog* dialog = GTK_DIALOG(found);
    GtkMessageType type{};
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, c.type);
    // The dialog has to belong to the main window, so that the window manager keeps it above that
    // window.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), shell_->main_gtk_window());
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_OK), c.ok);
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_CANCEL), c.cancel);
    // A question starts on the answer that changes nothing: focused, and what Return presses.
    const int safe = c.cancel.empty() ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL;
    GtkWidget* safe_button = gtk_dialog_get_widget_for_response(dialog, safe);
    EXPECT_TRUE(gtk_widget_has_default(safe_button));
    // With OK as the single button there is no choice to guard, so the focus is not checked.
    if (!c.cancel.empty()) {
      EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), safe_button);
    }
    // Sends the response as a click would. The reply is awaited before the next case, so that two
    // dialogs are not pending at once.
    gtk_dialog_response(dialog, c.press);
    ASSERT_TRUE(spin_until([&] { return pending->result().has_value(); }));
    EXPECT_EQ(pending->result()->text, c.answer);
  }
  // An unknown button set is refused outright, without falling back to a default, and a blocking
  // `call` is enough since no dialog is expected.
  EXPECT_EQ(call(dialogs, *shell_, "message", json{{"message", "x"}, {"buttons", "Maybe"}}.dump()).kind,
            CommandReply::Kind::Error);
  EXPECT_EQ(call(dialogs, *shell_, "open", "{}").text, "not found");
}

TEST_F(DesktopPlugins, ASavedPathAndNoOtherBecomesWritable) {
  Plugin dialogs = dialog();
  Plugin files = fs();
  const stdfs::path picked = dir_ / "Veckomöte.docx";
  // The length is given because the text holds a NUL byte, at which a plain C string would end: P,
  // K, NUL, 3, a space and "docx" make 9 bytes.
  const std::string bytes = std::string("PK\0\x03 docx", 9);
  const std::string data = test::base64(bytes);

  // Before any dialog, nothing is writable.
  EXPECT_EQ(call(files, *shell_, "write_file", json{{"path", picked.string()}, {"data", data}}.dump()).kind,
            CommandReply::Kind::Error);

  // The reply waits for the dialog, so the call is left pending while the test checks the proposed
  // name and filter and then accepts.
  auto pending = start_call(
      dialogs, *shell_, "save",
      json{{"defaultPath", "Veckomöte.docx"}, {"filters", {{{"name", "Word-dokument"}, {"extensions", {"docx"}}}}}}
          .dump());
  auto* found = find_dialog<SaveDialog>();
  ASSERT_NE(found, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(found);
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "Veckomöte.docx");
  g_free(name);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Word-dokument");
  gtk_file_chooser_set_current_folder(chooser, dir_.c_str());
  // The chooser changes folder asynchronously. Accepting before it has arrived could return a path
  // in another folder, and the grant would then be for the wrong file.
  ASSERT_TRUE(spin_until([&] {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    const bool there = folder && stdfs::path(folder) == dir_;
    g_free(folder);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return pending->result().has_value(); }));
  // The reply is JSON, so the path comes back as a quoted and escaped string.
  ASSERT_EQ(pending->result()->text, json(picked.string()).dump());

  CommandReply written = call(files, *shell_, "write_file", json{{"path", picked.string()}, {"data", data}}.dump());
  ASSERT_EQ(written.kind, CommandReply::Kind::Value) << written.text;
  EXPECT_EQ(test::slurp(picked), bytes);

  // The same folder, another name, or the bytes as a list: only the picked path.
  const stdfs::path neighbour = dir_ / "annat.docx";
  // The neighbour lies in the same folder and differs just in name, which shows that the grant
  // covers one path and not the folder around it.
  CommandReply refused = call(files, *shell_, "write_file", json{{"path", neighbour.string()}, {"data", data}}.dump());
  EXPECT_EQ(refused.kind, CommandReply::Kind::Error);
  EXPECT_NE(refused.text.find("Åtkomst nekad"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(neighbour));
  // Data may also be a JSON list of byte values: 65 and 66 are "AB". This replaces the longer file
  // written above, so leftover bytes would show.
  EXPECT_EQ(call(files, *shell_, "write_file", json{{"path", picked.string()}, {"data", {65, 66}}}.dump()).text,
            "null");
  EXPECT_EQ(test::slurp(picked), "AB");
  // The bytes beside the arguments, as the page's bridge sends a Uint8Array; the next call
  // without bytes writes an empty file, not these again.
  const std::string large(3'000'000, '\xff');
  shell_->body_.assign(large.begin(), large.end());
  // Without a "data" argument the bytes come from the request body. Three million 0xFF bytes are
  // not valid UTF-8, so any detour through text would damage them.
  EXPECT_EQ(call(files, *shell_, "write_file", json{{"path", picked.string()}}.dump()).text, "null");
  EXPECT_EQ(test::slurp(picked), large);
  EXPECT_EQ(call(files, *shell_, "write_file", json{{"path", picked.string()}}.dump()).text, "null");
  EXPECT_EQ(test::slurp(picked), "");
  // A refused path takes the bytes with it too.
  shell_->body_ = {1, 2, 3};
  EXPECT_EQ(call(files, *shell_, "write_file", json{{"path", neighbour.string()}}.dump()).kind,
            CommandReply::Kind::Error);
  EXPECT_TRUE(shell_->body_.empty());
  EXPECT_FALSE(stdfs::exists(neighbour));
  // Puts "AB" back after the empty write, as the value the file must keep while the parts below
  // are pending.
  EXPECT_EQ(call(files, *shell_, "write_file", json{{"path", picked.string()}, {"data", {65, 66}}}.dump()).text,
            "null");

  // Opened, written in parts and closed: the parts replace the file only at the close.
  CommandReply opened =
      call(files, *shell_, "open", json{{"path", picked.string()}, {"options", {{"write", true}}}}.dump());
  ASSERT_EQ(opened.kind, CommandReply::Kind::Value) << opened.text;
  // The reply is a bare number, the resource id that the later write and close calls name.
  const int rid = std::stoi(opened.text);
  // The reply counts the decoded bytes, not the Base64 characters: "del 1, " is 7 bytes and "del
  // 2" is 5.
  EXPECT_EQ(call(files, *shell_, "write", json{{"rid", rid}, {"data", test::base64("del 1, ")}}.dump()).text, "7");
  EXPECT_EQ(call(files, *shell_, "write", json{{"rid", rid}, {"data", test::base64("del 2")}}.dump()).text, "5");
  // Nothing of the two parts is visible yet, so a page that stops halfway leaves the old file
  // whole.
  EXPECT_EQ(test::slurp(picked), "AB");
  // Closing belongs to a plug-in of its own, so the id from `files` has to be known to `resources`
  // as well.
  Plugin resources = fs_resources();
  EXPECT_EQ(call(resources, *shell_, "close", json{{"rid", rid}}.dump()).text, "null");
  EXPECT_EQ(test::slurp(picked), "del 1, del 2");
  // After the close the id is spent: writing to it is an error and a second close finds nothing.
  EXPECT_EQ(call(files, *shell_, "write", json{{"rid", rid}, {"data", "AA=="}}.dump()).kind, CommandReply::Kind::Error);
  EXPECT_EQ(call(resources, *shell_, "close", json{{"rid", rid}}.dump()).text, "not found");
  // Opening needs the same grant as writing in one go; otherwise it would be a way around the
  // picked path.
  EXPECT_EQ(
      call(files, *shell_, "open", json{{"path", neighbour.string()}, {"options", {{"write", true}}}}.dump()).kind,
      CommandReply::Kind::Error);

  // A new page starts without the old one's grants.
  shell_->page_ = 2;
  // The path is the one granted and written before; only the page number has changed, so the
  // refusal must come from that.
  EXPECT_NE(call(files, *shell_, "write_file", json{{"path", picked.string()}, {"data", data}}.dump())
                .text.find("Åtkomst nekad"),
            std::string::npos);

  // A cancelled dialog answers null and grants nothing.
  pending = start_call(dialogs, *shell_, "save", "{}");
  found = find_dialog<SaveDialog>();
  ASSERT_NE(found, nullptr);
  gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return pending->result().has_value(); }));
  EXPECT_EQ(pending->result()->text, "null");
}

TEST_F(DesktopPlugins, OnlyOutsideAddressesOpenAndNoProgramCanBeChosen) {
  Plugin open = opener();
  Plugin shell_group = shell_open();
  // The list mixes schemes that are not allowed, web addresses without a proper host, an empty
  // mail address, a plain program path and allowed addresses with control characters. Among the
  // last, 0x7F is DEL and the bytes C2 85 are the UTF-8 form of the control character U+0085,
  // which a check of single bytes below 0x20 would miss.
  const std::string refused_urls[] = {"file:///etc/passwd",
                                      "javascript:alert(1)",
                                      "ftp://example.com/",
                                      "http:foo",
                                      "https:///x",
                                      "vokt://localhost/",
                                      "mailto:",
                                      "",
                                      "/usr/bin/xterm",
                                      "https://example.com/\n--new-window",
                                      "HTTPS://example.com/\t",
                                      "mailto:a@example.com\r\nBcc:b@example.com",
                                      "https://example.com/\x7F",
                                      "https://example.com/\xC2\x85"};
  // Both plug-ins take an address, under different command and argument names, and each must
  // refuse the whole list.
  for (const std::string& url : refused_urls) {
    CommandReply a = call(open, *shell_, "open_url", json{{"url", url}}.dump());
    CommandReply b = call(shell_group, *shell_, "open", json{{"path", url}}.dump());
    EXPECT_NE(a.text.find("Åtkomst nekad"), std::string::npos) << url << ": " << a.text;
    EXPECT_NE(b.text.find("Åtkomst nekad"), std::string::npos) << url << ": " << b.text;
  }
  // The address itself is acceptable here, so the refusal is due to "with", the argument that
  // would choose the program. The same holds for the existing folder below.
  CommandReply with = call(open, *shell_, "open_url", json{{"url", "https://example.com"}, {"with", "/bin/sh"}}.dump());
  EXPECT_NE(with.text.find("Åtkomst nekad"), std::string::npos) << with.text;
  with = call(open, *shell_, "open_path", json{{"path", dir_.string()}, {"with", "xterm"}}.dump());
  EXPECT_NE(with.text.find("Åtkomst nekad"), std::string::npos) << with.text;
  // A path that does not exist and one that is not absolute are errors, so neither reaches the
  // desktop's handler.
  EXPECT_EQ(call(open, *shell_, "open_path", json{{"path", (dir_ / "saknas").string()}}.dump()).kind,
            CommandReply::Kind::Error);
  EXPECT_EQ(call(open, *shell_, "open_path", json{{"path", "relative"}}.dump()).kind, CommandReply::Kind::Error);
  EXPECT_EQ(call(open, *shell_, "reveal_item_in_dir", json{{"paths", {(dir_ / "saknas").string()}}}.dump()).kind,
            CommandReply::Kind::Error);
  // Read up to its NUL byte, the path would name the existing folder.
  const std::string nul = dir_.string() + std::string(1, '\0') + "/x";
  for (const char* command : {"open_path", "reveal_item_in_dir"}) {
    // The std::string makes this compare the characters; two `const char*` would compare
    // addresses. The two commands differ in shape: one path against a list of paths.
    const json args = command == std::string("open_path") ? json{{"path", nul}} : json{{"paths", {nul}}};
    EXPECT_EQ(call(open, *shell_, command, args.dump()).text, "Ogiltig sökväg: sökvägen innehåller ett NUL-tecken.")
        << command;
  }
}

TEST(OutsideAddresses, SchemeInAnyCaseIsWrittenInLowerCaseAndControlCharactersAreRefused) {
  struct Case {
    std::string uri;
    // Empty means the address is refused.
    std::optional<std::string> handed_out;
  };
  const Case cases[] = {
      {"https://Example.com/Möte?a=1", "https://Example.com/Möte?a=1"},
      {"HTTPS://example.com/", "https://example.com/"},
      {"Http://example.com", "http://example.com"},
      {"MAILTO:anna@example.com", "mailto:anna@example.com"},
      {"Tel:+46701234567", "tel:+46701234567"},
      {"HTTP:///x", std::nullopt},
      {"FILE:///etc/passwd", std::nullopt},
      {"https://example.com/\x01", std::nullopt},
      {"https://example.com/\xC2\x9B", std::nullopt},
      {"tel:\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outside_address(c.uri), c.handed_out) << c.uri;
    // The yes-or-no check must agree with the rewriting one on every address, or a caller could
    // accept what the other refuses.
    EXPECT_EQ(is_outside_address(c.uri), c.handed_out.has_value()) << c.uri;
  }
}

// A file manager of the test's own on the session bus.
struct FakeFileManager {
  std::vector<std::string> shown;
  guint owner = 0;
  guint object = 0;
  GDBusConnection* bus = nullptr;
  // Set from the bus callback once the name is held, so the test has to let the main loop run
  // before it relies on it.
  bool owned = false;

  FakeFileManager() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a bus both ids stay 0, and the destructor then has nothing to undo.
    if (!bus) return;
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeFileManager*>(data);
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // The iterator is allocated and has to be freed, while "&s" lends pointers into the
          // message, so each address is copied into `shown` before the message goes away.
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) self->shown.emplace_back(uri);
          g_variant_iter_free(uris);
          // The method declares no results, so null sends an empty reply; without any reply the
          // caller would wait for its timeout.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so whoever sees the name on the bus
    // finds the method already there. Both registrations keep `this`, so the struct must not be
    // moved or copied while they last.
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                               nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(info);
    owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeFileManager*>(data)->owned = true; },
        nullptr, this, nullptr);
  }
  ~FakeFileManager() {
    // The name is given up first, then the object behind it, and the connection that both ids
    // belong to comes last.
    if (owner) g_bus_unown_name(owner);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (bus) g_object_unref(bus);
  }
};

TEST_F(DesktopPlugins, RevealAsksTheDesktopsFileManager) {
  // A bus of the test's own, so that no other test meets this file manager.
  e2e::PrivateBus private_bus;
  if (!private_bus.ok()) GTEST_SKIP() << "needs dbus-daemon";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", private_bus.address().c_str(), 1);
  const stdfs::path file = dir_ / "session_1.wav";
  test::spill(file, "RIFF");
  Plugin open = opener();
  {
    // The inner scope ends the file manager's life before the fallback is tried; its destructor
    // gives the name back.
    FakeFileManager manager;
    // Asking before the name is held could send the call to the fallback, and `shown` would stay
    // empty.
    ASSERT_TRUE(spin_until([&] { return manager.owned; }));
    CommandReply shown = call(open, *shell_, "reveal_item_in_dir", json{{"paths", {file.string()}}}.dump());
    EXPECT_EQ(shown.text, "null");
    EXPECT_EQ(manager.shown, std::vector<std::string>{"file://" + file.string()});
  }
  // Without a file manager the folder goes to the system's handler, which answers either way.
  CommandReply fallback = call(open, *shell_, "reveal_item_in_dir", json{{"paths", {file.string()}}}.dump());
  // Which reply comes depends on what the machine has installed, so the test rules out just the
  // text for a call that was never answered.
  EXPECT_NE(fallback.text, "no answer in time");
}

}  // namespace
}  // namespace vokt::shell::plugins

namespace vokt::shell::plugins {
namespace {

TEST_F(DesktopPlugins, TheUpdaterSpeaksOnlyOnItsOwnChannelsAndInstallsOnlyWhatItOffered) {
  Plugin update = updater({"", "", dir_ / "vokt"});
  // The failed check also means that no version has been offered, which the install call further
  // down depends on.
  CommandReply checked = call(update, *shell_, "check", "{}");
  EXPECT_EQ(checked.kind, CommandReply::Kind::Error);
  EXPECT_EQ(checked.text, "Ingen uppdateringsserver är inställd");
  // The first is a channel of some other feature; the other two have the right prefix but go on
  // with a quote or a space. The reply must name "channel", so that a refusal for the missing
  // offer does not pass for this one.
  for (const char* channel : {"history-updated", "updater-progress-\"x", "updater-progress-a b"}) {
    CommandReply refused =
        call(update, *shell_, "download_and_install", json{{"version", "0.13.0"}, {"channel", channel}}.dump());
    EXPECT_NE(refused.text.find("channel"), std::string::npos) << channel << ": " << refused.text;
  }
  // The channel is well formed this time, so what remains to refuse is the version: "0.13.0" was
  // never offered by a check.
  CommandReply unoffered = call(update, *shell_, "download_and_install",
                                json{{"version", "0.13.0"}, {"channel", "updater-progress-1"}}.dump());
  EXPECT_EQ(unoffered.kind, CommandReply::Kind::Error);
  // None of the refused calls may have sent an event to the page, not even a first progress
  // report.
  EXPECT_TRUE(shell_->events().empty());
  EXPECT_EQ(call(update, *shell_, "install", "{}").text, "not found");
}

}  // namespace
}  // namespace vokt::shell::plugins
