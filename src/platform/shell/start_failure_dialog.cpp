/*
 * Builds a GTK error dialog with one button, runs it in a nested main loop until it is answered,
 * and destroys it before returning. The texts are copied into strings first because GTK expects
 * them zero-terminated, which a string_view does not promise.
 */
#include "platform/shell/start_failure_dialog.h"

#include <gtk/gtk.h>

#include <string>

namespace vokt::shell {

void show_start_failure(std::string_view title, std::string_view heading, std::string_view text,
                        const config::WindowIcon* icon) {
  const std::string heading_text(heading);
  const std::string body(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             heading_text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  if (icon) {
    // The bytes are wrapped without a copy, so the icon's data has to stay in place for as long as
    // the pixbuf is in use.
    GBytes* pixels = g_bytes_new_static(icon->data(), icon->size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, config::kWindowIconSize,
                                                  config::kWindowIconSize, config::kWindowIconSize * 4);
    g_bytes_unref(pixels);
    gtk_window_set_icon(GTK_WINDOW(dialog), pixbuf);
    g_object_unref(pixbuf);
  }
  // The path in the text is what the user needs next: it can be selected and copied.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* item = labels; item != nullptr; item = item->next) {
    if (GTK_IS_LABEL(item->data)) gtk_label_set_selectable(GTK_LABEL(item->data), TRUE);
  }
  g_list_free(labels);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Stäng", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  // A selectable label can take the keyboard focus, so the button is given it explicitly and Enter
  // closes the dialog.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace vokt::shell
