// SPDX-License-Identifier: MIT
#include "core/support/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace torvane {

void log_line(std::string_view line) {
  static std::mutex mutex;
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  std::lock_guard lock(mutex);
  std::string_view rest = whole;
  // A closed or full standard output must not stop the program: the line is dropped.
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void log_line(std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(tag.size() + text.size() + 3);
  line.append("[").append(tag).append("] ").append(text);
  log_line(line);
}

}  // namespace torvane
