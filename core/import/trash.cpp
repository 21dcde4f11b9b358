// SPDX-License-Identifier: MIT
#include "core/import/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

#include "core/support/errors.h"
#include "core/support/file_system.h"
#include "core/support/folders.h"
#include "core/support/unique_fd.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

std::optional<dev_t> device_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

// The folder at which the file system of `folder` (a path without links) is mounted: its
// last parent on the same device.
fs::path mount_top(const fs::path& folder) {
  const auto device = device_of(folder);
  fs::path top = folder;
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

constexpr std::string_view record_suffix = ".trashinfo";
// A trash name leaves room for the record's suffix in a 255-byte file name.
constexpr std::size_t trash_name_limit = 255 - record_suffix.size();
// A record whose files/ entry never came is removed once no trash move of ours holds it and
// it is this old, so that another program's move, between its record and its rename, keeps it.
constexpr auto orphan_age = std::chrono::minutes(1);

// The n-th candidate name: `base`, then `base.2`, `base.3`, ...; a base too long for the
// record's name is cut at a character boundary, as the desktop's own trash does.
std::string candidate_name(const std::string& base, int n) {
  const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
  std::size_t keep = std::min(base.size(), trash_name_limit - suffix.size());
  while (keep > 0 && keep < base.size() && (base[keep] & 0xC0) == 0x80) --keep;
  return base.substr(0, keep) + suffix;
}

// files/ or info/ inside the trash, opened without following a link: a link or a file planted
// at the name is removed and a folder made in its place.
std::expected<UniqueFd, int> open_part(int trash, const char* part) {
  for (bool replaced = false;; replaced = true) {
    if (::mkdirat(trash, part, 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    UniqueFd fd(::openat(trash, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) return fd;
    const int error = errno;
    if (replaced || (error != ELOOP && error != ENOTDIR) || ::unlinkat(trash, part, 0) != 0) {
      return std::unexpected(error);
    }
  }
}

struct TrashFolders {
  UniqueFd files, info;
};

std::expected<TrashFolders, int> open_trash(const fs::path& trash) {
  const UniqueFd folder(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(errno);
  auto files = open_part(folder.get(), "files");
  if (!files) return std::unexpected(files.error());
  auto info = open_part(folder.get(), "info");
  if (!info) return std::unexpected(info.error());
  return TrashFolders{std::move(*files), std::move(*info)};
}

bool exists_in(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Records left by a move killed between its record and its rename: their files/ entry never
// came. One that a running move holds (locked), or that is too young to tell from another
// program's move in progress, stays.
void sweep_orphan_records(const fs::path& info_folder, const TrashFolders& trash) {
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(info_folder, ec)) {
    const std::string record = entry.path().filename().string();
    if (!record.ends_with(record_suffix)) continue;
    const std::string name = record.substr(0, record.size() - record_suffix.size());
    if (exists_in(trash.files.get(), name)) continue;
    const UniqueFd fd(
        ::openat(trash.info.get(), record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        try_lock_exclusive(fd.get()) != 0) {
      continue;
    }
    if (now.time_since_epoch() - std::chrono::nanoseconds(modified_ns(info)) >= orphan_age) {
      ::unlinkat(trash.info.get(), record.c_str(), 0);
    }
  }
}

// A record claimed in info/, locked until the move is done, so that no sweep takes it.
struct Claim {
  std::string name;
  UniqueFd record;
};

// Claims a name by creating its .trashinfo exclusively, as the layout requires, so two
// programs trashing the same name at once never share it. A name that files/ holds without
// a record (left by another program) is passed over too.
std::expected<Claim, int> claim_name(const TrashFolders& trash, const std::string& base,
                                     const std::string& content) {
  for (int n = 1;; ++n) {
    std::string name = candidate_name(base, n);
    if (exists_in(trash.files.get(), name)) continue;
    const std::string record = name + std::string(record_suffix);
    UniqueFd fd(
        ::openat(trash.info.get(), record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    try_lock_exclusive(fd.get());
    const bool written =
        ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (!written || ::fsync(fd.get()) != 0) {
      const int error = errno;
      ::unlinkat(trash.info.get(), record.c_str(), 0);
      return std::unexpected(error);
    }
    return Claim{std::move(name), std::move(fd)};
  }
}

std::unexpected<Error> trash_failed(const fs::path& path, int error) {
  return std::unexpected<Error>("Could not move " + path.filename().string() +
                                " to the trash: " + os_error_text(error));
}

// Where `path` goes: the home trash when both are on one device, else the trash at the top
// of the file system that really holds it, found from its parent with every link resolved.
// The path recorded is absolute in the home trash, relative to the top elsewhere.
struct Destination {
  fs::path trash;
  fs::path recorded;
};

std::expected<Destination, int> destination_of(const fs::path& path, const fs::path& home_trash) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(errno);
  std::error_code ec;
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.value());
  // A folder is on its own device; a link lies in its parent's.
  const auto device = S_ISDIR(info.st_mode) ? std::optional(info.st_dev) : device_of(parent);
  const fs::path real = parent / path.filename();

  create_private_folders(home_trash);
  if (device_of(home_trash) == device) return Destination{home_trash, real};
  const fs::path top = mount_top(parent);
  const auto other = top_trash(top);
  if (!other) return std::unexpected(EXDEV);
  return Destination{*other, real.lexically_relative(top)};
}

}  // namespace

std::expected<void, Error> move_to_trash(const fs::path& path, const fs::path& home_trash) {
  const fs::path absolute = fs::absolute(path);
  const auto destination = destination_of(absolute, home_trash);
  if (!destination) return trash_failed(path, destination.error());
  const auto trash = open_trash(destination->trash);
  if (!trash) return trash_failed(path, trash.error());
  sweep_orphan_records(destination->trash / "info", *trash);

  const std::string content = "[Trash Info]\nPath=" + escaped(destination->recorded.string()) +
                              "\nDeletionDate=" + deletion_date() + "\n";
  const auto claim = claim_name(*trash, absolute.filename().string(), content);
  if (!claim) return trash_failed(path, claim.error());
  // Never over a file that appeared at the claimed name since. The files folder was just
  // opened without following links, so its path leads to that folder.
  if (const int error =
          rename_without_replacing(absolute, destination->trash / "files" / claim->name)) {
    ::unlinkat(trash->info.get(), (claim->name + std::string(record_suffix)).c_str(), 0);
    return trash_failed(path, error);
  }
  return {};
}

}  // namespace torvane::importer
