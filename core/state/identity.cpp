// SPDX-License-Identifier: MIT
#include "core/state/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/support/errors.h"
#include "core/support/file_system.h"
#include "core/support/unique_fd.h"

namespace torvane::state {
namespace fs = std::filesystem;
namespace {

// Large enough that the system calls cost nothing beside the hashing, small enough to stay
// in the cache while it is hashed.
constexpr std::size_t read_chunk = std::size_t{1} << 20;

struct HashState {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

std::string hex(const XXH128_hash_t& hash) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

}  // namespace

std::optional<FileIdentity> identify(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{
      .size = static_cast<std::uint64_t>(info.st_size),
      .mtime_ns = modified_ns(info),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .device = static_cast<std::uint64_t>(info.st_dev),
      .hash = std::nullopt,
  };
}

std::expected<std::string, std::string> content_hash(const fs::path& file) {
  // O_NONBLOCK: a FIFO at the bundle's name must not stall the command.
  const UniqueFd opened(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const int fd = opened.get();
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  advise_sequential_read(fd);

  std::unique_ptr<XXH3_state_t, HashState> state(XXH3_createState());
  if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) {
    return std::unexpected(os_error_text(ENOMEM));
  }
  std::vector<char> buffer(read_chunk);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    XXH3_128bits_update(state.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  return hex(XXH3_128bits_digest(state.get()));
}

bool unchanged(const FileIdentity& now, const FileIdentity& known) {
  return now.size == known.size && now.mtime_ns == known.mtime_ns && now.inode == known.inode &&
         now.device == known.device;
}

}  // namespace torvane::state
