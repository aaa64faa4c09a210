# The web interface's build: `npm ci` when the lock file changed, then the Vite build into the
# build folder. vokt_web_build() defines the target vokt_web_dist and sets VOKT_WEB_DIST_DIR and
# VOKT_WEB_DIST_STAMP in the caller's scope.
find_program(VOKT_NPM npm REQUIRED)

# Vite refuses to build a project while another build of it runs, so the interface's builds
# (the release one and the test variants) take turns.
get_property(vokt_job_pools GLOBAL PROPERTY JOB_POOLS)
if(NOT "vokt_vite=1" IN_LIST vokt_job_pools)
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS vokt_vite=1)
endif()

# The interface's own sources; node_modules and build output are left out.
function(vokt_web_sources out)
  set(web ${PROJECT_SOURCE_DIR}/web)
  file(GLOB top LIST_DIRECTORIES true ${web}/*)
  set(sources ${web}/package.json ${web}/package-lock.json ${PROJECT_SOURCE_DIR}/VERSION)
  foreach(entry IN LISTS top)
    get_filename_component(name ${entry} NAME)
    if(name STREQUAL "node_modules" OR name STREQUAL "dist" OR name MATCHES "^\\.")
      continue()
    endif()
    if(IS_DIRECTORY ${entry})
      file(GLOB_RECURSE below CONFIGURE_DEPENDS ${entry}/*)
      list(APPEND sources ${below})
    else()
      list(APPEND sources ${entry})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(vokt_web_build)
  set(web ${PROJECT_SOURCE_DIR}/web)
  set(dist ${CMAKE_BINARY_DIR}/web/dist)
  set(stamp ${CMAKE_BINARY_DIR}/web/dist.stamp)
  set(installed ${web}/node_modules/.package-lock.json)
  vokt_web_sources(sources)

  add_custom_command(
    OUTPUT ${installed}
    COMMAND ${VOKT_NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${web}
    DEPENDS ${web}/package-lock.json
    COMMENT "Installing the web interface's packages")
  add_custom_command(
    OUTPUT ${stamp}
    # The page sends analytics to the capture host the content policy allows.
    COMMAND ${CMAKE_COMMAND} -E env VITE_VOKT_ANALYTICS_HOST=${VOKT_HOST_ANALYTICS_CAPTURE}
            ${VOKT_NPM} run --silent build -- --outDir ${dist} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${web}
    DEPENDS ${sources} ${installed}
    COMMENT "Building the web interface"
    JOB_POOL vokt_vite
    VERBATIM)
  add_custom_target(vokt_web_dist DEPENDS ${stamp})
  set(VOKT_WEB_DIST_DIR ${dist} PARENT_SCOPE)
  set(VOKT_WEB_DIST_STAMP ${stamp} PARENT_SCOPE)
endfunction()

# vokt_web_build_variant(NAME <name> MODE <vite mode> [ENV VAR=value...]): a second build of the
# same sources into web/<name>, with its own Vite mode and build settings (for a test build).
# Defines the target vokt_web_<name> (after vokt_web_dist, which installs the packages) and sets
# VOKT_WEB_<NAME>_DIR and VOKT_WEB_<NAME>_STAMP (NAME upper-cased, "-" as "_").
function(vokt_web_build_variant)
  cmake_parse_arguments(V "" "NAME;MODE" "ENV" ${ARGN})
  set(web ${PROJECT_SOURCE_DIR}/web)
  set(dist ${CMAKE_BINARY_DIR}/web/${V_NAME})
  set(stamp ${CMAKE_BINARY_DIR}/web/${V_NAME}.stamp)
  vokt_web_sources(sources)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E env ${V_ENV}
      ${web}/node_modules/.bin/vite build --mode ${V_MODE} --outDir ${dist} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${web}
    DEPENDS ${sources}
    COMMENT "Building the web interface (${V_MODE})"
    JOB_POOL vokt_vite
    VERBATIM)
  add_custom_target(vokt_web_${V_NAME} DEPENDS ${stamp})
  add_dependencies(vokt_web_${V_NAME} vokt_web_dist)
  string(TOUPPER ${V_NAME} upper)
  string(REPLACE "-" "_" upper ${upper})
  set(VOKT_WEB_${upper}_DIR ${dist} PARENT_SCOPE)
  set(VOKT_WEB_${upper}_STAMP ${stamp} PARENT_SCOPE)
endfunction()

# vokt_embed_web(OUTPUT <file.cpp> DIST <dir> STAMP <stamp> COMMENT <text>): the asset table
# source generated from one web build by vokt_embed_assets.
function(vokt_embed_web)
  cmake_parse_arguments(E "" "OUTPUT;DIST;STAMP;COMMENT" "" ${ARGN})
  add_custom_command(
    OUTPUT ${E_OUTPUT}
    COMMAND vokt_embed_assets ${E_OUTPUT} ${E_OUTPUT}.d ${E_DIST}
    DEPENDS vokt_embed_assets ${E_STAMP}
    DEPFILE ${E_OUTPUT}.d
    COMMENT ${E_COMMENT}
    VERBATIM)
endfunction()
