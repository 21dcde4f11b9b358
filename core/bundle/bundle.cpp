// SPDX-License-Identifier: MIT
#include "core/bundle/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/bundle/compatibility.h"
#include "core/bundle/reader.h"
#include "core/support/errors.h"
#include "core/support/unique_fd.h"

namespace torvane::bundle {
namespace {

// Every open, fstat and pread failure in this file goes through here, so all of them read the same
// way to the user.
std::string reading_error(int errnum) {
  return "Error reading bundle: " + os_error_text(errnum);
}

// Fills all of `out` from `offset`, looping because pread may return fewer bytes than asked. Asked
// for 512 and given 300, the next call reads the remaining 212 at offset + 300.
std::expected<void, Error> read_at(int fd, std::uint64_t offset, std::span<std::byte> out) {
  while (!out.empty()) {
    const ssize_t got = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    // An interrupted call read nothing, so it is simply retried at the same offset.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(reading_error(errno));
    // The file shrank since its size was taken.
    if (got == 0) return std::unexpected(damaged_text("the file ends early"));
    out = out.subspan(static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

// The object is rebuilt from scratch under fixed keys; "system" comes from platform_family, which
// answers nothing for ids outside the known platforms.
void to_json(Json& json, const BundleInfo& info) {
  json = Json::object();
  json["unityVersion"] = info.unity_version;
  json["playerVersion"] = info.player_version;
  json["formatVersion"] = info.format_version;
  json["platform"] = info.platform;
  json["platformId"] = info.platform_id;
  json["system"] = json_or_null(platform_family(info.platform_id));
  json["compression"] = info.compression;
  json["size"] = info.size;
}

std::expected<BundleInfo, Error> inspect_bundle(const std::filesystem::path& path) {
  const auto unreadable = [](int errnum) { return std::unexpected(Error(reading_error(errnum))); };
  // O_NONBLOCK keeps the open itself from waiting, as opening a FIFO for reading otherwise would
  // until a writer appears; the file's type is checked only afterwards.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return unreadable(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return unreadable(errno);
  // A directory is reported as a read error with its own message, not as a file that is no bundle.
  if (S_ISDIR(status.st_mode)) return unreadable(EISDIR);
  // Anything but a regular file has no size to trust; reading it might never end.
  if (!S_ISREG(status.st_mode))
    return std::unexpected(Error(ErrorKind::not_a_bundle, std::string(not_a_bundle_text)));
  // The reader sees only this size and the closure; the closure borrows `fd`, which stays open
  // until read_bundle has returned.
  const ByteSource source{static_cast<std::uint64_t>(status.st_size),
                          [&fd](std::uint64_t offset, std::span<std::byte> out) {
                            return read_at(fd.get(), offset, out);
                          }};
  return read_bundle(source);
}

}  // namespace torvane::bundle
