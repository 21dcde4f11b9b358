# SPDX-License-Identifier: MIT
# Values fixed at build time. Each is a cache variable so a build can point Torvane at other
# servers or tables with -D; test programs in the same tree take other values through
# torvane_network_settings_library below.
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

# torvane_network_settings_library(NAME [UPDATE_PAGE_URL url] [UPDATE_OWNER owner]
#   [UPDATE_GIST_ID id] [UPDATE_RAW_BASE base] [FILE_HOST_DOMAIN domain])
# builds the object library NAME that defines where one program's network roads lead; each
# value not given is the cache variable's. Every executable that links the core links exactly
# one such library.
set(_network_settings_template "${CMAKE_CURRENT_LIST_DIR}/network_settings.cpp.in")
function(torvane_network_settings_library name)
  set(keys UPDATE_PAGE_URL UPDATE_OWNER UPDATE_GIST_ID UPDATE_RAW_BASE FILE_HOST_DOMAIN)
  cmake_parse_arguments(ARG "" "${keys}" "" ${ARGN})
  foreach(key IN LISTS keys)
    if(NOT DEFINED ARG_${key})
      set(ARG_${key} "${TORVANE_${key}}")
    endif()
  endforeach()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  configure_file("${_network_settings_template}" "${source}" @ONLY)
  add_library(${name} OBJECT "${source}")
  target_include_directories(${name} PRIVATE "${TORVANE_GENERATED_DIR}")
endfunction()

torvane_network_settings_library(torvane_network_settings)
