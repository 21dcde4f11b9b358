// SPDX-License-Identifier: MIT
#include "core/state/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/text_file.h"
#include "core/support/unique_fd.h"

namespace torvane::state {
namespace fs = std::filesystem;
namespace {

// parse_state refuses a state whose version is above this one; a state with no version is read as
// this one.
constexpr int format_version = 1;
// A state holds a handful of entries; anything much larger was not written by Torvane.
constexpr std::size_t state_size_limit = 64 << 10;
// Checked by nesting_within before the JSON is parsed.
constexpr std::size_t state_depth_limit = 8;
// Enough for every bundle file of a few stores and a downloads cache.
constexpr std::size_t remembered_hashes = 64;

// Appends to the whole file name rather than replacing its extension, so the state, backup and
// kept original all sit beside the bundle in the same folder, named after its full file name.
fs::path with_suffix(const fs::path& file, std::string_view suffix) {
  fs::path named = file;
  named += std::string(suffix);
  return named;
}

// A missing key and a null value both give none; a present value of the wrong type throws, which
// parse_state turns into an error.
template <typename T>
std::optional<T> optional_member(const Json& json, const char* key) {
  const auto found = json.find(key);
  if (found == json.end() || found->is_null()) return std::nullopt;
  return found->get<T>();
}

Json file_json(const FileIdentity& file) {
  return Json{{"size", file.size},
              {"mtime_ns", file.mtime_ns},
              {"inode", file.inode},
              {"device", file.device},
              {"hash", json_or_null(file.hash)}};
}

// Size, mtime_ns and inode are required, and at throws when one is absent; a missing device reads
// as 0 and a missing hash as none.
FileIdentity file_from(const Json& json) {
  return FileIdentity{json.at("size").get<std::uint64_t>(), json.at("mtime_ns").get<std::int64_t>(),
                      json.at("inode").get<std::uint64_t>(),
                      optional_member<std::uint64_t>(json, "device").value_or(0),
                      optional_member<std::string>(json, "hash")};
}

// No entry is written as JSON null, which entry_from reads back as none.
Json entry_json(const std::optional<BundleEntry>& entry) {
  if (!entry) return nullptr;
  return Json{{"collection", json_or_null(entry->collection)},
              {"source", entry->source},
              {"build", json_or_null(entry->build)},
              {"file", file_json(entry->file)}};
}

std::optional<BundleEntry> entry_from(const Json& json) {
  if (json.is_null()) return std::nullopt;
  const Source source = json.at("source").get<Source>();
  auto collection = optional_member<std::string>(json, "collection");
  // An entry that says "collection" without naming one, or names one for the game's own
  // bundle, cannot be trusted either way.
  if ((source == Source::game) == collection.has_value()) {
    // Source game must come with no collection, and every other source must name one. The throw is
    // caught in parse_state, so the whole state is refused.
    throw std::invalid_argument("an entry's source and collection disagree");
  }
  return BundleEntry{std::move(collection), source, optional_member<std::string>(json, "build"),
                     file_from(json.at("file"))};
}

}  // namespace

fs::path state_file_of(const fs::path& game_bundle) {
  return with_suffix(game_bundle, state_suffix);
}

fs::path kept_original_of(const fs::path& game_bundle) {
  return with_suffix(game_bundle, original_suffix);
}

fs::path backup_of(const fs::path& game_bundle) {
  return with_suffix(game_bundle, backup_suffix);
}

// A hash the identity carries wins; otherwise the first remembered identity with the same device,
// inode, size and modification time lends its hash.
std::optional<std::string> FolderState::known_hash(const FileIdentity& file) const {
  if (file.hash) return file.hash;
  const auto found = std::ranges::find_if(
      hashes, [&](const FileIdentity& known) { return unchanged(file, known); });
  if (found == hashes.end()) return std::nullopt;
  return found->hash;
}

// An identity without a hash is not stored. Entries for the same unchanged file are dropped first,
// so each file appears once; the newest goes to the front and the list is cut to 64, so with 64
// stored, adding one drops the oldest at the back.
void FolderState::remember(const FileIdentity& file) {
  if (!file.hash) return;
  std::erase_if(hashes, [&](const FileIdentity& known) { return unchanged(file, known); });
  hashes.insert(hashes.begin(), file);
  if (hashes.size() > remembered_hashes) hashes.resize(remembered_hashes);
}

// Counts bracket depth outside strings, where a backslash skips the next character so an escaped
// quote does not end the string. Closers at depth 0 are ignored. With a max_depth of 2,
// {"a":[[1]]} reaches depth 3 and is refused before any parsing.
bool nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Every key is written, empty ones as null, and the hashes in list order, newest first. Invalid
// UTF-8 is replaced instead of throwing, and the text ends with a newline.
std::string state_text(const FolderState& state) {
  Json json = Json::object();
  json["version"] = format_version;
  json["bundle"] = entry_json(state.bundle);
  json["backup"] = entry_json(state.backup);
  if (state.original) {
    Json original{{"build", json_or_null(state.original->build)},
                  {"file", file_json(state.original->file)}};
    original["copied_from"] =
        state.original->copied_from ? file_json(*state.original->copied_from) : Json(nullptr);
    json["original"] = std::move(original);
  } else {
    json["original"] = nullptr;
  }
  json["game_build"] = json_or_null(state.game_build);
  json["hashes"] = Json::array();
  for (const auto& known : state.hashes) json["hashes"].push_back(file_json(known));
  return json.dump(1, '\t', false, Json::error_handler_t::replace) + "\n";
}

std::expected<FolderState, Error> parse_state(std::string_view text, std::size_t max_depth) {
  if (!nesting_within(text, max_depth)) return std::unexpected(std::string("nested too deeply"));
  // With exceptions off, bad syntax gives a discarded value, which is not an object, so it falls
  // to the error below.
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return std::unexpected(std::string("not a JSON object"));
  try {
    if (optional_member<int>(json, "version").value_or(format_version) > format_version) {
      return std::unexpected(std::string("written by a newer version of Torvane"));
    }
    FolderState state{entry_from(json.at("bundle")),
                      entry_from(json.at("backup")),
                      std::nullopt,
                      optional_member<std::string>(json, "game_build"),
                      {}};
    // The key "original" is required, but it may be null; copied_from may be missing or null.
    if (const Json& original = json.at("original"); !original.is_null()) {
      state.original = KeptOriginal{optional_member<std::string>(original, "build"),
                                    file_from(original.at("file")), std::nullopt};
      if (const auto from = original.find("copied_from");
          from != original.end() && !from->is_null()) {
        state.original->copied_from = file_from(*from);
      }
    }
    if (const auto hashes = json.find("hashes"); hashes != json.end()) {
      for (const Json& known : *hashes) {
        // Entries beyond the first 64 are skipped, the same bound remember keeps.
        if (state.hashes.size() < remembered_hashes) state.hashes.push_back(file_from(known));
      }
    }
    return state;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

LoadedState read_folder_state(const fs::path& game_bundle) {
  const fs::path file = state_file_of(game_bundle);
  struct stat info {};
  // lstat, so a link at the state's name is not followed. A missing file or a missing parent gives
  // no state and no error, which is distinct from a failure, which carries the error text.
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {std::nullopt, os_error_text(errno)};
  }
  const auto text = read_small_file(file, state_size_limit);
  if (!text) return {std::nullopt, text.error().text};
  auto state = parse_state(*text, state_depth_limit);
  if (!state) return {std::nullopt, state.error().text};
  return {std::move(*state), {}};
}

std::expected<void, Error> write_folder_state(const fs::path& game_bundle,
                                              const FolderState& state) {
  return replace_with_text(state_file_of(game_bundle), state_text(state));
}

void set_aside_damaged_state(const fs::path& game_bundle) {
  const fs::path file = state_file_of(game_bundle);
  // A file or a link at the name is replaced, never followed. A folder there is not one that
  // Torvane set aside before, a state file never being one, so it is kept, and the damaged
  // state goes to the next numbered name.
  fs::path aside = with_suffix(file, damaged_suffix);
  // The plain damaged name is used when it is free or holds anything but a folder, which is
  // removed first. Each folder found there moves the try on to the next number: if the plain name
  // is a folder, the name with ".2" appended is tried, then ".3".
  for (int n = 2;; ++n) {
    struct stat info {};
    const bool taken = ::lstat(aside.c_str(), &info) == 0;
    if (!taken || !S_ISDIR(info.st_mode)) {
      if (taken) ::unlink(aside.c_str());
      ::rename(file.c_str(), aside.c_str());
      return;
    }
    aside = with_suffix(file, std::string(damaged_suffix) + "." + std::to_string(n));
  }
}

}  // namespace torvane::state
