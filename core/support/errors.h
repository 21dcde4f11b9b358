// SPDX-License-Identifier: MIT
// Error descriptions in the form users see them: the system's message followed by
// " (os error N)".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace torvane {

// "Permission denied (os error 13)" for errno 13.
std::string os_error_text(int errnum);

// The same form for an error code that the standard library reports.
std::string os_error_text(const std::error_code& ec);

// Access refused by the system: EACCES or EPERM.
bool is_permission_error(const std::error_code& ec);

// A failed step's error under the caller's context: "Error saving X: " + the step's text.
template <typename T>
std::unexpected<std::string> prefixed_error(std::string_view prefix,
                                            const std::expected<T, std::string>& failed) {
  return std::unexpected(std::string(prefix) + failed.error());
}

}  // namespace torvane
