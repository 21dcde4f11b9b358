# SPDX-License-Identifier: MIT
# The hosted-collection table is its own small object library, linked by the program
# rather than by the catalogue, so a test or a variant program can carry another table
# without a second build of the core:
#
#   torvane_hosted_table_library(NAME TABLE_FILE [KEY key])
#
# builds the object library NAME from TABLE_FILE (one "name<TAB>address" a line, lines
# starting with # ignored), enciphered with KEY (default TORVANE_URL_KEY). Every executable
# that links the catalogue links exactly one such library.
add_executable(torvane_encipher_table "${CMAKE_CURRENT_LIST_DIR}/encipher_hosted_table.cpp")

function(torvane_hosted_table_library name table_file)
  cmake_parse_arguments(ARG "" "KEY" "" ${ARGN})
  if(NOT ARG_KEY)
    set(ARG_KEY "${TORVANE_URL_KEY}")
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND torvane_encipher_table "${table_file}" "${ARG_KEY}" "${source}"
    DEPENDS "${table_file}" torvane_encipher_table
    COMMENT "Enciphering the hosted-collection table ${table_file}"
    VERBATIM)
  add_library(${name} OBJECT "${source}")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
