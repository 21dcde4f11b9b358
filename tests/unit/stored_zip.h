// SPDX-License-Identifier: MIT
// A zip archive built in memory, its entries stored as they are: a pack as a server sends it.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace torvane::test {

// `entries` as {path in the archive, content}.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::size_t total = 64 * 1024;
  for (const auto& [path, content] : entries) total += path.size() + content.size() + 1024;
  std::vector<char> buffer(total);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=store");
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [path, content] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return {buffer.data(), used};
}

}  // namespace torvane::test
