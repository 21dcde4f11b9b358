// SPDX-License-Identifier: MIT
#include "core/import/from_address.h"

#include <vector>

#include "core/import/names.h"
#include "core/import/origin.h"
#include "core/import/versions.h"
#include "core/support/http.h"
#include "core/support/text.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

std::vector<std::string_view> path_segments(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
  // The query and fragment are cut before the path is looked for, so a '/' inside them never makes
  // a segment.
  url = url.substr(0, url.find_first_of("?#"));
  std::vector<std::string_view> segments;
  const auto path_start = url.find('/');
  if (path_start == std::string_view::npos) return segments;
  url.remove_prefix(path_start + 1);
  while (!url.empty()) {
    const auto end = url.find('/');
    if (const auto segment = url.substr(0, end); !segment.empty()) segments.push_back(segment);
    // The last segment needs this break: npos + 1 wraps to zero, so remove_prefix would leave
    // `url` unchanged and the loop would never end.
    if (end == std::string_view::npos) break;
    url.remove_prefix(end + 1);
  }
  return segments;
}


}  // namespace

// Takes the last path segment. On a landing page of the file host, taken when http::host_within
// accepts the address for `host.domain`, it takes the third segment instead. For example,
// ".../file/123/Gold%20Boots.zip/file" has the segments {"file", "123", "Gold%20Boots.zip",
// "file"}, so the answer is "Gold Boots.zip".
std::string file_name_from_address(std::string_view url, const download::FileHost& host) {
  const auto segments = path_segments(url);
  if (segments.empty()) return {};
  std::string_view segment = segments.back();
  if (http::host_within(url, host.domain) && segments.size() >= 3 && segments[0] == "file") {
    segment = segments[2];
  }
  const auto file = http::percent_decode(segment);
  // A segment that fails to decode gives an empty name. So does one that decodes to a '/' (from
  // "%2F"), so the name never carries a path separator.
  if (!file || file->find('/') != std::string::npos) return {};
  return *file;
}

// The user-name fault has its own text; every other fault of http::web_address gets
// web_address_only_text.
std::expected<http::WebAddress, Error> check_web_address(std::string_view url) {
  auto address = http::web_address(url);
  if (address) return std::move(*address);
  return std::unexpected(std::string(address.error() == http::AddressFault::user_name
                                         ? http::user_name_text
                                         : web_address_only_text));
}

std::string name_from_address(std::string_view url, const download::FileHost& host) {
  return name_from_file(fs::path(file_name_from_address(url, host)));
}

// The steps run in order: the address, the checksum's form, the name and its place, the download,
// then the import with its origin record. Every step that fails ends the call with its error.
std::expected<ImportAnswer, Error> add_collection_from_url(const fs::path& store,
                                                           const AddressRequest& request,
                                                           EventSink& events,
                                                           const download::Options& options,
                                                           StopToken stop) {
  const auto address = check_web_address(request.url);
  if (!address) return std::unexpected(address.error());
  // An empty checksum string counts as none given, so it is neither tested nor handed to the
  // download.
  const bool checked = request.sha256 && !request.sha256->empty();
  if (checked && !is_sha256(*request.sha256)) {
    return std::unexpected("The checksum is not a SHA-256 sum (64 hexadecimal digits)");
  }
  std::string name = request.name.value_or(name_from_address(address->url, options.host));
  if (name.empty()) name = address->host;
  // Refused before the download rather than after minutes of it.
  if (auto usable = check_place(store, name, request.replace); !usable) {
    return std::unexpected(usable.error());
  }

  download::Source source{address->url, {}};
  if (checked) source.sha256 = *request.sha256;
  auto downloaded = download::download_to_cache(events, source, options, stop);
  if (!downloaded) return std::unexpected(std::move(downloaded.error()));
  // Messages use the address's file name, because the downloaded file's own name in the cache
  // means nothing to the user.
  std::string shown_as = file_name_from_address(address->url, options.host);
  if (shown_as.empty()) shown_as = address->host;
  auto answer = import_into_place(
      store, {downloaded->file, name, request.entry, shown_as, request.check_bundle},
      request.replace, events,
      [&](const fs::path& folder) -> std::expected<void, Error> {
        // Given the new collection's folder, this records where it came from: the address, the
        // name the address suggests, the time, the download's size and SHA-256, the hash of its
        // head, the entry and the download's validators. Any error from reading the head is
        // prefixed.
        const auto head = head_sha256_of(downloaded->file);
        if (!head) return std::unexpected(head.error().prefixed("Error reading the download: "));
        return write_origin(folder, {address->url, name_from_address(address->url, options.host),
                                     utc_now_text(), downloaded->size, downloaded->sha256, *head,
                                     request.entry, downloaded->validators});
      },
      stop);
  // The cache keeps a copy only of what was added.
  if (!answer || downloaded->temporary) download::discard(*downloaded, source, options);
  return answer;
}

// Uses the user's store and default download options.
std::expected<ImportAnswer, Error> add_collection_from_url(const AddressRequest& request,
                                                           EventSink& events, StopToken stop) {
  const auto store = user_store();
  if (!store) return std::unexpected(store.error());
  return add_collection_from_url(*store, request, events, download::Options(), stop);
}

}  // namespace torvane::importer
