#pragma once
// Settings of the build (the hosts the page may reach, the updater's endpoint and key). The
// program is linked with exactly one definition of build_settings(): the release values, or a
// test build's own (loopback hosts), never switched at run time.

#include <string_view>

namespace vokt::config {

// Every host as the policy writes it: scheme "://" host, "*." in front for a whole domain.
struct PolicyHosts {
  std::string_view signin_domain;
  std::string_view signin_api;
  std::string_view signin_images;
  std::string_view signin_dev_domain;
  std::string_view maker_signin;
  std::string_view maker_accounts;
  std::string_view cloud_api;
  std::string_view product_domain;
  std::string_view bot_challenge;
  std::string_view analytics_capture;
  std::string_view analytics_app;
  std::string_view analytics_assets;
  std::string_view live_diarize_domain;
  std::string_view shell_ipc;
};

struct BuildSettings {
  PolicyHosts hosts;
  std::string_view updater_endpoint;
  std::string_view updater_pubkey;  // Base64 of the minisign public key's two-line text
  // A test build's only (VOKT_TEST_UPDATER_STOP_AT): the install step at which the program
  // stops itself, for a test that kills it there. Empty in a release.
  std::string_view updater_stop_at_step;
};

const BuildSettings& build_settings();

}  // namespace vokt::config
