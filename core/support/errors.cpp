// SPDX-License-Identifier: MIT
#include "core/support/errors.h"

#include <cerrno>
#include <cstring>

namespace torvane {

// Formats system errors as the message plus " (os error N)", names each ErrorKind, and recognizes
// permission refusals. The error_code overload gives the errno form only for the system and
// generic categories, whose values are errno numbers; any other category gives its own message.
std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::other:
      return "other";
    case ErrorKind::unreachable:
      return "unreachable";
    case ErrorKind::interrupted:
      return "interrupted";
    case ErrorKind::cancelled:
      return "cancelled";
    case ErrorKind::not_a_bundle:
      return "not_a_bundle";
  }
  // A value that is none of the listed kinds is named "other".
  return "other";
}

bool is_permission_error(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

}  // namespace torvane
