// SPDX-License-Identifier: MIT
#include "core/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

#include "core/support/errors.h"
#include "core/support/file_system.h"
#include "core/support/unique_fd.h"

namespace torvane {
namespace fs = std::filesystem;
namespace {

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

// Temporary names are the target's name hidden behind a dot, then six letters or digits:
// the pattern remove_stale_temporaries recognises and nothing else in a game folder has.
constexpr std::string_view suffix_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t suffix_length = 6;

std::string temporary_prefix(std::string_view target_name) {
  std::string prefix = ".";
  prefix += target_name;
  prefix += '.';
  return prefix;
}

fs::path temporary_name(const fs::path& folder, const fs::path& target) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string name = temporary_prefix(target.filename().string());
  std::uniform_int_distribution<std::size_t> pick(0, suffix_alphabet.size() - 1);
  for (std::size_t i = 0; i < suffix_length; ++i) name += suffix_alphabet[pick(generator)];
  return folder / name;
}

bool is_temporary_of(std::string_view name, std::string_view target_name) {
  const std::string prefix = temporary_prefix(target_name);
  if (name.size() != prefix.size() + suffix_length || !name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of(suffix_alphabet) == std::string_view::npos;
}

// ECANCELED is only ever our own stop, so it is told as a cancel.
std::unexpected<Error> failure(int error) {
  return std::unexpected(
      Error(error == ECANCELED ? ErrorKind::cancelled : ErrorKind::other, os_error_text(error)));
}

// Names a file with a fresh temporary name beside `target` through `link`, which answers
// 0 or an errno; a name that happens to be taken is drawn again.
template <typename Link>
std::expected<fs::path, int> link_to_temporary(const fs::path& target, Link link) {
  const fs::path folder = folder_of(target);
  while (true) {
    const fs::path name = temporary_name(folder, target);
    const int error = link(name);
    if (error == 0) return name;
    if (error != EEXIST) return std::unexpected(error);
  }
}

// The copy's file, either unnamed until complete or, where the file system refuses
// unnamed files, already named (and then removed again on failure).
struct Temporary {
  int fd = -1;
  fs::path name;
};

std::expected<Temporary, int> create_temporary(const fs::path& folder, const fs::path& target) {
  UniqueFd unnamed = open_unnamed_file(folder);
  if (unnamed.valid()) return Temporary{unnamed.release(), {}};
  if (errno != EOPNOTSUPP) return std::unexpected(errno);
  while (true) {
    const fs::path name = temporary_name(folder, target);
    const int named = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (named >= 0) return Temporary{named, name};
    if (errno != EEXIST) return std::unexpected(errno);
  }
}

// Opens `source` for reading without ever blocking on a FIFO or a device, and accepts
// only a regular file.
std::expected<UniqueFd, int> open_regular(const fs::path& source, struct stat& info) {
  UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  int error = 0;
  if (::fstat(fd.get(), &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  }
  if (error == 0) return fd;
  return std::unexpected(error);
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat first {
  }, second{};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Errors by which a file system says it keeps no second names for a file.
bool links_refused(int error) {
  return error == EPERM || error == EXDEV || error == EMLINK || error == EOPNOTSUPP ||
         error == ENOSYS;
}

// The last steps of every replacement, once the temporary `out` (unnamed when `name` is
// empty) holds the new content or `error` says why it does not: its mode, a flush, a name,
// the rename over `target` and a flush of the folder. On any failure the temporary goes and
// `target` stays as it was.
std::expected<void, Error> put_in_place(UniqueFd out, fs::path name, int error, mode_t mode,
                                        const fs::path& target) {
  if (error == 0 && ::fchmod(out.get(), mode) != 0) error = errno;
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (error == 0 && name.empty()) {
    const auto named = link_to_temporary(
        target, [&](const fs::path& n) { return link_unnamed_file(out.get(), n); });
    if (named) {
      name = *named;
    } else {
      error = named.error();
    }
  }
  if (out.close() != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(name.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    if (!name.empty()) ::unlink(name.c_str());
    return failure(error);
  }
  sync_folder(folder_of(target));
  return {};
}

}  // namespace

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<void, Error> replace_with_copy(const fs::path& source, const fs::path& target,
                                             const StopToken& stop) {
  return replace_with_copy(source, target, stop, {});
}

std::expected<void, Error> replace_with_copy(const fs::path& source, const fs::path& target,
                                             const StopToken& stop, const CopyProgress& progress) {
  struct stat source_info {};
  auto opened = open_regular(source, source_info);
  if (!opened) return failure(opened.error());
  UniqueFd in = std::move(*opened);

  const fs::path folder = folder_of(target);
  const auto temporary = create_temporary(folder, target);
  if (!temporary) return failure(temporary.error());
  UniqueFd out(temporary->fd);
  fs::path name = temporary->name;

  const int error = copy_file_content(in.get(), out.get(), stop, progress);
  return put_in_place(std::move(out), std::move(name), error, permissions_for(target, source_info),
                      target);
}

std::expected<void, Error> replace_with_text(const fs::path& target, std::string_view text) {
  const fs::path folder = folder_of(target);
  const auto temporary = create_temporary(folder, target);
  if (!temporary) return failure(temporary.error());
  UniqueFd out(temporary->fd);
  fs::path name = temporary->name;

  int error = 0;
  while (error == 0 && !text.empty()) {
    const ssize_t written = ::write(out.get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      error = errno;
    } else {
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  return put_in_place(std::move(out), std::move(name), error, 0644, target);
}

std::expected<void, Error> replace_with_link(const fs::path& source, const fs::path& target) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) return failure(errno);
  if (!S_ISREG(info.st_mode)) return replace_with_copy(source, target);
  if (same_file(source, target)) return {};

  const auto linked = link_to_temporary(target, [&](const fs::path& name) {
    return ::link(source.c_str(), name.c_str()) == 0 ? 0 : errno;
  });
  if (!linked) {
    if (links_refused(linked.error())) return replace_with_copy(source, target);
    return failure(linked.error());
  }
  if (::rename(linked->c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(linked->c_str());
    return failure(error);
  }
  sync_folder(folder_of(target));
  return {};
}

std::expected<void, Error> move_over(const fs::path& source, const fs::path& target) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) return failure(errno);
  if (S_ISREG(info.st_mode)) {
    // rename() between two names of one file does nothing and leaves both; the target
    // already has the content, so only the deletion is left, and its failure is ignored.
    if (same_file(source, target)) {
      ::unlink(source.c_str());
      return {};
    }
    if (::rename(source.c_str(), target.c_str()) == 0) {
      sync_folder(folder_of(target));
      return {};
    }
  }
  if (auto copied = replace_with_copy(source, target); !copied) return copied;
  ::unlink(source.c_str());
  return {};
}

std::expected<void, Error> make_sole_name(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return failure(errno);
  if (!S_ISREG(info.st_mode) || info.st_nlink < 2) return {};
  return replace_with_copy(path, path);
}

void remove_stale_temporaries(const fs::path& folder,
                              std::span<const std::string_view> target_names) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const bool ours = std::ranges::any_of(
        target_names, [&](std::string_view target) { return is_temporary_of(name, target); });
    struct stat info {};
    if (ours && ::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::unlink(entry.path().c_str());
    }
  }
}

}  // namespace torvane
