// SPDX-License-Identifier: MIT
#include "core/catalogue/catalogue.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "core/catalogue/encrypted_urls.h"
#include "core/platform/platform.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/folders.h"
#include "core/support/log.h"
#include "core/support/text.h"

namespace torvane::catalogue {
namespace fs = std::filesystem;
namespace {

// The folder name that each candidate store ends in: store_candidates joins it to the working
// folder, its parent and the executable folder.
constexpr std::string_view store_name = "Collections";

// The macOS application bundle's resource folder, the bundle's own folder, the folder
// that holds it.
constexpr std::string_view catalogue_beside_executable[] = {
    "../Resources/Collections", "../../Collections", "../../../Collections"};

// Answers an empty path instead of failing when the working directory cannot be read, so the log
// line and the not-found text still get a value. An empty result joined with a relative path
// leaves that path relative.
fs::path working_directory_or_empty() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path() : cwd;
}

// Names every candidate in search order, quoted and comma-separated, so the user sees each place
// that was tried. An empty candidate list gives empty brackets.
std::string not_found_text(std::span<const fs::path> candidates, const fs::path& start) {
  std::string list;
  for (const fs::path& candidate : candidates) {
    if (!list.empty()) list += ", ";
    list += quoted(candidate);
  }
  return "Collections directory not found. Checked paths: [" + list +
         "]. Current dir: " + quoted(start);
}

// Pictures added from archives keep their own format, which the web view shows as it is.
constexpr std::array<std::string_view, 3> preview_names = {"preview.png", "preview.jpg",
                                                           "preview.webp"};

// Only the first of preview_names that exists is used, so a folder with both preview.png and
// preview.webp shows the PNG. When canonical fails, the path is made absolute against the working
// directory instead. If that directory is unknown too, a relative preview path comes back as it
// stands.
std::string preview_path_of(const fs::path& folder) {
  const auto found = std::ranges::find_if(
      preview_names, [&](std::string_view name) { return path_exists(folder / name); });
  if (found == preview_names.end()) return {};
  const fs::path preview = folder / *found;
  std::error_code ec;
  const fs::path canonical = fs::canonical(preview, ec);
  if (!ec) return path_text(canonical);
  return path_text(preview.is_absolute() ? preview : working_directory_or_empty() / preview);
}

// Unlike the preview, this path is not made absolute, so it keeps the form of the store path it
// was built from.
std::string bundle_path_of(const fs::path& folder) {
  const fs::path bundle = folder / bundle_file_name;
  return path_exists(bundle) ? path_text(bundle) : std::string();
}

// Full Unicode lower-casing (final sigma, dotted capital I), independent of any locale.
std::string unicode_lower(std::string_view name) {
  std::string lower;
  icu::StringByteSink<std::string> sink(&lower);
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale string selects the root locale, and options 0 asks for plain lower-casing. No
  // edit record is wanted, hence nullptr.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(name.data(), name.size()), sink, nullptr,
                            status);
  // On failure the original bytes serve as the sort key, so the name is still ordered, only
  // case-sensitively.
  return U_SUCCESS(status) ? lower : std::string(name);
}

// The lower-cased form is computed once per collection, so the sort comparator never calls ICU.
struct Listed {
  std::string lower;
  CollectionInfo info;
};

// A strict weak order for stable_sort. Given "Mixed Collection 2", "alpha" and "Free Collection",
// it yields Free Collection, alpha, Mixed Collection 2. Two Mixed names, or two ordinary ones,
// compare by their lower-case forms.
bool listed_before(const Listed& a, const Listed& b) {
  const bool a_free = a.info.name == "Free Collection";
  const bool b_free = b.info.name == "Free Collection";
  // When exactly one of the two is the free collection, a goes first only if it is that one.
  if (a_free != b_free) return a_free;
  const bool a_mixed = a.info.name.starts_with("Mixed Collection");
  const bool b_mixed = b.info.name.starts_with("Mixed Collection");
  // When exactly one is a Mixed collection, a goes first only if b is that one.
  if (a_mixed != b_mixed) return b_mixed;
  return a.lower < b.lower;
}

}  // namespace

void to_json(Json& json, const CollectionInfo& info) {
  json = Json::object();
  json["name"] = info.name;
  json["preview_path"] = info.preview_path;
  json["bundle_path"] = info.bundle_path;
  json["download_url"] = json_or_null(info.download_url);
}

std::optional<fs::path> executable_folder() {
  std::error_code ec;
  // This link exists on Linux. Where it cannot be read, the caller gets no folder and the
  // executable-based candidates are skipped.
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::vector<fs::path> store_candidates(const std::optional<fs::path>& executable,
                                       std::span<const std::string_view> beside_executable) {
  auto places = platform::current_places();
  std::vector<fs::path> candidates;
  std::error_code ec;
  if (places.uses_working_folder) {
    // These stay relative, so bundle paths built from a store found through them stay relative
    // too.
    candidates = {fs::path(store_name), fs::path("..") / store_name, fs::path(".") / store_name};
    const fs::path cwd = fs::current_path(ec);
    // The absolute working-folder candidate is left out when the working directory cannot be read.
    if (!ec) candidates.push_back(cwd / store_name);
  }
  if (executable) {
    candidates.push_back(*executable / store_name);
    for (const std::string_view tail : beside_executable) {
      const fs::path composed = *executable / tail;
      // Tails that do not exist are left out, unlike the executable folder's own Collections,
      // which is added unchecked.
      if (!path_exists(composed)) continue;
      const fs::path canonical = fs::canonical(composed, ec);
      candidates.push_back(ec ? composed : canonical);
    }
  }
  // places is this function's own copy, so its extra stores can be moved out.
  std::ranges::move(places.extra_stores, std::back_inserter(candidates));
  return candidates;
}

std::expected<fs::path, Error> find_collections_dir(const std::optional<fs::path>& executable) {
  const fs::path start = working_directory_or_empty();
  log_line("Current working directory: " + quoted(start));
  if (executable) log_line("Executable directory: " + quoted(*executable));

  // The first candidate that exists wins, so a Collections in the working folder shadows one
  // beside the executable.
  const auto candidates = store_candidates(executable, catalogue_beside_executable);
  for (const fs::path& candidate : candidates) {
    const bool exists = path_exists(candidate);
    log_line("Checking path: " + quoted(candidate) + ", exists: " + (exists ? "true" : "false"));
    if (exists) return candidate;
  }
  // The first-start store is created only when no candidate exists; a platform without one reports
  // every path it checked.
  const auto first_start_store = platform::current_places().first_start_store;
  if (!first_start_store) return std::unexpected(not_found_text(candidates, start));
  if (const std::error_code ec = create_private_folders(*first_start_store)) {
    return std::unexpected("Error creating collections directory: " + os_error_text(ec));
  }
  log_line("Created collections directory: " + quoted(*first_start_store));
  return *first_start_store;
}

std::expected<std::string, Error> get_collections_directory(
    const std::optional<fs::path>& executable) {
  const auto store = find_collections_dir(executable);
  if (!store) return std::unexpected(store.error());
  std::error_code ec;
  const fs::path canonical = fs::canonical(*store, ec);
  // When canonical fails, the path is answered as found, which may be relative.
  return path_text(ec ? *store : canonical);
}

namespace {

// Adds the installable collections of `store` whose names are not listed yet.
std::expected<void, Error> list_store(const fs::path& store, std::vector<Listed>& listed) {
  std::error_code ec;
  fs::directory_iterator entries(store, ec);
  if (ec) return std::unexpected("Error reading collections directory: " + os_error_text(ec));

  // An increment error ends the loop; collections found before it are kept, and the listing still
  // succeeds.
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path folder = store / entries->path().filename();
    std::error_code kind_error;
    // is_directory follows links, so a link to a folder counts as a collection. A failing check
    // skips the entry.
    if (!fs::is_directory(folder, kind_error)) continue;
    std::string name = entries->path().filename().string();
    // Hidden folders are the store's own: imports being written, previous versions.
    if (name.starts_with('.')) continue;
    // A single name that is not UTF-8 fails the whole listing, not just that entry.
    if (!is_valid_utf8(name)) return std::unexpected("Invalid collection name");
    // A name already listed is skipped. Because the located store is read first, its copy wins
    // over the user store's.
    if (std::ranges::any_of(listed, [&](const Listed& seen) { return seen.info.name == name; }))
      continue;

    CollectionInfo info{name, preview_path_of(folder), bundle_path_of(folder),
                        get_decrypted_url(name)};
    // A folder with neither a local bundle nor a hosted address cannot be installed, so it is not
    // listed.
    if (info.bundle_path.empty() && !info.download_url) continue;
    if (name == restore_collection) continue;
    listed.push_back({unicode_lower(name), std::move(info)});
  }
  return {};
}

}  // namespace

std::optional<fs::path> added_collections_store(const fs::path& located) {
  const auto user_store = platform::current_places().first_start_store;
  std::error_code ec;
  // Nothing is answered when the platform has no user store or it is not a folder.
  if (!user_store || !fs::is_directory(*user_store, ec)) return std::nullopt;
  // equivalent compares by file identity, so different spellings of one folder still match. On an
  // error it answers false, and the user store is then listed as well.
  if (fs::equivalent(*user_store, located, ec)) return std::nullopt;
  return user_store;
}

std::expected<std::vector<CollectionInfo>, Error> get_available_collections(
    const std::optional<fs::path>& executable) {
  const auto store = find_collections_dir(executable);
  if (!store) return std::unexpected(store.error());

  std::vector<Listed> listed;
  // An error in either store fails the whole catalogue.
  if (auto read = list_store(*store, listed); !read) return std::unexpected(read.error());
  if (const auto added = added_collections_store(*store)) {
    if (auto read = list_store(*added, listed); !read) return std::unexpected(read.error());
  }

  // Stable, so names with equal lower-case forms, such as "Alpha" and "alpha", keep the order in
  // which they were listed.
  std::ranges::stable_sort(listed, listed_before);
  std::vector<CollectionInfo> collections;
  for (Listed& entry : listed) collections.push_back(std::move(entry.info));
  return collections;
}

}  // namespace torvane::catalogue
