// SPDX-License-Identifier: MIT
#include "core/state/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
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

// Deleter for the unique_ptr below, so the XXH3 state is freed on every return path of
// content_hash, read errors included.
struct HashState {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// The 128-bit digest as 32 lowercase hex digits, high half first, each half zero-padded to 16; the
// buffer holds those 32 plus the terminator. For example, high64 = 1 and low64 = 2 give fifteen
// zeros, "1", fifteen zeros, "2".
std::string hex(const XXH128_hash_t& hash) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

}  // namespace

// Uses stat, which follows links, so a link to a regular file is identified as its target; a
// missing path, a directory or a FIFO yields none. The hash is always left empty here.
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

namespace {

// `file` opened for a sequential read, if it is a regular file.
std::expected<UniqueFd, Error> open_for_reading(const fs::path& file) {
  // O_NONBLOCK: a FIFO at the bundle's name must not stall the command.
  UniqueFd opened(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // An open or fstat failure is returned as the system's text, and the fd opened so far is closed
  // by UniqueFd when the result goes out of scope.
  if (!opened.valid()) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  advise_sequential_read(opened.get());
  return opened;
}

// Fills `buffer` as far as the file goes; the count read, 0 at its end.
std::expected<std::size_t, Error> read_chunk_of(int fd, std::vector<char>& buffer) {
  // Keeps reading until the buffer is full or the file ends, since one read may return fewer
  // bytes; this keeps the chunks of two files aligned in same_bytes, so equal files always compare
  // chunk by chunk. EINTR is retried.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace

// Both files must open before any byte is compared; a failure to open either is an error, not
// "different". A shorter file ends with a smaller count than the other's chunk, so lengths never
// need to be compared up front: files of 3 MiB and 3 MiB plus one byte differ at the fourth chunk,
// which reads 0 bytes against 1.
std::expected<bool, Error> same_bytes(const fs::path& a, const fs::path& b) {
  const auto first = open_for_reading(a);
  if (!first) return std::unexpected(first.error());
  const auto second = open_for_reading(b);
  if (!second) return std::unexpected(second.error());
  std::vector<char> ours(read_chunk), theirs(read_chunk);
  for (;;) {
    const auto got = read_chunk_of(first->get(), ours);
    if (!got) return std::unexpected(got.error());
    const auto other = read_chunk_of(second->get(), theirs);
    if (!other) return std::unexpected(other.error());
    if (*got != *other || !std::equal(ours.begin(), ours.begin() + *got, theirs.begin())) {
      return false;
    }
    // Both counts are 0 only when both files ended together, after every earlier chunk matched.
    if (*got == 0) return true;
  }
}

// Streams the file through XXH3-128 in 1 MiB reads. Partial reads need no refilling here, because
// the digest depends only on the bytes in order. A failed state allocation or reset is reported as
// ENOMEM.
std::expected<std::string, Error> content_hash(const fs::path& file) {
  const auto opened = open_for_reading(file);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->get();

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

// The hash is not compared, so a remembered identity that carries a hash still matches a fresh one
// from identify, which has none.
bool unchanged(const FileIdentity& now, const FileIdentity& known) {
  return now.size == known.size && now.mtime_ns == known.mtime_ns && now.inode == known.inode &&
         now.device == known.device;
}

}  // namespace torvane::state
