/*
 * Fills one AppContext from fixed product and window values, the settings of the build and the
 * compiled-in tables. The asset and permission members point to function-local statics, so a copy
 * of the context shares them with the original.
 */
#include "config/app_context.h"

#include "config/build_settings.h"
#include "config/content_policy.h"
#include "lib/core/program_version.h"

namespace vokt::config {

AppContext generate_app_context() {
  // Static because the returned context keeps a pointer to it: the table has to outlive this call.
  static const AssetTable assets(embedded_files(), embedded_script_digests());
  const BuildSettings& settings = build_settings();
  AppContext context;
  context.product_name = "Vokt";
  context.version = std::string(program_version());
  context.identifier = "com.vokt.desktop";
  context.window.label = "main";
  // Task switchers and window lists name the window by it.
  context.window.title = "Vokt";
  context.window.width = 1040;
  context.window.height = 720;
  context.window.min_width = 480;
  context.window.min_height = 320;
  context.window.url = "index.html";
  context.content_security_policy = content_security_policy(settings.hosts);
  context.updater.endpoints.emplace_back(settings.updater_endpoint);
  context.updater.pubkey = settings.updater_pubkey;
  context.external_binaries = {"binaries/whisper-cli"};
  context.icon = &default_window_icon();
  context.assets = &assets;
  context.permissions = &PermissionTable::builtin();
  return context;
}

}  // namespace vokt::config
