#pragma once
// The page's content security policy.

#include <span>
#include <string>
#include <string_view>

#include "config/build_settings.h"

namespace vokt::config {

// The policy as one text: directives separated by "; ", sources by single spaces.
std::string content_security_policy(const PolicyHosts& hosts);

// The policy with `digests` added at the end of its script-src directive (unchanged when there
// are none: any hash source makes the engine ignore 'unsafe-inline').
std::string policy_with_script_digests(std::string_view policy, std::span<const std::string_view> digests);

}  // namespace vokt::config
