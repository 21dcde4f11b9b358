// SPDX-License-Identifier: MIT
#include "core/download/cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "core/download/sha256.h"
#include "core/platform/platform.h"
#include "core/support/errors.h"
#include "core/support/events.h"
#include "core/support/file_system.h"
#include "core/support/files.h"
#include "core/support/folders.h"
#include "core/support/text.h"
#include "core/support/text_file.h"
#include "core/support/unique_fd.h"

namespace torvane::download {
namespace {

namespace fs = std::filesystem;

// Each key has up to four files: key.part with its record key.part.json, and key.bundle with
// key.json. The partial record name also ends in .json, so any test for bundle_record_suffix must
// rule out partial_record_suffix first.
constexpr std::string_view partial_suffix = ".part";
constexpr std::string_view partial_record_suffix = ".part.json";
constexpr std::string_view bundle_suffix = ".bundle";
constexpr std::string_view bundle_record_suffix = ".json";

// An unreadable file, a parse failure (parse with exceptions off yields a discarded value) or JSON
// that is not an object all give nothing. Callers therefore treat a damaged record like a missing
// one.
std::optional<Json> read_record(const fs::path& file) {
  const auto text = read_regular_file(file);
  if (!text) return std::nullopt;
  auto record = Json::parse(*text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  return record;
}

// A missing key, or a value that is not a string, reads as empty text.
std::string text_in(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json validators_record(const Validators& validators) {
  Json record = Json::object();
  record["etag"] = validators.etag;
  record["last_modified"] = validators.last_modified;
  return record;
}

// Reads back what validators_record writes. A record without either field gives empty Validators,
// which partial_validators treats as no record.
Validators validators_in(const Json& record) {
  return {text_in(record, "etag"), text_in(record, "last_modified")};
}

// A partial file that a running download holds is locked by it.
bool held_by_a_download(const fs::path& file) {
  // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps the open from waiting on a special
  // file.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // A file that cannot be opened counts as not held. The probe's own lock goes away when fd
  // closes.
  return fd.valid() && try_lock_exclusive(fd.get()) != 0;
}

// Errors are ignored: a file that is already gone is the outcome wanted.
void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// The name write_text_file_atomically gives a record while it is written: the record's name,
// a dot and six letters or digits.
bool is_record_temporary(std::string_view name) {
  const auto dot = name.rfind('.');
  // Exactly six characters must follow the last dot. For "ab.json.x1Y2z3", the dot is at 7 and the
  // size is 14, which leaves 7; the part before the dot, "ab.json", ends with .json, so the name
  // is a temporary.
  if (dot == std::string_view::npos || name.size() - dot != 7) return false;
  const std::string_view random = name.substr(dot + 1);
  return name.substr(0, dot).ends_with(bundle_record_suffix) &&
         std::ranges::all_of(random,
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Whether anything (a link included, never followed) stands at `path`.
bool path_exists_here(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// A finished bundle other than the one being recorded. used is its record's last write time, which
// mark_used moves to now, so sorting by it ranks bundles by recent use.
struct Entry {
  std::string key;
  std::uint64_t size;
  fs::file_time_type used;
};

}  // namespace

std::expected<Cache, Error> Cache::open(const fs::path& folder) {
  // Made only where nothing stands at its name: whatever does is judged below. A file in
  // the way above it answers as mkdir does.
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0) {
    if (const std::error_code ec = create_private_folders(folder))
      return std::unexpected(os_error_text(ec));
  }
  // A link to a folder of the user's own is followed: a user may keep downloads on
  // another disk. Anything else is named for what it is.
  struct stat status {};
  // Checked again because the folder may have just been made. link keeps the result for the
  // message below.
  if (::lstat(folder.c_str(), &link) != 0) return std::unexpected(os_error_text(errno));
  const bool is_link = S_ISLNK(link.st_mode);
  // stat follows a link, so a link to a folder passes, and its target is what the ownership and
  // mode checks see.
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    if (is_link) {
      return std::unexpected("The downloads folder " + quoted(folder) +
                             " is a symbolic link to something that is not a folder");
    }
    return std::unexpected(os_error_text(ENOTDIR));
  }
  if (status.st_uid != ::geteuid()) {
    return std::unexpected("The downloads folder " + quoted(folder) + " belongs to another user");
  }
  // Group and other bits are cleared only when some are set; a private folder is left untouched.
  if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(os_error_text(errno));
  // The folder's descriptor is the lock handle. If it cannot be opened, the cache still works,
  // only without locking or the leftover pass.
  Cache cache(folder, UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  // Never waits: the start-up sweep runs on the main thread, and an exclusive holder only
  // sweeps for a moment.
  if (cache.lock_.valid() && ::flock(cache.lock_.get(), LOCK_EX | LOCK_NB) == 0) {
    cache.remove_leftovers();
  }
  // flock converts the lock held to shared. With LOCK_NB, the cache goes on unlocked while another
  // process holds it exclusively.
  if (cache.lock_.valid()) ::flock(cache.lock_.get(), LOCK_SH | LOCK_NB);
  return cache;
}

void Cache::remove_leftovers() const {
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder_, ec)) {
    const std::string name = item.path().filename().string();
    const auto key_before = [&](std::string_view suffix) {
      // Called only after ends_with has matched the suffix, so the length cannot underflow.
      return name.substr(0, name.size() - suffix.size());
    };
    if (is_record_temporary(name)) {
      remove_quietly(item.path());
    } else if (name.ends_with(partial_record_suffix)) {
      if (!path_exists_here(partial_path(key_before(partial_record_suffix)))) {
        remove_quietly(item.path());
      }
    } else if (name.ends_with(partial_suffix)) {
      const std::string key = key_before(partial_suffix);
      if (!partial_validators(key) && !held_by_a_download(item.path())) forget_partial(key);
    } else if (name.ends_with(bundle_suffix)) {
      if (!finished(key_before(bundle_suffix))) forget_finished(key_before(bundle_suffix));
    } else if (name.ends_with(bundle_record_suffix)) {
      if (!finished(key_before(bundle_record_suffix))) {
        forget_finished(key_before(bundle_record_suffix));
      }
    }
  }
}

std::string Cache::key(std::string_view address) {
  // The first 32 hex digits (128 bits) of the address's SHA-256. An address always maps to the
  // same file names.
  return sha256_hex(address).substr(0, 32);
}

fs::path Cache::partial_path(const std::string& key) const {
  return folder_ / (key + std::string(partial_suffix));
}

std::optional<Validators> Cache::partial_validators(const std::string& key) const {
  const auto record = read_record(folder_ / (key + std::string(partial_record_suffix)));
  if (!record) return std::nullopt;
  auto validators = validators_in(*record);
  // Validators that are all empty give the server nothing to compare against, so they count as no
  // record.
  if (validators.empty()) return std::nullopt;
  return validators;
}

void Cache::remember_partial(const std::string& key, const Validators& validators) const {
  if (validators.empty()) {
    remove_quietly(folder_ / (key + std::string(partial_record_suffix)));
    return;
  }
  // A failed write is ignored: the partial then cannot be resumed, and the next sweep or leftover
  // pass deletes it.
  static_cast<void>(write_text_file_atomically(folder_ / (key + std::string(partial_record_suffix)),
                                               validators_record(validators).dump()));
}

void Cache::forget_partial(const std::string& key) const {
  // The record goes first, so an interruption leaves at most a partial file without a record,
  // which the leftover pass removes.
  remove_quietly(folder_ / (key + std::string(partial_record_suffix)));
  remove_quietly(partial_path(key));
}

fs::path Cache::bundle_path(const std::string& key) const {
  return folder_ / (key + std::string(bundle_suffix));
}

std::optional<CachedBundle> Cache::finished(const std::string& key) const {
  const auto record = read_record(folder_ / (key + std::string(bundle_record_suffix)));
  if (!record) return std::nullopt;
  const auto size = record->find("size");
  // A missing, negative or non-integer size rejects the record.
  if (size == record->end() || !size->is_number_unsigned()) return std::nullopt;
  CachedBundle bundle{bundle_path(key), validators_in(*record), size->get<std::uint64_t>(),
                      text_in(*record, "sha256")};
  // The game bundle may be a second name of the cached file; a program that wrote the
  // game bundle in place has changed the cached content too.
  const auto written = record->find("written");
  // written is the file's modification time in nanoseconds, recorded by record_finished. A
  // different type, size or time means the file is no longer what was downloaded.
  if (written == record->end() || !written->is_number_integer()) return std::nullopt;
  struct stat status {};
  if (::lstat(bundle.file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) != bundle.size ||
      modified_ns(status) != written->get<std::int64_t>()) {
    return std::nullopt;
  }
  // Converts the recorded nanoseconds to the system clock's tick.
  bundle.downloaded = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(written->get<std::int64_t>())));
  return bundle;
}

bool Cache::record_finished(const std::string& key, const CachedBundle& bundle,
                            const CacheLimits& limits) const {
  struct stat status {};
  // lstat supplies the modification time that finished will later compare against.
  if (bundle.size > limits.bytes || ::lstat(bundle.file.c_str(), &status) != 0) return false;
  Json record = validators_record(bundle.validators);
  record["sha256"] = bundle.sha256;
  record["size"] = bundle.size;
  record["written"] = modified_ns(status);
  // The record is written before eviction, so a failed write leaves the other bundles untouched.
  if (!write_text_file_atomically(folder_ / (key + std::string(bundle_record_suffix)),
                                  record.dump())) {
    return false;
  }

  std::vector<Entry> others;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder_, ec)) {
    const std::string name = item.path().filename().string();
    if (!name.ends_with(bundle_record_suffix) || name.ends_with(partial_record_suffix)) continue;
    const std::string other = name.substr(0, name.size() - bundle_record_suffix.size());
    if (other == key) continue;
    const auto found = finished(other);
    // Bundles that finished rejects are neither counted nor removed here.
    if (!found) continue;
    // On an error, last_write_time gives the minimum time, which sorts last and is evicted first.
    others.push_back({other, found->size, fs::last_write_time(item.path(), ec)});
  }
  std::ranges::sort(others, std::ranges::greater{}, &Entry::used);
  // The new bundle counts first. With limits of 3 bundles and 8 GiB, a new 2 GiB bundle, and
  // others of 5, 2 and 1 GiB by recency: 5 fits (7 GiB), 2 would make 9 and is forgotten, 1 fits
  // (8 GiB, count 3).
  std::size_t count = 1;
  std::uint64_t bytes = bundle.size;
  for (const Entry& entry : others) {
    if (count < limits.bundles && bytes + entry.size <= limits.bytes) {
      ++count;
      bytes += entry.size;
    } else {
      forget_finished(entry.key);
    }
  }
  return true;
}

void Cache::forget_finished(const std::string& key) const {
  remove_quietly(folder_ / (key + std::string(bundle_record_suffix)));
  remove_quietly(bundle_path(key));
}

void Cache::mark_used(const std::string& key) const {
  const fs::path record = folder_ / (key + std::string(bundle_record_suffix));
  // Only the record's modification time moves to now, and its access time is left alone. The
  // bundle file keeps its time, so the written check in finished still holds. A failure is
  // ignored.
  const timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, record.c_str(), now, AT_SYMLINK_NOFOLLOW);
}

void Cache::sweep(std::chrono::seconds age) const {
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder_, ec)) {
    const std::string name = item.path().filename().string();
    if (!name.ends_with(partial_suffix)) continue;
    const std::string key = name.substr(0, name.size() - partial_suffix.size());
    const auto written = fs::last_write_time(item.path(), ec);
    // When the write time cannot be read, age alone never removes the file.
    const bool old = !ec && now - written > age;
    if ((old || !partial_validators(key)) && !held_by_a_download(item.path())) {
      forget_partial(key);
    }
  }
}

std::expected<std::uint64_t, Error> free_space(const fs::path& folder) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return std::unexpected(os_error_text(errno));
  // f_bavail counts the blocks available to unprivileged users; it is multiplied by the fragment
  // size.
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

std::optional<fs::path> default_cache_folder() {
  return platform::current_places().downloads_cache;
}

void sweep_default_cache() {
  const auto folder = default_cache_folder();
  // A missing folder is not created, and a failing open is ignored. open itself removes leftovers
  // when it gets the exclusive lock, so both passes run here.
  if (!folder || !path_exists(*folder)) return;
  if (const auto cache = Cache::open(*folder)) cache->sweep();
}

}  // namespace torvane::download
