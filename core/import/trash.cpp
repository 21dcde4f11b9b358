// SPDX-License-Identifier: MIT
#include "core/import/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "core/support/errors.h"
#include "core/support/folders.h"
#include "core/support/unique_fd.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

std::optional<dev_t> device_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

// The folder at which `path`'s file system is mounted: the last parent on the same device.
fs::path mount_top(const fs::path& path) {
  const auto device = device_of(path);
  fs::path top = path;
  while (top.has_parent_path() && top.parent_path() != top) {
    const fs::path parent = top.parent_path();
    if (device_of(parent) != device) break;
    top = parent;
  }
  return top;
}

bool is_private_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// The trash of a file system that is not the home's: the shared $topdir/.Trash (a sticky
// folder, never a link) with the user's own sub-folder, else the user's $topdir/.Trash-$uid.
std::optional<fs::path> top_trash(const fs::path& top) {
  const std::string uid = std::to_string(::getuid());
  struct stat shared {};
  const fs::path shared_trash = top / ".Trash";
  if (::lstat(shared_trash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0) {
    const fs::path mine = shared_trash / uid;
    ::mkdir(mine.c_str(), 0700);
    if (is_private_folder(mine)) return mine;
  }
  const fs::path own = top / (".Trash-" + uid);
  ::mkdir(own.c_str(), 0700);
  if (is_private_folder(own)) return own;
  return std::nullopt;
}

// Path= of the info file: URL-escaped, every byte but the unreserved ones and "/".
std::string escaped(const std::string& path) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Claims a name in info/ by creating its .trashinfo exclusively, as the layout requires, so
// two programs trashing the same name at once never share it. A name that files/ holds
// without a record (left by another program) is passed over too.
std::expected<std::string, int> claim_name(const fs::path& trash, const std::string& base,
                                           const std::string& content) {
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    struct stat taken {};
    if (::lstat((trash / "files" / name).c_str(), &taken) == 0) continue;
    const fs::path info = trash / "info" / (name + ".trashinfo");
    UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    const bool written =
        ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (!written || ::fsync(fd.get()) != 0 || fd.close() != 0) {
      const int error = errno;
      ::unlink(info.c_str());
      return std::unexpected(error);
    }
    return name;
  }
}

// Never over a file that appeared at the claimed name since; a file system that cannot
// promise that gets a plain rename, the name having been checked free just before.
bool rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  return errno == EINVAL && ::rename(from.c_str(), to.c_str()) == 0;
}

std::unexpected<std::string> trash_failed(const fs::path& path, int error) {
  return std::unexpected("Could not move " + path.filename().string() +
                         " to the trash: " + os_error_text(error));
}

}  // namespace

std::expected<void, std::string> move_to_trash(const fs::path& path, const fs::path& home_trash) {
  const fs::path absolute = fs::absolute(path);
  const auto device = device_of(absolute);
  if (!device) return trash_failed(path, errno);

  fs::path trash = home_trash;
  std::string recorded = absolute.string();
  create_private_folders(home_trash);
  if (device_of(home_trash) != device) {
    const fs::path top = mount_top(absolute);
    const auto other = top_trash(top);
    if (!other) return trash_failed(path, EXDEV);
    trash = *other;
    recorded = fs::relative(absolute, top).string();
  }
  for (const char* part : {"files", "info"}) {
    if (::mkdir((trash / part).c_str(), 0700) != 0 && errno != EEXIST) {
      return trash_failed(path, errno);
    }
  }

  const std::string content =
      "[Trash Info]\nPath=" + escaped(recorded) + "\nDeletionDate=" + deletion_date() + "\n";
  const auto name = claim_name(trash, absolute.filename().string(), content);
  if (!name) return trash_failed(path, name.error());
  if (!rename_without_replacing(absolute, trash / "files" / *name)) {
    const int error = errno;
    ::unlink((trash / "info" / (*name + ".trashinfo")).c_str());
    return trash_failed(path, error);
  }
  return {};
}

}  // namespace torvane::importer
