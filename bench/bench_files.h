// SPDX-License-Identifier: MIT
// The bundles the benchmarks install, import and inspect: incompressible bytes, seeded so
// that every run writes the same files, a MiB at a time so that no bundle is held in memory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

namespace torvane::bench {

// Writes `mib` MiB to `path` (making its folder), starting with `head`; false when it cannot.
inline bool write_incompressible(const std::filesystem::path& path, std::size_t mib, unsigned seed,
                                 std::string_view head = {}) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::mt19937_64 generator(seed);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  bool written = true;
  for (std::size_t i = 0; written && i < mib; ++i) {
    for (auto& word : block) word = generator();
    if (i == 0) std::memcpy(block.data(), head.data(), head.size());
    written = ::write(fd, block.data(), 1 << 20) == (1 << 20);
  }
  return ::close(fd) == 0 && written;
}

}  // namespace torvane::bench
