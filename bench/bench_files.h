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
#include <string>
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

namespace detail {

inline void put_big(std::string& out, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline void put_text(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

}  // namespace detail

// The start of an uncompressed UnityFS bundle (format 8) for the Windows 64-bit build of
// Unity 6000.0.52f1 that is `total_size` bytes long: header, block info, and the first
// block's small serialized file, after which a resource node fills the rest of the file.
// Whatever bytes follow the head are that resource's content.
inline std::string unity_bundle_head(std::uint64_t total_size) {
  using detail::put_big;
  using detail::put_text;
  std::string serialized;
  put_big(serialized, 0, 8);
  put_big(serialized, 22, 4);  // serialized file version
  put_big(serialized, 0, 4);
  put_big(serialized, 0, 4);  // little-endian metadata
  put_big(serialized, 100, 4);
  put_big(serialized, 1000, 8);
  put_big(serialized, 4096, 8);
  put_big(serialized, 0, 8);
  put_text(serialized, "6000.0.52f1");
  serialized.append("\x13\0\0\0", 4);  // platform 19, StandaloneWindows64

  std::string header;
  put_text(header, "UnityFS");
  put_big(header, 8, 4);
  put_text(header, "5.x.x");
  put_text(header, "6000.0.52f1");
  const auto info = [&](std::uint64_t resource) {
    std::string out(16, '\0');  // hash
    put_big(out, 2, 4);
    for (const std::uint64_t size : {std::uint64_t{serialized.size()}, resource}) {
      put_big(out, size, 4);
      put_big(out, size, 4);
      put_big(out, 0, 2);  // stored as is
    }
    put_big(out, 2, 4);
    put_big(out, 0, 8);
    put_big(out, serialized.size(), 8);
    put_big(out, 4, 4);
    put_text(out, "CAB-bench");
    put_big(out, serialized.size(), 8);
    put_big(out, resource, 8);
    put_big(out, 0, 4);
    put_text(out, "CAB-bench.resS");
    return out;
  };
  // Fixed-width fields only: the block info's length does not depend on the sizes in it.
  const std::size_t info_size = info(0).size();
  std::size_t header_size = header.size() + 8 + 4 + 4 + 4;
  header_size += (16 - header_size % 16) % 16;
  const std::uint64_t resource = total_size - header_size - info_size - serialized.size();
  put_big(header, total_size, 8);
  put_big(header, info_size, 4);
  put_big(header, info_size, 4);
  put_big(header, 0x40, 4);  // block info beside the header, uncompressed
  header.resize(header_size, '\0');
  return header + info(resource) + serialized;
}

}  // namespace torvane::bench
