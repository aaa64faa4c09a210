/*
 * Checks addresses before they go outside and passes addresses and files to the desktop through
 * GIO. Both launching and revealing are asynchronous: the callback moves into a heap-allocated
 * job, which the completion handler takes back into a unique_ptr, so it is freed on success and on
 * failure. Revealing falls back to opening a folder when the session bus or the file manager
 * fails, and the caller's callback then travels on into that launch.
 */
#include "platform/shell/plugins/desktop_open.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "lib/core/utf8.h"
#include "lib/logging/log_line.h"

namespace vokt::shell::plugins {

namespace {

// Takes ownership of the error: the message is copied before the GError is freed, so callers must
// not use the pointer afterwards.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "okänt fel";
  if (error) g_error_free(error);
  return text;
}

// GLib returns null for a path it cannot convert, such as a relative one; the result is then
// empty.
std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// Without a file manager on the bus: the folder of the first item (a folder itself) opens.
void open_folder_of(const std::vector<std::string>& items, DoneFn finish, const std::string& why) {
  log_line(fmt::format("Warning: filhanteraren svarade inte ({}); mappen öppnas i stället", why));
  const std::filesystem::path first(items.front());
  std::error_code ec;
  const std::string folder = std::filesystem::is_directory(first, ec) ? first.string() : first.parent_path().string();
  open_with_system(file_uri(folder), std::move(finish));
}

struct RevealJob {
  std::vector<std::string> paths;
  DoneFn done;
};

}  // namespace

std::string uri_scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(g_ascii_tolower(c));
  }
  return scheme;
}

std::optional<std::string> outside_address(std::string_view uri) {
  if (has_control_character(uri)) return std::nullopt;
  const std::string scheme = uri_scheme_of(uri);
  // The min keeps substr within range: an empty address has no colon to skip, and starting at 1
  // would throw. For "TEL:112" the scheme is "tel", the rest "112" and the result "tel:112".
  const std::string_view rest = uri.substr(std::min(uri.size(), scheme.size() + 1));
  bool outside = false;
  if (scheme == "mailto" || scheme == "tel") {
    outside = !rest.empty();
  } else if (scheme == "http" || scheme == "https") {
    // A host must follow; "http:foo" and "http:///x" are not addresses of anything.
    outside = rest.starts_with("//") && rest.size() > 2 && rest[2] != '/';
  }
  if (!outside) return std::nullopt;
  return scheme + ":" + std::string(rest);
}

bool is_outside_address(std::string_view uri) { return outside_address(uri).has_value(); }

void open_with_system(const std::string& uri, DoneFn done) {
  // The launch finishes after this function has returned, so the callback needs a life of its own
  // on the heap.
  auto* job = new DoneFn(std::move(done));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DoneFn> finish(static_cast<DoneFn*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*finish)(ok_status());
        } else {
          (*finish)(Error{fmt::format("Kunde inte öppna: {}", take_error(error))});
        }
      },
      job);
}

void reveal_in_file_manager(const std::vector<std::string>& paths, DoneFn done) {
  if (paths.empty()) {
    done(Error{"Inget att visa"});
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& path : paths) g_variant_builder_add(&uris, "s", file_uri(path).c_str());
  // The empty string is the startup id that ShowItems expects after the list of URIs.
  GVariant* args = g_variant_new("(ass)", &uris, "");

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // A new GVariant has a floating reference that the D-Bus call would have taken over. No call
    // is made here, so it is sunk and released by hand.
    g_variant_unref(g_variant_ref_sink(args));
    open_folder_of(paths, std::move(done), take_error(error));
    return;
  }
  // The paths are copied because the caller's list may be gone when the answer arrives, and the
  // fallback still needs them.
  auto* job = new RevealJob{paths, std::move(done)};
  // The call waits at most 5000 ms; a timeout arrives as an error and leads to the same folder
  // fallback as a missing file manager.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RevealJob> reveal(static_cast<RevealJob*>(data));
        GError* call_error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &call_error);
        if (answer) {
          g_variant_unref(answer);
          reveal->done(ok_status());
          return;
        }
        open_folder_of(reveal->paths, std::move(reveal->done), take_error(call_error));
      },
      job);
  // Only this function's reference is dropped; the pending call keeps the connection alive by
  // itself.
  g_object_unref(bus);
}

}  // namespace vokt::shell::plugins
