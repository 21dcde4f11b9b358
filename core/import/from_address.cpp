// SPDX-License-Identifier: MIT
#include "core/import/from_address.h"

#include <algorithm>
#include <vector>

#include "core/import/names.h"
#include "core/import/origin.h"
#include "core/import/versions.h"
#include "core/support/http.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A broken escape is kept as it stands: the result only suggests a name.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> path_segments(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
  url = url.substr(0, url.find_first_of("?#"));
  std::vector<std::string_view> segments;
  const auto path_start = url.find('/');
  if (path_start == std::string_view::npos) return segments;
  url.remove_prefix(path_start + 1);
  while (!url.empty()) {
    const auto end = url.find('/');
    if (const auto segment = url.substr(0, end); !segment.empty()) segments.push_back(segment);
    if (end == std::string_view::npos) break;
    url.remove_prefix(end + 1);
  }
  return segments;
}

std::string lower_case(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

bool is_sha256(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) { return hex_value(c) >= 0; });
}

// The file's name as the address gives it ("Gold Boots.zip"); empty when it gives none.
std::string file_name_from_address(std::string_view url, const download::FileHost& host) {
  const auto segments = path_segments(url);
  if (segments.empty()) return {};
  std::string_view segment = segments.back();
  const auto site = http::web_address_host(url);
  const bool landing_page =
      site && (lower_case(*site) == host.domain || lower_case(*site).ends_with("." + host.domain));
  if (landing_page && segments.size() >= 3 && segments[0] == "file") segment = segments[2];
  const std::string file = percent_decoded(segment);
  if (file.find('/') != std::string::npos || file.find('\0') != std::string::npos) return {};
  return file;
}

}  // namespace

std::string name_from_address(std::string_view url, const download::FileHost& host) {
  return name_from_file(fs::path(file_name_from_address(url, host)));
}

std::expected<ImportAnswer, std::string> add_collection_from_url(const fs::path& store,
                                                                 const AddressRequest& request,
                                                                 EventSink& events,
                                                                 const download::Options& options,
                                                                 StopToken stop) {
  const auto site = http::web_address_host(request.url);
  if (!site) return std::unexpected(std::string(web_address_only_text));
  const bool checked = request.sha256 && !request.sha256->empty();
  if (checked && !is_sha256(*request.sha256)) {
    return std::unexpected("The checksum is not a SHA-256 sum (64 hexadecimal digits)");
  }
  std::string name = request.name.value_or(name_from_address(request.url, options.host));
  if (name.empty()) name = *site;
  // Refused before the download rather than after minutes of it.
  if (auto usable = check_place(store, name, request.replace); !usable) {
    return std::unexpected(usable.error());
  }

  download::Source source{request.url, {}};
  if (checked) source.sha256 = *request.sha256;
  auto downloaded = download::download_to_cache(events, source, options, stop);
  if (!downloaded) return std::unexpected(std::move(downloaded.error().text));
  std::string shown_as = file_name_from_address(request.url, options.host);
  if (shown_as.empty()) shown_as = *site;
  auto answer = import_into_place(
      store, {downloaded->file, name, request.entry, shown_as}, request.replace, events,
      [&](const fs::path& folder) -> std::expected<void, std::string> {
        const auto head = head_sha256_of(downloaded->file);
        if (!head) return std::unexpected("Error reading the download: " + head.error());
        return write_origin(folder, {request.url, name_from_address(request.url, options.host),
                                     utc_now_text(), downloaded->size, downloaded->sha256, *head,
                                     request.entry, downloaded->validators});
      });
  if (downloaded->temporary) {
    std::error_code ec;
    fs::remove(downloaded->file, ec);
  }
  return answer;
}

std::expected<ImportAnswer, std::string> add_collection_from_url(const AddressRequest& request,
                                                                 EventSink& events,
                                                                 StopToken stop) {
  const auto store = user_store();
  if (!store) return std::unexpected(store.error());
  return add_collection_from_url(*store, request, events, download::Options(), stop);
}

}  // namespace torvane::importer
