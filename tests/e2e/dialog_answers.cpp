/*
 * Lets a test work GTK dialogs through files in one folder. An emission hook on the "map" signal
 * notices a dialog when it comes on screen, writes a JSON description of it and starts a 20 ms
 * timer; the timer looks for the answer file with the same number and then clicks the button it
 * names. A Waiting record carries one dialog from the hook to the timer, which frees it. The
 * folder must be set before the hook goes in, since the hook builds its paths from it.
 */
#include "dialog_answers.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace vokt::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path g_folder;
int g_shown = 0;

// The order here is the order of the labels in "buttons", and the first match wins when two
// buttons share a label. A button under another response id is neither listed nor pressed.
constexpr GtkResponseType kResponses[] = {GTK_RESPONSE_CANCEL, GTK_RESPONSE_NO,     GTK_RESPONSE_OK,
                                          GTK_RESPONSE_YES,    GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CLOSE};

std::string text_of(const gchar* text) { return text ? text : ""; }

// Takes ownership of the string; null becomes "", and g_free accepts null.
std::string owned_text(gchar* text) {
  std::string out = text_of(text);
  g_free(text);
  return out;
}

GtkButton* button_labelled(GtkDialog* dialog, const std::string& label) {
  for (GtkResponseType response : kResponses) {
    GtkWidget* widget = gtk_dialog_get_widget_for_response(dialog, response);
    if (widget && GTK_IS_BUTTON(widget) && text_of(gtk_button_get_label(GTK_BUTTON(widget))) == label)
      return GTK_BUTTON(widget);
  }
  return nullptr;
}

json describe(GtkDialog* dialog) {
  json out = {{"title", text_of(gtk_window_get_title(GTK_WINDOW(dialog)))}, {"buttons", json::array()}};
  for (GtkResponseType response : kResponses) {
    GtkWidget* widget = gtk_dialog_get_widget_for_response(dialog, response);
    if (widget && GTK_IS_BUTTON(widget)) out["buttons"].push_back(text_of(gtk_button_get_label(GTK_BUTTON(widget))));
  }
  if (GTK_IS_FILE_CHOOSER(dialog)) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    out["kind"] = "save";
    out["name"] = owned_text(gtk_file_chooser_get_current_name(chooser));
    out["folder"] = owned_text(gtk_file_chooser_get_current_folder(chooser));
    out["filter"] = filter ? text_of(gtk_file_filter_get_name(filter)) : "";
  } else {
    gchar* text = nullptr;
    gchar* secondary = nullptr;
    // g_object_get hands back fresh copies, which owned_text frees. For a dialog of another type
    // both pointers stay null and the fields come out empty.
    if (GTK_IS_MESSAGE_DIALOG(dialog)) g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
    out["kind"] = "message";
    out["text"] = owned_text(text);
    out["secondary"] = owned_text(secondary);
  }
  return out;
}

void write_whole(const fs::path& path, const std::string& text) {
  const fs::path tmp = fs::path(path).concat(".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The stream is closed by now, so a test that sees the final name finds the whole text behind
  // it.
  fs::rename(tmp, path);
}

struct Waiting {
  GtkDialog* dialog = nullptr;  // weak: cleared when the dialog goes away
  int number = 0;
  json reply;  // the answer, once read
  bool have_reply = false;
  std::string save_path;  // what a save dialog must show before its button is pressed
};

void press(GtkDialog* dialog, const std::string& label) {
  if (GtkButton* button = button_labelled(dialog, label)) {
    gtk_button_clicked(button);
  } else {
    g_warning("dialog %s has no button \"%s\"", gtk_window_get_title(GTK_WINDOW(dialog)), label.c_str());
  }
}

// A save dialog takes a new folder in the background: its button is pressed only once the
// dialog names the chosen file.
bool ready_to_press(Waiting& waiting) {
  if (waiting.save_path.empty()) return true;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(waiting.dialog));
  const bool ready = name && waiting.save_path == name;
  g_free(name);
  return ready;
}

bool read_answer(Waiting& waiting) {
  const fs::path path = g_folder / ("answer-" + std::to_string(waiting.number) + ".json");
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, half a file parses to a discarded value, which is no object, so the next
  // tick reads again.
  waiting.reply = json::parse(text, nullptr, false);
  if (!waiting.reply.is_object()) return false;  // still being written
  waiting.have_reply = true;
  if (waiting.reply.contains("save") && GTK_IS_FILE_CHOOSER(waiting.dialog)) {
    const fs::path target = waiting.reply["save"].get<std::string>();
    waiting.save_path = target.string();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(waiting.dialog), target.parent_path().c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(waiting.dialog), target.filename().c_str());
  }
  return true;
}

gboolean poll_answer(gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  // The weak pointer was cleared: the dialog went away unanswered, so just the record is left to
  // free.
  if (!waiting->dialog) {
    delete waiting;
    return G_SOURCE_REMOVE;
  }
  if (!waiting->have_reply && !read_answer(*waiting)) return G_SOURCE_CONTINUE;
  if (!ready_to_press(*waiting)) return G_SOURCE_CONTINUE;
  GtkDialog* dialog = waiting->dialog;
  const std::string label = waiting->reply.value("press", "");
  // Must come before the delete, or the dialog's end would write null into freed memory.
  g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&waiting->dialog));
  delete waiting;
  // The click runs handlers that may destroy the dialog, so nothing of the record is used from
  // here on.
  press(dialog, label);
  return G_SOURCE_REMOVE;
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!GTK_IS_DIALOG(object) || g_object_get_data(object, "vokt-e2e-seen")) return TRUE;
  // Marks the dialog so that hiding and showing it again gives no second number.
  g_object_set_data(object, "vokt-e2e-seen", GINT_TO_POINTER(1));
  auto* waiting = new Waiting{GTK_DIALOG(object), ++g_shown, json(), false, std::string()};
  g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&waiting->dialog));
  write_whole(g_folder / ("dialog-" + std::to_string(waiting->number) + ".json"), describe(GTK_DIALOG(object)).dump());
  g_timeout_add(20, &poll_answer, waiting);
  return TRUE;
}

}  // namespace

void install_dialog_answers() {
  const char* folder = std::getenv("VOKT_TEST_DIALOG_DIR");
  if (!folder || !*folder) return;
  g_folder = folder;
  // Loading the class registers GtkWidget's signals; before that the lookup of "map" would give 0.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_DIALOG));
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &on_map, nullptr, nullptr);
}

}  // namespace vokt::e2e
