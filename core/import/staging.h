// SPDX-License-Identifier: MIT
// A collection being written: a hidden folder inside the store, so that it is on the store's
// file system, whose content is renamed into place only once it is complete. A process
// killed halfway leaves only the hidden folder, which no listing shows and a later import
// sweeps away.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/support/errors.h"

namespace torvane::importer {

inline constexpr std::string_view staged_gone_text =
    "The collection waiting to be added is no longer there. Add its file again.";

class Staging {
 public:
  // Creates store/.import-XXXXXX/collection/.
  static std::expected<Staging, Error> create(const std::filesystem::path& store);

  // The hidden folder that `id()` named, when it is still there. Only a name `create` could
  // have made is taken, and neither folder may be a link, so no other folder is ever reached.
  static std::expected<Staging, Error> reopen(const std::filesystem::path& store,
                                              std::string_view id);

  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  Staging(const Staging&) = delete;
  ~Staging();

  // Where the collection's files are written.
  const std::filesystem::path& folder() const { return folder_; }

  // The hidden folder's name, which names a staged collection from one command to the next.
  std::string id() const { return root_.filename().string(); }

  // Leaves the hidden folder in place when this object goes, for a later command to publish
  // or discard.
  void keep() { root_.clear(); }

  // Flushes the folder and renames it to store/`name`, never over anything already there
  // (the error then names the clash); the hidden folder goes with it.
  std::expected<void, Error> publish(const std::string& name);

 private:
  Staging(std::filesystem::path store, std::filesystem::path root);

  std::filesystem::path store_;
  std::filesystem::path root_;
  std::filesystem::path folder_;
};

// Deletes the hidden folders that killed imports left in `store`, once older than `age`.
void sweep_stale_staging(const std::filesystem::path& store,
                         std::chrono::seconds age = std::chrono::hours(1));

}  // namespace torvane::importer
