// SPDX-License-Identifier: MIT
#include "core/state/record.h"

#include "core/settings/settings.h"
#include "core/support/errors.h"
#include "core/support/folders.h"
#include "core/support/json.h"
#include "core/support/text.h"
#include "core/support/text_file.h"

namespace torvane::state {
namespace fs = std::filesystem;

namespace {

// Two spellings of one folder (a trailing separator, a link) share one record.
std::string key_of(const fs::path& install_directory) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(install_directory, ec), ec);
  if (ec || canonical.empty()) canonical = install_directory;
  return path_text(canonical);
}

template <typename T>
std::optional<T> optional_from(const Json& json, const char* key) {
  const Json& value = json.at(key);
  if (value.is_null()) return std::nullopt;
  return value.get<T>();
}

Json file_json(const FileIdentity& file) {
  return Json{{"size", file.size},
              {"mtime_ns", file.mtime_ns},
              {"inode", file.inode},
              {"hash", json_or_null(file.hash)}};
}

FileIdentity file_from(const Json& json) {
  return FileIdentity{json.at("size").get<std::uint64_t>(), json.at("mtime_ns").get<std::int64_t>(),
                      json.at("inode").get<std::uint64_t>(),
                      optional_from<std::string>(json, "hash")};
}

Json entry_json(const std::optional<BundleEntry>& entry) {
  if (!entry) return nullptr;
  Json json{{"collection", json_or_null(entry->collection)}, {"source", entry->source}};
  json["file"] = file_json(entry->file);
  return json;
}

std::optional<BundleEntry> entry_from(const Json& json) {
  if (json.is_null()) return std::nullopt;
  return BundleEntry{optional_from<std::string>(json, "collection"),
                     json.at("source").get<Source>(), file_from(json.at("file"))};
}

Json record_json(const InstallRecord& record) {
  Json json = Json::object();
  json["bundle"] = entry_json(record.bundle);
  json["game_build"] = json_or_null(record.game_build);
  json["backup"] = entry_json(record.backup);
  if (record.original) {
    json["original"] = {{"build", json_or_null(record.original->build)},
                        {"file", file_json(record.original->file)}};
  } else {
    json["original"] = nullptr;
  }
  return json;
}

InstallRecord record_from(const Json& json) {
  InstallRecord record{entry_from(json.at("bundle")),
                       optional_from<std::string>(json, "game_build"),
                       entry_from(json.at("backup")), std::nullopt};
  if (const Json& original = json.at("original"); !original.is_null()) {
    record.original =
        KeptOriginal{optional_from<std::string>(original, "build"), file_from(original.at("file"))};
  }
  return record;
}

std::expected<fs::path, std::string> record_path() {
  const auto folder = settings::get_config_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / record_file_name;
}

// Every folder's record; an empty table when there is no file yet.
std::expected<Json, std::string> load_table(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return Json::object();
  const auto text = read_utf8_file(file);
  if (!text) return std::unexpected(text.error());
  Json table = Json::parse(*text, nullptr, false);
  if (!table.is_object()) return std::unexpected(std::string("not a JSON object"));
  return table;
}

}  // namespace

std::expected<std::optional<InstallRecord>, std::string> load_install_record(
    const fs::path& install_directory) {
  const auto file = record_path();
  if (!file) return std::unexpected(file.error());
  const auto table = load_table(*file);
  if (!table) return std::unexpected(table.error());
  const auto found = table->find(key_of(install_directory));
  if (found == table->end()) return std::optional<InstallRecord>();
  try {
    return record_from(*found);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> save_install_record(const fs::path& install_directory,
                                                     const InstallRecord& record) {
  const auto file = record_path();
  if (!file) return std::unexpected(file.error());
  if (const std::error_code ec = create_folders(file->parent_path())) {
    return std::unexpected(os_error_text(ec));
  }
  // A damaged file must not stop the install it records: its records are given up.
  Json table = load_table(*file).value_or(Json::object());
  table[key_of(install_directory)] = record_json(record);
  return write_text_file_atomically(*file,
                                    table.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace torvane::state
