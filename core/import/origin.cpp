// SPDX-License-Identifier: MIT
#include "core/import/origin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "core/download/sha256.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/text_file.h"
#include "core/support/unique_fd.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

// The limit handed to read_small_file; a record it will not read is set aside like an unparsable
// one.
constexpr std::size_t origin_size_limit = 16 * 1024;
constexpr std::string_view damaged_suffix = ".damaged";

std::string text_member(const Json& json, const char* key) {
  const auto& value = json.at(key);
  // A present key of the wrong type throws just as at() does for a missing key, so origin_from
  // rejects the whole record either way.
  if (!value.is_string()) throw std::invalid_argument(key);
  return value.get<std::string>();
}

std::optional<std::string> optional_text_member(const Json& json, const char* key) {
  const auto found = json.find(key);
  // A missing or null entry means none; any other non-string value still throws.
  if (found == json.end() || found->is_null()) return std::nullopt;
  return text_member(json, key);
}

std::optional<Origin> origin_from(const Json& json) try {
  if (!json.is_object()) return std::nullopt;
  const auto& size = json.at("size");
  // Only a non-negative whole number is taken, so a negative or fractional size rejects the
  // record.
  if (!size.is_number_unsigned()) return std::nullopt;
  return Origin{text_member(json, "address"),
                text_member(json, "name"),
                text_member(json, "addedAt"),
                size.get<std::uint64_t>(),
                text_member(json, "sha256"),
                text_member(json, "headSha256"),
                optional_text_member(json, "entry"),
                {text_member(json, "etag"), text_member(json, "lastModified")}};
} catch (const std::exception&) {
  // Any missing key or wrong type ends here, so a partly filled record is never returned.
  return std::nullopt;
}

void set_aside(const fs::path& file) {
  const fs::path aside = file.string() + std::string(damaged_suffix);
  std::error_code ec;
  // An older damaged copy is removed first so the rename has a free name. Errors of either step
  // are ignored, and the caller goes on without an origin.
  fs::remove_all(aside, ec);
  fs::rename(file, aside, ec);
}

}  // namespace

Json origin_json(const Origin& origin) {
  return Json{{"address", origin.address},
              {"name", origin.name},
              {"addedAt", origin.added_at},
              {"size", origin.size},
              {"sha256", origin.sha256},
              {"headSha256", origin.head_sha256},
              {"entry", json_or_null(origin.entry)},
              {"etag", origin.validators.etag},
              {"lastModified", origin.validators.last_modified}};
}

std::string utc_text(std::time_t time) {
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  // The 32-byte buffer holds the 20 characters this format produces plus the terminating NUL.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string utc_now_text() {
  return utc_text(std::time(nullptr));
}

std::expected<std::string, Error> head_sha256_of(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  std::vector<char> head(origin_head_bytes);
  // A file shorter than origin_head_bytes is hashed over only the bytes it has.
  const auto got = read_up_to(fd.get(), head.data(), head.size());
  if (!got) return std::unexpected(os_error_text(got.error()));
  return download::sha256_hex(std::string_view(head.data(), *got));
}

std::expected<void, Error> write_origin(const fs::path& folder, const Origin& origin) {
  return replace_with_text(folder / origin_file_name, origin_json(origin).dump());
}

std::optional<Origin> read_origin(const fs::path& folder) {
  const fs::path file = folder / origin_file_name;
  struct stat info {};
  // Checked first so that a folder with no record returns nothing without anything being set
  // aside.
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  const auto text = read_small_file(file, origin_size_limit);
  // Parses with exceptions off. Text that does not parse yields a value that is not an object,
  // which origin_from turns away.
  auto origin = text ? origin_from(Json::parse(*text, nullptr, false)) : std::nullopt;
  // An unreadable, unparsable or incomplete record is renamed aside, so the next read finds none
  // and the collection counts as having no origin.
  if (!origin) set_aside(file);
  return origin;
}

}  // namespace torvane::importer
