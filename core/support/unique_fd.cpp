// SPDX-License-Identifier: MIT
#include "core/support/unique_fd.h"

#include <unistd.h>

namespace torvane {

// Without the self check, the descriptor would be closed and then taken back from itself, leaving
// a closed number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Released first, so the number is -1 even when close fails.
int UniqueFd::close() {
  return ::close(release());
}

}  // namespace torvane
