// "clipboard-manager": text onto the desktop's clipboard.

#include <gtk/gtk.h>

#include "platform/shell/plugins.h"
#include "platform/shell/plugins/plugin_args.h"

namespace vokt::shell::plugins {

Plugin clipboard_manager() {
  Plugin plugin{"clipboard-manager", {}, {}, {}};
  plugin.commands = [](Shell&, std::string_view command, std::string_view args_json, ReplyFn& reply) {
    if (command != "write_text") return false;
    auto text = PluginArgs("clipboard-manager", command, args_json).text("text");
    if (!text) {
      reply(CommandReply::error(text.error()));
      return true;
    }
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) {
      reply(CommandReply::error("Urklippet är inte tillgängligt"));
      return true;
    }
    gtk_clipboard_set_text(clipboard, text.value().data(), static_cast<gint>(text.value().size()));
    // Where a clipboard manager runs, it keeps the text after the program ends.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    reply(CommandReply::null());
    return true;
  };
  return plugin;
}

}  // namespace vokt::shell::plugins
