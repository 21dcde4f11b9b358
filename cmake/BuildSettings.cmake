# Values fixed at build time. Each is a cache variable so a build (or a test
# build) can point Torvane at other servers or tables with -D.
set(TORVANE_VERSION "${PROJECT_VERSION}")
set(TORVANE_BUNDLE_ID "io.github.torvane.Torvane" CACHE STRING
    "Reverse-domain application id: window program name, desktop entry, icon, AppStream metadata")
set(TORVANE_HOSTED_TABLE "${PROJECT_SOURCE_DIR}/config/hosted-collections.tsv" CACHE FILEPATH
    "Hosted collections, one 'name<TAB>address' a line")
set(TORVANE_URL_KEY "torvane-boots-7f3c91d2a6e84b05c1e" CACHE STRING
    "33-character ASCII key that enciphers the hosted addresses")
set(TORVANE_UPDATE_PAGE_URL "https://gist.github.com/torvane-app/5c0f2b7d9e1a4c3b8d6f0e2a7b9c1d3e" CACHE STRING
    "Web page of the update gist")
set(TORVANE_UPDATE_OWNER "torvane-app" CACHE STRING "Account that owns the update gist")
set(TORVANE_UPDATE_GIST_ID "5c0f2b7d9e1a4c3b8d6f0e2a7b9c1d3e" CACHE STRING "Identifier of the update gist")
set(TORVANE_UPDATE_RAW_BASE "https://gist.githubusercontent.com" CACHE STRING
    "Scheme and host of the gist raw-content server, without a trailing slash")
set(TORVANE_FILE_HOST_DOMAIN "mediafire.com" CACHE STRING "Domain of the file host of hosted collections")

string(LENGTH "${TORVANE_URL_KEY}" _key_length)
if(NOT _key_length EQUAL 33)
  message(FATAL_ERROR "TORVANE_URL_KEY must be 33 characters long")
endif()

set(TORVANE_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in" "${TORVANE_GENERATED_DIR}/build_settings.h" @ONLY)
