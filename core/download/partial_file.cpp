// SPDX-License-Identifier: MIT
#include "core/download/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/support/errors.h"
#include "core/support/file_system.h"
#include "core/support/unique_fd.h"

namespace torvane::download {
namespace {

namespace fs = std::filesystem;

// Writes are gathered in a buffer of this many bytes (1 MiB) before they reach the file, and
// hash_existing reads the existing content in pieces of the same size.
constexpr std::size_t buffer_size = 1 << 20;
// O_NOFOLLOW makes open fail with ELOOP when the name is a symbolic link, so a link is never
// followed; O_CLOEXEC keeps the descriptor from child processes.
constexpr int open_flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;

// A partial file is a regular file of ours. Anything else at its name (a planted link, a
// folder, a FIFO) is removed, never followed, and a new file made in its place.
std::expected<UniqueFd, int> open_regular(const fs::path& path) {
  // The loop opens at most twice: once, and once more after removing whatever non-regular thing
  // stood at the name; a second failure returns that attempt's errno.
  for (bool replaced = false;; replaced = true) {
    UniqueFd fd(::open(path.c_str(), open_flags | O_CREAT, 0600));
    struct stat status {};
    // fstat checks what was actually opened rather than the name, so nothing can be swapped in
    // between the check and the use.
    if (fd.valid() && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) return fd;
    // A successful open of something that is not a regular file is reported as EINVAL. Only that
    // case, ELOOP (a link) and EISDIR (a folder) lead to removal; any other errno, such as a
    // permission error, is returned as it is.
    const int error = fd.valid() ? EINVAL : errno;
    const bool replaceable = fd.valid() || error == ELOOP || error == EISDIR;
    if (replaced || !replaceable) return std::unexpected(error);
    // unlink refuses a folder with EISDIR, so rmdir is tried instead; it removes only an empty
    // folder, and if the folder stays, the second open fails and returns.
    if (::unlink(path.c_str()) != 0 && errno == EISDIR) ::rmdir(path.c_str());
  }
}

// An invalid descriptor when another download holds `path`.
std::expected<UniqueFd, Error> open_locked(const fs::path& path) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(os_error_text(fd.error()));
  // Any nonzero answer from the lock attempt is taken to mean another download holds the file,
  // which the caller sees as an empty descriptor rather than an error.
  if (try_lock_exclusive(fd->get()) != 0) return UniqueFd();
  return std::move(*fd);
}

// "<name>.XXXXXX.part" beside `path`, created new, so nothing planted at that name is
// ever opened.
std::expected<std::pair<UniqueFd, fs::path>, Error> open_unique_beside(const fs::path& path) {
  fs::path created;
  UniqueFd fd = create_unique_file(path, created);
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  // The unique file is locked too, so a sweep treats it like any held partial file.
  try_lock_exclusive(fd.get());
  return std::pair{std::move(fd), std::move(created)};
}

}  // namespace

std::expected<PartialFile, Error> PartialFile::open(const fs::path& path) {
  auto fd = open_locked(path);
  if (!fd) return std::unexpected(fd.error());
  if (fd->valid()) {
    struct stat status {};
    ::fstat(fd->get(), &status);
    ::lseek(fd->get(), 0, SEEK_END);
    return PartialFile(std::move(*fd), path, false, static_cast<std::uint64_t>(status.st_size));
  }
  auto unique = open_unique_beside(path);
  if (!unique) return std::unexpected(unique.error());
  return PartialFile(std::move(unique->first), unique->second, true, 0);
}

PartialFile::PartialFile(UniqueFd fd, fs::path path, bool shared, std::uint64_t size)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      shared_(shared),
      size_(size),
      buffer_(buffer_size) {}

std::expected<void, Error> PartialFile::hash_existing(const StopToken& stop) {
  // Reads exactly size_ bytes from the start into hash_, so it must run once, on a fresh hash,
  // before any write; otherwise bytes are counted twice.
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return std::unexpected(os_error_text(errno));
  std::uint64_t left = size_;
  while (left > 0) {
    if (stop.stop_requested())
      return std::unexpected(Error(ErrorKind::cancelled, std::string(hashing_stopped)));
    const ssize_t got =
        ::read(fd_.get(), buffer_.data(), std::min<std::uint64_t>(left, buffer_.size()));
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes before size_ bytes are read (the file shrank) becomes an EIO error.
    if (got <= 0) return std::unexpected(os_error_text(got < 0 ? errno : EIO));
    hash_.add(std::span<const char>(buffer_.data(), static_cast<std::size_t>(got)));
    left -= static_cast<std::uint64_t>(got);
  }
  // Seeking back to the end lets the following writes append again.
  if (::lseek(fd_.get(), 0, SEEK_END) < 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, Error> PartialFile::restart() {
  // Bytes still in the buffer are dropped first, so they are never written after the truncation.
  used_ = 0;
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) < 0)
    return std::unexpected(os_error_text(errno));
  size_ = 0;
  hash_.reset();
  return {};
}

std::expected<void, Error> PartialFile::write(std::span<const char> bytes) {
  // The hash takes each chunk as it is accepted, before it reaches the disk. size_ counts buffered
  // bytes too.
  hash_.add(bytes);
  // Example: with 900 KiB buffered, a 200 KiB chunk writes out the 900 KiB and is then copied into
  // the empty buffer. A chunk of 1 MiB or more is written directly once the buffer is out.
  if (used_ + bytes.size() > buffer_.size()) {
    auto written = write_all(std::span<const char>(buffer_.data(), used_));
    used_ = 0;
    if (!written) return written;
    if (bytes.size() >= buffer_.size()) {
      size_ += bytes.size();
      return write_all(bytes);
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  size_ += bytes.size();
  return {};
}

std::expected<void, Error> PartialFile::flush() {
  auto written = write_all(std::span<const char>(buffer_.data(), used_));
  used_ = 0;
  if (!written) return written;
  // A nonzero answer from flush_data is taken as an errno value.
  if (const int error = flush_data(fd_.get())) return std::unexpected(os_error_text(error));
  return {};
}

std::expected<void, Error> PartialFile::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // A short write only advances the span, and an interrupted write is retried, until every byte
    // is out.
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(os_error_text(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace torvane::download
