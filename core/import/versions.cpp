// SPDX-License-Identifier: MIT
#include "core/import/versions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "core/import/names.h"
#include "core/import/origin.h"
#include "core/import/trash.h"
#include "core/support/bundle_name.h"
#include "core/support/errors.h"
#include "core/support/file_system.h"
#include "core/support/folders.h"
#include "core/support/unique_fd.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view workspace_prefix = ".incoming-";
constexpr std::chrono::hours workspace_lifetime{1};

fs::path versions_folder(const fs::path& store) {
  return store / versions_folder_name;
}

// 0 once the hidden folder is there, else the errno.
int create_versions_folder(const fs::path& store) {
  return ::mkdir(versions_folder(store).c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

fs::path old_version(const fs::path& store, const std::string& name) {
  return versions_folder(store) / name;
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A hidden folder inside the versions folder, where a new version is written before it is
// put in place and where an old one is taken apart; it goes with its object. One that a
// killed process left is deleted by a later replacement once it is an hour old.
class Workspace {
 public:
  static std::expected<Workspace, Error> create(const fs::path& store) {
    const fs::path versions = versions_folder(store);
    if (const int error = create_versions_folder(store)) return failed(error);
    std::string pattern = (versions / workspace_prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return failed(errno);
    return Workspace(pattern);
  }
  Workspace(Workspace&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Workspace& operator=(Workspace&&) = delete;
  ~Workspace() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Workspace(fs::path path) : path_(std::move(path)) {}
  static std::unexpected<Error> failed(int error) {
    return std::unexpected<Error>("Error writing the collection: " + os_error_text(error));
  }
  fs::path path_;
};

}  // namespace

// A replacement or roll back that a killed process left between the renames of its
// exchange (only the POSIX form has such a moment) is finished or undone: the version
// waiting beside the collection takes back the collection's name when that is free, else
// becomes the previous version. A previous version still there then is the one that the
// replacement was deleting.
void finish_interrupted_exchange(const fs::path& store, const std::string& name) {
  const fs::path current = store / name, previous = old_version(store, name);
  // Only a folder of ours: a link planted at the name is never moved into the store.
  struct stat waiting {};
  if (::lstat(exchange_waiting_name(current).c_str(), &waiting) != 0 ||
      !S_ISDIR(waiting.st_mode)) {
    return;
  }
  if (is_folder(current) && is_folder(previous)) {
    auto work = Workspace::create(store);
    if (!work || rename_without_replacing(previous, work->path() / name) != 0) return;
  }
  if (create_versions_folder(store) != 0) return;
  finish_exchange(current, previous);
  sync_folder(store);
  sync_folder(versions_folder(store));
}

namespace {

std::expected<void, Error> check_collection(const fs::path& store, const std::string& name) {
  if (auto usable = check_folder_name(name); !usable) return usable;
  finish_interrupted_exchange(store, name);
  if (!is_folder(store / name)) {
    return std::unexpected("No collection named " + name + " in your collection store");
  }
  return {};
}

void sweep_workspaces(const fs::path& store) {
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(versions_folder(store), ec)) {
    struct stat info {};
    if (!entry.path().filename().string().starts_with(workspace_prefix) ||
        ::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      continue;
    }
    if (now.time_since_epoch() - std::chrono::nanoseconds(modified_ns(info)) >=
        workspace_lifetime) {
      std::error_code removing;
      fs::remove_all(entry.path(), removing);
    }
  }
}

std::uint64_t folder_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      total += static_cast<std::uint64_t>(info.st_size);
    }
  }
  return total;
}

std::string modified_text(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return utc_text(modified_ns(info) / 1'000'000'000);
}

VersionInfo version_of(const fs::path& folder, bool current) {
  std::error_code ec;
  const auto bundle_size = fs::file_size(folder / bundle_file_name, ec);
  VersionInfo version{current, {}, folder_size(folder), ec ? 0 : bundle_size, std::nullopt,
                      std::nullopt};
  if (const auto origin = read_origin(folder)) {
    version.date = origin->added_at;
    version.from = origin->address;
    version.sha256 = origin->sha256;
  } else {
    version.date = modified_text(folder / bundle_file_name);
  }
  return version;
}

std::unexpected<Error> keeping_failed(int error) {
  return std::unexpected<Error>("Error keeping the previous version: " + os_error_text(error));
}

// Puts the complete collection folder `incoming` in place of the collection `name`; the
// version it replaces takes the previous version's place, and `incoming` is left holding
// the one kept before, if any.
std::expected<void, Error> replace_in_place(const fs::path& store, const std::string& name,
                                            const fs::path& incoming) {
  const fs::path current = store / name;
  // Made first: once the names are exchanged the replaced version needs its place.
  if (const int error = create_versions_folder(store)) return keeping_failed(error);
  // The collection's own name first: a kill between the renames of the POSIX exchange
  // leaves it waiting beside the collection, where finish_interrupted_exchange looks.
  if (const int error = exchange_names(current, incoming)) return keeping_failed(error);
  sync_folder(store);
  const fs::path previous = old_version(store, name);
  const int error = is_folder(previous) ? exchange_names(incoming, previous)
                                        : rename_without_replacing(incoming, previous);
  if (error != 0) {
    // The replaced version has nowhere to go: the collection stays as it was.
    exchange_names(current, incoming);
    sync_folder(store);
    return keeping_failed(error);
  }
  sync_folder(versions_folder(store));
  return {};
}

}  // namespace

void to_json(Json& json, const VersionInfo& version) {
  json = Json{{"current", version.current},
              {"date", version.date},
              {"size", version.size},
              {"bundleSize", version.bundle_size},
              {"from", json_or_null(version.from)},
              {"sha256", json_or_null(version.sha256)}};
}

std::expected<std::vector<VersionInfo>, Error> get_collection_versions(const fs::path& store,
                                                                       const std::string& name) {
  if (auto found = check_collection(store, name); !found) return std::unexpected(found.error());
  std::vector<VersionInfo> versions{version_of(store / name, true)};
  if (const fs::path previous = old_version(store, name); is_folder(previous)) {
    versions.push_back(version_of(previous, false));
  }
  return versions;
}

std::expected<std::vector<VersionInfo>, Error> roll_back_collection(const fs::path& store,
                                                                    const std::string& name) {
  if (auto found = check_collection(store, name); !found) return std::unexpected(found.error());
  const fs::path previous = old_version(store, name);
  if (!is_folder(previous)) return std::unexpected(name + " has no previous version");
  if (const int error = exchange_names(store / name, previous)) {
    return std::unexpected("Error rolling back " + name + ": " + os_error_text(error));
  }
  sync_folder(store);
  sync_folder(versions_folder(store));
  return get_collection_versions(store, name);
}

std::expected<std::uint64_t, Error> remove_old_version(const fs::path& store,
                                                       const std::string& name) {
  if (auto found = check_collection(store, name); !found) return std::unexpected(found.error());
  const fs::path previous = old_version(store, name);
  if (!is_folder(previous)) return std::unexpected(name + " has no previous version");
  const std::uint64_t size = folder_size(previous);
  auto work = Workspace::create(store);
  if (!work) return std::unexpected(work.error());
  // Out of its place in one rename, then taken apart where no one looks for it.
  if (const int error = rename_without_replacing(previous, work->path() / name)) {
    return std::unexpected("Error removing the previous version: " + os_error_text(error));
  }
  sync_folder(versions_folder(store));
  return size;
}

void finish_interrupted_exchanges(const fs::path& store) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(store, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(exchange_waiting_prefix)) {
      names.push_back(file.substr(exchange_waiting_prefix.size()));
    }
  }
  for (const auto& name : names) {
    if (check_folder_name(name)) finish_interrupted_exchange(store, name);
  }
}

std::expected<void, Error> check_place(const fs::path& store, const std::string& name,
                                       bool replace) {
  if (auto usable = check_folder_name(name); !usable) return usable;
  finish_interrupted_exchange(store, name);
  return replace ? check_collection(store, name) : check_new_name(store, name);
}

std::expected<ImportAnswer, Error> import_into_place(const fs::path& store,
                                                     const ImportRequest& request, bool replace,
                                                     EventSink& events, const Finishing& finish,
                                                     StopToken stop) {
  const std::string& name = *request.name;
  if (auto usable = check_place(store, name, replace); !usable) {
    return std::unexpected(usable.error());
  }
  if (const auto ec = create_private_folders(store); ec) {
    return std::unexpected("Error creating the collection store: " + os_error_text(ec));
  }
  sweep_workspaces(store);
  auto work = Workspace::create(store);
  if (!work) return std::unexpected(work.error());
  auto answer = import_collection(work->path(), request, events, stop);
  if (!answer || std::holds_alternative<Choice>(*answer)) return answer;

  const fs::path incoming = work->path() / name;
  if (finish) {
    if (auto finished = finish(incoming); !finished) return std::unexpected(finished.error());
  }
  if (auto placed = put_in_place(store, name, incoming, replace); !placed) {
    return std::unexpected(placed.error());
  }
  return answer;
}

std::expected<void, Error> put_in_place(const fs::path& store, const std::string& name,
                                        const fs::path& incoming, bool replace) {
  if (replace) return replace_in_place(store, name, incoming);
  if (const int error = rename_without_replacing(incoming, store / name)) {
    if (error == EEXIST) return std::unexpected("A collection named " + name + " already exists");
    return std::unexpected("Error writing the collection: " + os_error_text(error));
  }
  sync_folder(store);
  return {};
}

void rename_old_version(const fs::path& store, const std::string& name,
                        const std::string& new_name) {
  const fs::path previous = old_version(store, name);
  if (!is_folder(previous)) return;
  std::error_code ec;
  // Left by a collection of the new name deleted before this rule existed.
  fs::remove_all(old_version(store, new_name), ec);
  rename_without_replacing(previous, old_version(store, new_name));
}

void trash_old_version(const fs::path& store, const std::string& name, const fs::path& home_trash) {
  const fs::path previous = old_version(store, name);
  if (!is_folder(previous) || move_to_trash(previous, home_trash)) return;
  // Never left for a later collection of the same name.
  std::error_code ec;
  fs::remove_all(previous, ec);
}

}  // namespace torvane::importer
