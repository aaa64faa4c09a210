// "dialog": messages and questions with the page's own button texts, and the save dialog whose
// picked path becomes writable for "fs".

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "lib/core/nul_in_path.h"
#include "platform/shell/plugins.h"
#include "platform/shell/plugins/plugin_args.h"
#include "platform/shell/plugins/write_grants.h"

namespace vokt::shell::plugins {

namespace {

// An absent or unknown kind is shown as plain information rather than refused.
GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Keeps a copy of the reply alive until the user answers, long after show_message has returned.
struct Pending {
  ReplyFn reply;
};

// Checks every argument before creating a widget, so a refused call leaves nothing to clean up.
// The dialog is then shown without waiting, and the reply is sent from its response handler.
void show_message(Shell& shell, const PluginArgs& args, ReplyFn& reply) {
  auto text = args.text("message");
  auto title = args.optional_text("title");
  auto kind = args.optional_text("kind");
  auto buttons = args.optional_text("buttons");
  auto ok_label = args.optional_text("okLabel");
  auto cancel_label = args.optional_text("cancelLabel");
  for (const auto* failed : {&title, &kind, &buttons, &ok_label, &cancel_label}) {
    if (!*failed) return reply(CommandReply::error(failed->error()));
  }
  if (!text) return reply(CommandReply::error(text.error()));
  const std::string style = buttons.value().value_or("Ok");
  if (style != "Ok" && style != "OkCancel" && style != "YesNo")
    return reply(CommandReply::error(args.error("buttons", "expected Ok, OkCancel or YesNo")));

  // The message goes in as an argument to "%s"; used as the format itself, a "%" in the page's
  // text would be read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(
      shell.main_gtk_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(kind.value()), GTK_BUTTONS_NONE, "%s", text.value().c_str());
  const std::string& heading = title.value().value_or("");
  if (!heading.empty()) {
    gtk_window_set_title(GTK_WINDOW(dialog), heading.c_str());
    // With a title, the title takes the dialog's main line and the message moves to the secondary
    // text below it. Without one, the message stays in the main line.
    g_object_set(dialog, "text", heading.c_str(), "secondary-text", text.value().c_str(), nullptr);
  }
  const bool yes_no = style == "YesNo";
  GtkWidget* cancel_button = nullptr;
  // "OkCancel" and "YesNo" get a second button. The page's label wins over the built-in one, so
  // "YesNo" with only okLabel set still shows "Nej" beside it.
  if (style != "Ok") {
    const std::string cancel = cancel_label.value().value_or(yes_no ? "Nej" : "Avbryt");
    cancel_button = gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  }
  const std::string ok = ok_label.value().value_or(yes_no ? "Ja" : "OK");
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
  // A question's default is the answer that changes nothing: a reflexive Return keeps what the
  // user has (the window during a recording, say).
  if (cancel_button) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(cancel_button);
  } else {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }

  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        // Only the OK button gives true. Closing the window or pressing Escape arrives as another
        // response and counts as false.
        static_cast<Pending*>(data)->reply(CommandReply::value(response == GTK_RESPONSE_OK ? "true" : "false"));
        // The reply goes out before the dialog is destroyed. The signal connection owns the
        // Pending and deletes it through its notify function, so the handler must not delete it.
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      new Pending{reply}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

struct SaveJob {
  ReplyFn reply;
  std::uint64_t page;  // the page that asked
};

// Null means no filters. The error text is just a marker: show_save replaces it with its own
// message. Filters added before a bad entry belong to the chooser and go when show_save destroys
// the dialog.
Status add_filters(GtkFileChooser* chooser, const nlohmann::json& filters) {
  if (filters.is_null()) return ok_status();
  if (!filters.is_array()) return Error{"filters"};
  for (const auto& filter : filters) {
    if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
        !filter.contains("extensions") || !filter["extensions"].is_array())
      return Error{"filters"};
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter["name"].get_ref<const std::string&>().c_str());
    for (const auto& extension : filter["extensions"]) {
      if (!extension.is_string()) {
        // This filter has not been handed to the chooser yet and still has a floating reference,
        // so it is sunk and released here.
        g_object_unref(g_object_ref_sink(gtk_filter));
        return Error{"filters"};
      }
      // Extensions match whatever their case on disk.
      std::string pattern = "*.";
      // Each ASCII letter becomes a pair in brackets and other characters stay as they are: "mp3"
      // gives "*.[mM][pP]3". The casts to unsigned char matter because isalpha is undefined for
      // negative values.
      for (char c : extension.get<std::string>()) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    // The chooser takes over the floating reference, so the filter needs no release after this.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  return ok_status();
}

void show_save(Shell& shell, const PluginArgs& args, ReplyFn& reply) {
  auto title = args.optional_text("title");
  auto default_path = args.optional_text("defaultPath");
  if (!title) return reply(CommandReply::error(title.error()));
  if (!default_path) return reply(CommandReply::error(default_path.error()));
  // The path reaches GTK as a C string, which would end silently at an embedded NUL and suggest a
  // different place.
  if (default_path.value() && has_nul_byte(*default_path.value()))
    return reply(CommandReply::error(std::string(kNulInPathText)));

  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.value().value_or("Spara").c_str(), shell.main_gtk_window(),
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "Avbryt", GTK_RESPONSE_CANCEL, "Spara",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // The question about overwriting has to come here: a later write by "fs" replaces an existing
  // file without asking.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Limits the choice to local files, since the result is read as a file name and not as a URI.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // From here on the dialog exists, so a refusal must destroy it before replying.
  if (!add_filters(chooser, args.value("filters"))) {
    gtk_widget_destroy(dialog);
    return reply(CommandReply::error(args.error("filters", "expected a list of {name, extensions}")));
  }
  if (default_path.value() && !default_path.value()->empty()) {
    const std::filesystem::path suggested(*default_path.value());
    std::error_code ec;
    // An existing folder is opened with no name suggested. For "/tmp/a.txt", where "/tmp" exists
    // and "a.txt" is not a folder, the chooser opens "/tmp" and suggests "a.txt". A relative
    // "a.txt" sets only the name and leaves the folder to GTK.
    if (suggested.is_absolute() && std::filesystem::is_directory(suggested, ec)) {
      gtk_file_chooser_set_current_folder(chooser, suggested.c_str());
    } else {
      if (suggested.is_absolute() && std::filesystem::is_directory(suggested.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
    }
  }

  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* job = static_cast<SaveJob*>(data);
        std::string picked;
        if (response == GTK_RESPONSE_ACCEPT) {
          gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self));
          if (name) picked = name;
          g_free(name);
        }
        // Cancelling, closing the window and a choice without a local file name all end here; the
        // page gets null and no path is granted.
        if (picked.empty()) {
          job->reply(CommandReply::null());
        } else {
          // The grant comes before the reply, so the page can write as soon as it learns the path.
          // It goes to the page generation recorded when the dialog was opened, not to whichever
          // page is loaded when the user answers.
          WriteGrants::shared().grant(picked, job->page);
          // Dumping through JSON adds the quotes and escapes the path needs as a JSON value.
          job->reply(CommandReply::value(nlohmann::json(picked).dump()));
        }
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      new SaveJob{reply, shell.page_generation()}, [](gpointer data, GClosure*) { delete static_cast<SaveJob*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

}  // namespace

Plugin dialog() {
  Plugin plugin{"dialog", {}, {}, {}};
  // True means the command was recognised, even if its arguments were refused, because the reply
  // has then been sent or will follow from the dialog. False leaves an unknown command unanswered.
  plugin.commands = [](Shell& shell, std::string_view command, std::string_view args_json, ReplyFn& reply) {
    const PluginArgs args("dialog", command, args_json);
    if (command == "message") {
      show_message(shell, args, reply);
    } else if (command == "save") {
      show_save(shell, args, reply);
    } else {
      return false;
    }
    return true;
  };
  return plugin;
}

}  // namespace vokt::shell::plugins
