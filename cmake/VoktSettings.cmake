# Settings of the build: the hosts named in the page's content security policy, the updater's
# endpoint and the public key that verifies updates. This is the one place they are set; a
# release build passes its own values with -D.
#
# Each host is written as the policy writes it: scheme, "://" and the host, with "*." in front
# for the kinds that stand for every host under a domain.
set(VOKT_HOST_SIGNIN_DOMAIN      "https://*.auth.vokt.se"             CACHE STRING "Sign-in service: every host under its domain")
set(VOKT_HOST_SIGNIN_API         "https://api.auth.vokt.se"           CACHE STRING "Sign-in service: API host")
set(VOKT_HOST_SIGNIN_IMAGES      "https://img.auth.vokt.se"           CACHE STRING "Sign-in service: image host")
set(VOKT_HOST_SIGNIN_DEV_DOMAIN  "https://*.auth-dev.vokt.se"         CACHE STRING "Sign-in service: domain of its development instances")
set(VOKT_HOST_MAKER_SIGNIN       "https://login.vokt.se"              CACHE STRING "Our host that fronts the sign-in service")
set(VOKT_HOST_MAKER_ACCOUNTS     "https://accounts.vokt.se"           CACHE STRING "Our account pages")
set(VOKT_HOST_CLOUD_API          "https://api.vokt.se"                CACHE STRING "The cloud service's API host")
set(VOKT_HOST_PRODUCT_DOMAIN     "https://*.vokt.se"                  CACHE STRING "Every host under the product's domain")
set(VOKT_HOST_BOT_CHALLENGE      "https://challenge.vokt.se"          CACHE STRING "The bot-challenge service")
set(VOKT_HOST_ANALYTICS_CAPTURE  "https://eu.i.posthog.com"           CACHE STRING "Analytics: EU capture host")
set(VOKT_HOST_ANALYTICS_APP      "https://eu.posthog.com"             CACHE STRING "Analytics: EU application host")
set(VOKT_HOST_ANALYTICS_ASSETS   "https://eu-assets.i.posthog.com"    CACHE STRING "Analytics: EU asset host")
set(VOKT_HOST_LIVE_DIARIZE       "wss://*.live.vokt.se"               CACHE STRING "Live speaker separation: every host under its domain")
set(VOKT_HOST_SHELL_IPC          "http://ipc.localhost"               CACHE STRING "Local origin of the shell's commands")

set(VOKT_UPDATER_ENDPOINT "https://download.vokt.se/update-manifest.json" CACHE STRING "Update manifest address")
# A minisign public key in its two-line text form, Base64 encoded (152 characters). The key of
# a release is supplied with its build; this default has no signing key anywhere, so a build
# that keeps it accepts no update at all.
set(VOKT_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTVEQTM2OUY3OEE2NDgzQgpSV1E3U0taNG56YmFWWTN0RVhEbzNvTU1jUVNPa1A0WVl6aUFtb3NHUnFnVU85U0lIM3A5cjFuMwo="
  CACHE STRING "Base64 of the minisign public key that verifies updates")

# vokt_settings_source(OUTPUT <file> [VAR value]...): writes the C++ definition of the build
# settings with the values above, each replaced by a pair given here (for a test build).
function(vokt_settings_source)
  cmake_parse_arguments(S "" "OUTPUT" "" ${ARGN})
  set(names SIGNIN_DOMAIN SIGNIN_API SIGNIN_IMAGES SIGNIN_DEV_DOMAIN MAKER_SIGNIN MAKER_ACCOUNTS CLOUD_API
    PRODUCT_DOMAIN BOT_CHALLENGE ANALYTICS_CAPTURE ANALYTICS_APP ANALYTICS_ASSETS LIVE_DIARIZE SHELL_IPC)
  foreach(name IN LISTS names)
    set(HOST_${name} "${VOKT_HOST_${name}}")
  endforeach()
  set(UPDATER_ENDPOINT "${VOKT_UPDATER_ENDPOINT}")
  set(UPDATER_PUBKEY "${VOKT_UPDATER_PUBKEY}")
  # 1 in a test build: VOKT_TEST_UPDATER_ENDPOINT and VOKT_TEST_UPDATER_PUBKEY replace the two.
  set(UPDATER_FROM_ENVIRONMENT 0)
  set(overrides ${S_UNPARSED_ARGUMENTS})
  while(overrides)
    list(POP_FRONT overrides key value)
    set(${key} "${value}")
  endwhile()
  configure_file(${PROJECT_SOURCE_DIR}/src/config/build_settings.cpp.in ${S_OUTPUT} @ONLY)
endfunction()
