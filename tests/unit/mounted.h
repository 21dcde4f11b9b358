// SPDX-License-Identifier: MIT
// A small tmpfs that a test mounts for itself, for the cases that need another file system or
// a full disk; unmounted, lazily, when the test ends.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace torvane::test {

class Mounted {
 public:
  explicit Mounted(std::filesystem::path at) : at_(std::move(at)) {}
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted() { ::umount2(at_.c_str(), MNT_DETACH); }

 private:
  std::filesystem::path at_;
};

// Mounts a tmpfs of `size` (as mount's option, "4m") at the folder `at`, made here; the errno
// where the machine refuses mounts, which the caller turns into a skip.
inline std::optional<int> mount_tmpfs(const std::filesystem::path& at, const std::string& size) {
  std::filesystem::create_directories(at);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return errno;
  return std::nullopt;
}

}  // namespace torvane::test
