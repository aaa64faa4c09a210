/*
 * Writes the policy text from a fixed table of directives and the hosts of the build, and can
 * extend a finished policy with script digests. The second step finds its place by searching the
 * text, so it depends on the layout the first one writes: a space between words and a ";" after
 * each directive but the last.
 */
#include "config/content_policy.h"

#include <vector>

namespace vokt::config {

std::string content_security_policy(const PolicyHosts& h) {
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
       {"'self'", h.shell_ipc, h.signin_dev_domain, h.signin_api, h.signin_domain, h.maker_signin, h.maker_accounts,
        h.cloud_api, h.product_domain, h.analytics_capture, h.analytics_app, h.analytics_assets,
        h.live_diarize_domain}},
      {"img-src", {"'self'", "data:", "blob:", h.signin_domain, h.signin_images}},
      {"font-src", {"'self'", "data:"}},
      {"frame-src", {h.signin_domain, h.maker_signin, h.maker_accounts, h.bot_challenge}},
      {"worker-src", {"'self'", "blob:"}},
      {"form-action", {"'self'", h.signin_domain, h.maker_signin, h.maker_accounts}},
  };
  std::string policy;
  for (const Directive& d : directives) {
    if (!policy.empty()) policy.append("; ");
    policy.append(d.name);
    for (std::string_view source : d.sources) {
      policy.push_back(' ');
      policy.append(source);
    }
  }
  return policy;
}

std::string policy_with_script_digests(std::string_view policy, std::span<const std::string_view> digests) {
  std::string out(policy);
  if (digests.empty()) return out;
  constexpr std::string_view kScriptSrc = "script-src";
  std::size_t at = 0;
  while ((at = out.find(kScriptSrc, at)) != std::string::npos) {
    // Counts only at the start of the text or after a space, so the name inside a longer word, as
    // in "x-script-src", is passed over.
    if (at == 0 || out[at - 1] == ' ') break;
    at += kScriptSrc.size();
  }
  if (at == std::string::npos) return out;
  std::size_t end = out.find(';', at);
  // The last directive has no ";" behind it and ends with the text. With the digest 'sha256-A',
  // "script-src 'self'; img-src data:" becomes "script-src 'self' 'sha256-A'; img-src data:".
  if (end == std::string::npos) end = out.size();
  std::string added;
  for (std::string_view digest : digests) {
    added.push_back(' ');
    added.append(digest);
  }
  out.insert(end, added);
  return out;
}

}  // namespace vokt::config
