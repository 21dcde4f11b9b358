#include "core/support/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/support/errors.h"

namespace torvane {
namespace fs = std::filesystem;
namespace {

// Large enough that a bundle of a few GiB takes a handful of system calls, small enough
// for every kernel's size_t/ssize_t limits.
constexpr size_t copy_chunk = size_t{1} << 30;

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the result, since a delayed write error can surface here.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Errors after which the next copy method may still work: the call or the pairing of
// file systems is not supported, as opposed to a failing disk or a full volume.
bool unsupported(int error) {
  return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == EINVAL;
}

// Copies the rest of `source` into `target` with copy_file_range. Returns 0, or an
// errno; ENOSYS-like errors before the first byte mean "try another way".
int copy_with_copy_file_range(int source, int target, bool& copied_any) {
  while (true) {
    const ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, copy_chunk, 0);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    copied_any = true;
  }
}

int copy_with_sendfile(int source, int target) {
  while (true) {
    const ssize_t n = ::sendfile(target, source, nullptr, copy_chunk);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
  }
}

// Fills `target` with the whole content of `source`: a reflink clone where the file system
// shares blocks, else an in-kernel copy. No content passes through this process's memory.
int copy_content(int source, int target) {
  if (::ioctl(target, FICLONE, source) == 0) return 0;
  bool copied_any = false;
  const int error = copy_with_copy_file_range(source, target, copied_any);
  if (error == 0 || copied_any || !unsupported(error)) return error;
  return copy_with_sendfile(source, target);
}

fs::path folder_of(const fs::path& target) {
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A target that already exists keeps its permission bits; a new one takes the source's.
mode_t permissions_for(const fs::path& target, const struct stat& source) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
  return source.st_mode & 0777;
}

// A hidden name beside the target, completed by mkostemp.
std::string temporary_pattern(const fs::path& folder, const fs::path& target) {
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  return (folder / name).string();
}

void sync_folder(const fs::path& folder) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

std::unexpected<std::string> failure(int error) {
  return std::unexpected(os_error_text(error));
}

}  // namespace

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::expected<void, std::string> replace_with_copy(const fs::path& source, const fs::path& target) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return failure(errno);
  struct stat source_info {};
  if (::fstat(in.get(), &source_info) != 0) return failure(errno);
  if (S_ISDIR(source_info.st_mode)) return failure(EISDIR);

  const fs::path folder = folder_of(target);
  std::string temporary = temporary_pattern(folder, target);
  Descriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!out.valid()) return failure(errno);

  int error = copy_content(in.get(), out.get());
  if (error == 0 && ::fchmod(out.get(), permissions_for(target, source_info)) != 0) error = errno;
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (out.close() != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failure(error);
  }
  sync_folder(folder);
  return {};
}

}  // namespace torvane
