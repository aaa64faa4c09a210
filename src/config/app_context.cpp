#include <array>
#include <string_view>

#include "config/app_context.h"

namespace vokt::config {

namespace {

// Endpoint hosts of the policy. They are settings of the build; the configuration of the
// release build replaces them.
struct CspHosts {
  std::string_view signin_domain = "https://*.auth.vokt.se";
  std::string_view signin_api = "https://api.auth.vokt.se";
  std::string_view signin_images = "https://img.auth.vokt.se";
  std::string_view signin_dev_domain = "https://*.auth-dev.vokt.se";
  std::string_view maker_signin = "https://login.vokt.se";
  std::string_view maker_accounts = "https://accounts.vokt.se";
  std::string_view cloud_api = "https://api.vokt.se";
  std::string_view product_domain = "https://*.vokt.se";
  std::string_view bot_challenge = "https://challenge.vokt.se";
  std::string_view analytics_capture = "https://eu.i.analytics.vokt.se";
  std::string_view analytics_app = "https://eu.analytics.vokt.se";
  std::string_view analytics_assets = "https://eu-assets.i.analytics.vokt.se";
  std::string_view live_diarize_domain = "wss://*.live.vokt.se";
  std::string_view shell_ipc = "http://ipc.localhost";
};

}  // namespace

std::string content_security_policy() {
  const CspHosts h;
  struct Directive {
    std::string_view name;
    std::vector<std::string_view> sources;
  };
  const std::vector<Directive> directives{
      {"default-src", {"'self'"}},
      {"script-src",
       {"'self'", "'unsafe-inline'", "'unsafe-eval'", h.signin_domain, h.maker_signin, h.maker_accounts,
        h.bot_challenge, h.analytics_assets}},
      {"style-src", {"'self'", "'unsafe-inline'", h.signin_domain}},
      {"connect-src",
       {"'self'", h.shell_ipc, h.signin_dev_domain, h.signin_api, h.signin_domain, h.maker_signin,
        h.maker_accounts, h.cloud_api, h.product_domain, h.analytics_capture, h.analytics_app, h.analytics_assets,
        h.live_diarize_domain}},
      {"img-src", {"'self'", "data:", "blob:", h.signin_domain, h.signin_images}},
      {"font-src", {"'self'", "data:"}},
      {"frame-src", {h.signin_domain, h.maker_signin, h.maker_accounts, h.bot_challenge}},
      {"worker-src", {"'self'", "blob:"}},
      {"form-action", {"'self'", h.signin_domain, h.maker_signin, h.maker_accounts}},
  };
  std::string policy;
  for (const Directive& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d.name;
    for (std::string_view source : d.sources) {
      policy += ' ';
      policy += source;
    }
  }
  return policy;
}

AppContext generate_app_context() {
  static const AssetTable assets(embedded_files());
  AppContext context;
  context.product_name = "Vokt";
  context.version = "0.12.6";
  context.identifier = "com.vokt.desktop";
  context.window.label = "main";
  context.window.title = "Vokt";
  context.window.width = 1040;
  context.window.height = 720;
  context.window.url = "index.html";
  context.content_security_policy = content_security_policy();
  context.assets = &assets;
  return context;
}

}  // namespace vokt::config
