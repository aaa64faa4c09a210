#pragma once
// The built-in application context: everything the shell needs before it opens the window.

#include <string>
#include <vector>

#include "config/asset_table.h"
#include "config/content_types.h"
#include "config/permissions.h"
#include "config/window_icon.h"

namespace vokt::config {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;   // logical pixels
  int height = 0;  // logical pixels
  // The smallest size the window can be given (logical pixels; 0 for none): the page's whole
  // title bar, with its window buttons, stays on the screen.
  int min_width = 0;
  int min_height = 0;
  std::string url;  // page below the application's origin, e.g. "index.html"
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;  // the page draws its own title bar and window buttons
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public key's two-line text
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string content_security_policy;
  UpdaterConfig updater;
  std::vector<std::string> external_binaries;  // shipped beside the program
  const WindowIcon* icon = nullptr;
  const AssetTable* assets = nullptr;  // lives for the whole process
  const PermissionTable* permissions = nullptr;
};

// Built once per windowed run, on the start-up thread with the large stack.
AppContext generate_app_context();

}  // namespace vokt::config
