// SPDX-License-Identifier: MIT
// `torvane invoke NAME [ARGS_JSON]`: one command answered without a window, through
// the same table and decoding as a page call.
//
// Log lines go to stdout as always; events go to stderr as `EVENT_NAME PAYLOAD_JSON`;
// the answer is the last stdout line: compact JSON result (exit 0) or the error text as a
// JSON string (exit 1). An unusable call prints a usage error on stderr (exit 2).
// `torvane invoke --list` (or `torvane --list`) prints the table instead: each command,
// main or task, its keys.
#pragma once

#include <span>
#include <string_view>

namespace torvane::shell {

int run_invoke(std::span<const std::string_view> args);

// One line a command of the table: its name, where it runs and its argument keys.
int list_commands();

}  // namespace torvane::shell
