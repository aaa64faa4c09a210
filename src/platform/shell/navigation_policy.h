#pragma once
// Where the window's web view may go. The main page stays on our own origin. WebKit asks about
// the navigations of frames inside the page the same way as about the main page's, without
// saying which frame they are for; so a foreign address is let through only where the page's
// content policy lets a frame show it (frame-src), and the shell refuses it at its response
// when it would replace the main page. Every other address is refused before any request
// leaves: "about:blank" too, which would leave the window empty with no way back.

#include <string>
#include <string_view>
#include <vector>

namespace vokt::shell {

inline constexpr std::string_view kOwnOrigin = "vokt://localhost";

// Whether the address lies on our own origin.
bool is_own_origin(std::string_view uri);

// Whether an http(s) address matches one source expression of a content policy: a scheme
// ("https:"), or scheme "://" host with "*." for every host below a domain, an optional port
// (or "*") and an optional path (a prefix when it ends in "/").
bool source_matches(std::string_view source, std::string_view uri);

class NavigationPolicy {
 public:
  // Frames may show what the policy's frame-src directive lists.
  explicit NavigationPolicy(std::string_view content_security_policy);

  enum class Verdict {
    Load,       // our own origin, or a frame's own document
    FrameOnly,  // a foreign address a frame may show: let through, never as the main page
    Refuse,     // refused before any request
  };
  Verdict navigation(std::string_view uri) const;

  const std::vector<std::string>& frame_sources() const { return frame_sources_; }

 private:
  std::vector<std::string> frame_sources_;
};

}  // namespace vokt::shell
