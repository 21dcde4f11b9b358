// SPDX-License-Identifier: MIT
// Error descriptions in the form users see them: the system's message followed by
// " (os error N)".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace torvane {

// "Permission denied (os error 13)" for errno 13.
std::string os_error_text(int errnum);

// The same form for an error code that the standard library reports.
std::string os_error_text(const std::error_code& ec);

// Access refused by the system: EACCES or EPERM.
bool is_permission_error(const std::error_code& ec);

// What kind of failure an error is, for the callers that must act on it (retry, fall back
// to a cached copy, tell a cancel from a failure, answer differently to a file that is no
// bundle); the text alone is what the user reads.
enum class ErrorKind {
  other,
  unreachable,   // no answer came from the server at all
  interrupted,   // an answer began but its body was cut or stalled; may be resumed
  cancelled,     // the user, or a signal, asked the operation to stop
  not_a_bundle,  // the file is no Unity asset bundle, or not a regular file at all
};

// The one error of the core: what kind of failure it is, and the exact text the user reads.
struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string text;

  Error(ErrorKind error_kind, std::string error_text)
      : kind(error_kind), text(std::move(error_text)) {}
  // Plain texts are failures of no particular kind.
  Error(std::string error_text) : text(std::move(error_text)) {}
  Error(const char* error_text) : text(error_text) {}

  // The same failure under the caller's context ("Error saving X: " + text); the kind stays,
  // so a cancel deep in a step is still a cancel where the answer is made.
  Error prefixed(std::string_view prefix) const& { return Error(kind, std::string(prefix) + text); }
  Error prefixed(std::string_view prefix) && {
    text.insert(0, prefix);
    return std::move(*this);
  }

  bool operator==(const Error&) const = default;
};

// The name the page and the logs know a kind by: "cancelled", "not_a_bundle", ...
std::string_view kind_name(ErrorKind kind);

// A failed step's error under the caller's context, ready to return.
template <typename T>
std::unexpected<Error> prefixed_error(std::string_view prefix,
                                      const std::expected<T, Error>& failed) {
  return std::unexpected(failed.error().prefixed(prefix));
}

}  // namespace torvane
