# SPDX-License-Identifier: MIT
# torvane_embed_files(TARGET name BASE dir FILES f...): a static library holding every file as
# a byte array, plus the table `torvane::embedded::files()` (see shell/embedded.h). The source is
# generated at build time, so editing a page file rebuilds it without re-running CMake.
function(torvane_embed_files)
  cmake_parse_arguments(ARG "" "TARGET;BASE" "FILES" ${ARGN})
  set(output "${TORVANE_GENERATED_DIR}/${ARG_TARGET}.cpp")
  set(list_file "${TORVANE_GENERATED_DIR}/${ARG_TARGET}.files")
  set(relative)
  foreach(file IN LISTS ARG_FILES)
    file(RELATIVE_PATH rel "${ARG_BASE}" "${file}")
    list(APPEND relative "${rel}")
  endforeach()
  string(REPLACE ";" "\n" listing "${relative}")
  file(CONFIGURE OUTPUT "${list_file}" CONTENT "${listing}\n")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DBASE=${ARG_BASE} -DLIST=${list_file} -DOUTPUT=${output}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    DEPENDS ${ARG_FILES} "${list_file}" "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    COMMENT "Embedding ${ARG_TARGET}"
    VERBATIM)
  add_library(${ARG_TARGET} STATIC "${output}")
  target_include_directories(${ARG_TARGET} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
