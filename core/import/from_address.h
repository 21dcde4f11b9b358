// SPDX-License-Identifier: MIT
// Adding a collection from a web address: the file is fetched into the downloads cache the
// way hosted bundles are (landing pages, resume, retry, checksum) and then imported like a
// chosen file. Nothing is written into the game folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/download/download.h"
#include "core/import/import.h"
#include "core/support/errors.h"
#include "core/support/events.h"
#include "core/support/http.h"
#include "core/support/stop.h"

namespace torvane::importer {

inline constexpr std::string_view web_address_only_text =
    "Only web addresses (http or https) can be added";

struct AddressRequest {
  std::string url;
  // The collection's name; taken from the address when absent.
  std::optional<std::string> name;
  // The file's SHA-256 in hex, when its author published one.
  std::optional<std::string> sha256;
  // Which bundle of an archive with several.
  std::optional<std::string> entry;
  // As ImportRequest's: refuses the game's own bundle.
  BundleCheck check_bundle = {};
  // Replaces the collection of that name, keeping its version as the previous one.
  bool replace = false;
};

// `url` as it will be fetched, or the text that says why it cannot be: the one test of a
// web address for the page's field and for an addition.
std::expected<http::WebAddress, Error> check_web_address(std::string_view url);

// The name an address suggests: the file name in its path without the extensions of bundles
// and archives. A landing page of the file host (".../file/<id>/<file name>/file") names the
// file in the middle of its path.
std::string name_from_address(std::string_view url, const download::FileHost& host = {});

// The file's name as the address gives it ("Gold Boots.zip"); empty when it gives none.
std::string file_name_from_address(std::string_view url, const download::FileHost& host = {});

// Downloads `request.url` and imports the file into `store`. Once `stop` is requested, ends
// with an error of kind cancelled ("Download cancelled" while downloading, "Cancelled"
// after) and adds nothing.
std::expected<ImportAnswer, Error> add_collection_from_url(const std::filesystem::path& store,
                                                           const AddressRequest& request,
                                                           EventSink& events,
                                                           const download::Options& options = {},
                                                           StopToken stop = {});

// The same into the user's store.
std::expected<ImportAnswer, Error> add_collection_from_url(const AddressRequest& request,
                                                           EventSink& events, StopToken stop = {});

}  // namespace torvane::importer
