// SPDX-License-Identifier: MIT
// The program's log: whole lines on standard output, never interleaved across threads.
#pragma once

#include <string_view>

namespace torvane {

// Writes `line` and a line feed to standard output in one locked write.
void log_line(std::string_view line);

// A line of one part of the program, "[tag] text", so a reader can pick that part's lines out.
void log_line(std::string_view tag, std::string_view text);

}  // namespace torvane
