// SPDX-License-Identifier: MIT
#include "core/support/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#ifndef TORVANE_POSIX_ONLY
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#endif

namespace torvane {
namespace fs = std::filesystem;
namespace {

using CopyProgress = std::function<void(std::uint64_t copied)>;

// Large enough that a bundle of a few GiB takes a handful of system calls, small enough
// for every kernel's size_t/ssize_t limits.
constexpr std::size_t copy_chunk = std::size_t{1} << 30;
// Between two pieces of a copy that may be stopped, or that tells its progress; a clone takes
// no time and is neither.
constexpr std::size_t stoppable_chunk = std::size_t{64} << 20;
constexpr std::size_t watched_chunk = std::size_t{16} << 20;

// What a copy looks at between its pieces: whether to stop, and whom to tell how far it is.
struct CopyWatch {
  const StopToken& stop;
  const CopyProgress& progress;
  std::uint64_t copied = 0;

  std::size_t chunk() const {
    if (progress) return watched_chunk;
    return stop.stop_possible() ? stoppable_chunk : copy_chunk;
  }
  void add(std::uint64_t n) {
    copied += n;
    if (progress) progress(copied);
  }
};

// Errors by which a file system says it keeps no second names for a file.
bool links_refused(int error) {
  return error == EPERM || error == EXDEV || error == EMLINK || error == EOPNOTSUPP ||
         error == ENOSYS;
}

// A non-folder is moved by a second name: link() fails on a taken name in one step, and
// the old name goes only once the new one stands (a process killed between the two leaves
// one file under both names, losing nothing). A file system without second names gets
// the final name claimed with O_EXCL, and the rename then replaces only that empty claim;
// a process killed between the two leaves the empty claim at `to`.
int move_file_without_replacing(const fs::path& from, const fs::path& to) {
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  if (!links_refused(errno)) return errno;
  UniqueFd claim(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!claim.valid()) return errno;
  claim.close();
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  ::unlink(to.c_str());
  return error;
}

// A folder cannot have a second name, but rename() puts a folder only over an empty
// folder: the one window, between the check and the rename, can replace nothing but an
// empty folder that appeared in it, and a kill anywhere leaves nothing behind.
int move_folder_without_replacing(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  if (error == ENOTEMPTY || ::lstat(to.c_str(), &info) == 0) return EEXIST;
  return error;
}

// macOS says all of this in one call: renamex_np(from, to, RENAME_EXCL).
int posix_rename_without_replacing(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? move_folder_without_replacing(from, to)
                               : move_file_without_replacing(from, to);
}

// A plain copy through a 1 MiB buffer: large enough that the system calls cost nothing
// beside the bytes. macOS would clone or copy in the kernel instead, with
// fcopyfile(source, target, nullptr, COPYFILE_DATA | COPYFILE_CLONE) (clonefile names a
// new file only, and every copy here writes into an open one).
int posix_copy_content(int source, int target, CopyWatch& watch) {
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t since_told = 0;
  while (true) {
    if (watch.stop.stop_requested()) return ECANCELED;
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    std::string_view left(buffer.data(), static_cast<std::size_t>(got));
    while (!left.empty()) {
      const ssize_t written = ::write(target, left.data(), left.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return errno;
      left.remove_prefix(static_cast<std::size_t>(written));
    }
    since_told += static_cast<std::uint64_t>(got);
    if (since_told >= watch.chunk()) watch.add(std::exchange(since_told, 0));
  }
  if (since_told > 0) watch.add(since_told);
  return 0;
}

#ifndef TORVANE_POSIX_ONLY

// Errors after which the next copy method may still work: the call or the pairing of
// file systems is not supported, as opposed to a failing disk or a full volume.
bool unsupported(int error) {
  return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == EINVAL;
}

// Copies the rest of `source` into `target` with `call` (copy_file_range or sendfile) in
// pieces. Returns 0 or an errno; `copied_any` says whether a byte moved before a failure.
template <typename Call>
int copy_in_kernel(CopyWatch& watch, bool& copied_any, Call call) {
  while (true) {
    if (watch.stop.stop_requested()) return ECANCELED;
    const ssize_t n = call(watch.chunk());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    copied_any = true;
    watch.add(static_cast<std::uint64_t>(n));
  }
}

#endif

}  // namespace

namespace {

int rename_or_errno(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool exists_here(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

fs::path exchange_waiting_name(const fs::path& a) {
  return a.parent_path() / (std::string(exchange_waiting_prefix) + a.filename().string());
}

int finish_exchange(const fs::path& a, const fs::path& b) {
  const fs::path waiting = exchange_waiting_name(a);
  if (!exists_here(waiting)) return 0;
  return exists_here(a) ? rename_or_errno(waiting, b) : rename_or_errno(waiting, a);
}

#ifdef TORVANE_POSIX_ONLY

int rename_without_replacing(const fs::path& from, const fs::path& to) {
  return posix_rename_without_replacing(from, to);
}

// Three renames through the waiting name (macOS could swap in one step with renamex_np
// and RENAME_SWAP).
int exchange_names(const fs::path& a, const fs::path& b) {
  if (const int error = finish_exchange(a, b)) return error;
  const fs::path waiting = exchange_waiting_name(a);
  if (const int error = rename_or_errno(a, waiting)) return error;
  if (const int error = rename_or_errno(b, a)) {
    rename_or_errno(waiting, a);
    return error;
  }
  return rename_or_errno(waiting, b);
}

// macOS has no unnamed file either; a named temporary serves there too.
UniqueFd open_unnamed_file(const fs::path&) {
  errno = EOPNOTSUPP;
  return UniqueFd();
}

int link_unnamed_file(int, const fs::path&) {
  return EOPNOTSUPP;
}

int copy_file_content(int source, int target, const StopToken& stop, const CopyProgress& progress) {
  if (stop.stop_requested()) return ECANCELED;
  CopyWatch watch{stop, progress};
  return posix_copy_content(source, target, watch);
}

namespace {

constexpr std::string_view name_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The XXXXXX of a new file's name, drawn again whenever it names something already there.
std::string random_letters() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, name_alphabet.size() - 1);
  std::string letters;
  for (int i = 0; i < 6; ++i) letters += name_alphabet[pick(generator)];
  return letters;
}

}  // namespace

UniqueFd create_unique_file(const fs::path& path, fs::path& created) {
  const std::string stem = (path.parent_path() / path.stem()).string() + ".";
  while (true) {
    const fs::path name = stem + random_letters() + path.extension().string();
    UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) {
      created = name;
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
}

// macOS would flush the drive's own cache too: fcntl(fd, F_FULLFSYNC).
int flush_data(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

// macOS has no posix_fadvise; fcntl(fd, F_RDAHEAD, 1) is its word for this.
void advise_sequential_read(int) {}

#else

int rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: a file system that cannot promise it in one call.
  if (errno != EINVAL) return errno;
  return posix_rename_without_replacing(from, to);
}

int exchange_names(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

UniqueFd open_unnamed_file(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!fd.valid() && (unsupported(errno) || errno == EISDIR)) errno = EOPNOTSUPP;
  return fd;
}

// Through /proc, which needs no privilege; AT_EMPTY_PATH serves where /proc is not mounted.
int link_unnamed_file(int fd, const fs::path& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

// A reflink clone where the file system shares blocks, else an in-kernel copy; the plain
// copy only where neither is possible before the first byte.
int copy_file_content(int source, int target, const StopToken& stop, const CopyProgress& progress) {
  if (stop.stop_requested()) return ECANCELED;
  CopyWatch watch{stop, progress};
  if (::ioctl(target, FICLONE, source) == 0) {
    struct stat info {};
    if (::fstat(source, &info) == 0) watch.add(static_cast<std::uint64_t>(info.st_size));
    return 0;
  }
  bool copied_any = false;
  int error = copy_in_kernel(watch, copied_any, [&](std::size_t chunk) {
    return ::copy_file_range(source, nullptr, target, nullptr, chunk, 0);
  });
  if (error == 0 || copied_any || !unsupported(error)) return error;
  error = copy_in_kernel(watch, copied_any, [&](std::size_t chunk) {
    return ::sendfile(target, source, nullptr, chunk);
  });
  if (error == 0 || copied_any || !unsupported(error)) return error;
  return posix_copy_content(source, target, watch);
}

UniqueFd create_unique_file(const fs::path& path, fs::path& created) {
  std::string pattern =
      (path.parent_path() / path.stem()).string() + ".XXXXXX" + path.extension().string();
  UniqueFd fd(
      ::mkostemps(pattern.data(), static_cast<int>(path.extension().string().size()), O_CLOEXEC));
  if (fd.valid()) created = pattern;
  return fd;
}

int flush_data(int fd) {
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

void advise_sequential_read(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

#endif

// flock is BSD's and every target has it, macOS included. POSIX's own fcntl locks cannot
// keep the promise: they belong to the process rather than to the open, and a write lock
// wants a descriptor open for writing, which a folder's never is.
int try_lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// macOS spells the field st_mtimespec.
std::int64_t modified_ns(const struct stat& info) {
  return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace torvane
