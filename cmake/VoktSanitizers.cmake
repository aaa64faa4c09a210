# VOKT_SANITIZE builds everything with the given sanitizers, e.g. "address,undefined" or
# "thread" (the two cannot be combined; each wants its own build folder). A finding ends the
# process with an error, so that the test that caused it fails.
set(VOKT_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")
if(VOKT_SANITIZE)
  # -O1 builds and runs quickest under the sanitizers. GCC's flow analysis gives false
  # "may be used uninitialized" warnings on instrumented code; the normal build keeps them.
  add_compile_options(-fsanitize=${VOKT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -O1
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=${VOKT_SANITIZE})
endif()
