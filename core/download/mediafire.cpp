// SPDX-License-Identifier: MIT
#include "core/download/mediafire.h"

#include <optional>
#include <vector>

#include "core/support/bundle_name.h"
#include "core/support/errors.h"
#include "core/support/http.h"
#include "core/support/log.h"
#include "core/support/regex.h"
#include "core/support/text.h"

namespace torvane::download {
namespace {

constexpr std::string_view log_tag = "MediaFire";
constexpr std::size_t sample_limit = 1000;

enum class Accepts { either_host, download_host, anything };

struct PageMethod {
  std::string_view found_via;
  std::string pattern;
  Accepts accepts;
};

std::string id_pattern(const FileHost& host) {
  return escape_pattern(host.domain) + "/file/([a-z0-9]+)";
}

std::string name_pattern(const FileHost& host) {
  return escape_pattern(host.domain) + "/file/[^/]+/([^/?#]+)";
}

constexpr std::string_view title_pattern =
    R"((?:<title>|<h1[^>]*>)[^<]*?([^/<>]+\.(?:bundle|zip|rar|7z|exe)))";

std::vector<PageMethod> page_methods(const FileHost& host) {
  const std::string domain = escape_pattern(host.domain);
  const std::string download_host = escape_pattern(host.download_host());
  return {
      {"aria-label method",
       R"(<a[^>]*aria-label\s*=\s*["']Download\s+file["'][^>]*href\s*=\s*["'](https?://[^"']+)["'])",
       Accepts::either_host},
      {"button class method",
       R"(<a[^>]*class\s*=\s*["'][^"']*download[^"']*["'][^>]*href\s*=\s*["'](https?://[^"']+)["'])",
       Accepts::either_host},
      {"kNO variable", R"(var\s+kNO\s*=\s*["'](https?://[^"']+)["'])", Accepts::either_host},
      {"JSON pattern", R"((?:"downloadUrl"|downloadUrl)\s*[:=]\s*["'](https?://[^"']+)["'])",
       Accepts::either_host},
      {"href pattern", R"(href\s*=\s*["'](https?://[^"']*download[^"']*mediafire[^"']*)["'])",
       Accepts::download_host},
      {"data attribute",
       R"(data-downloadurl\s*=\s*["'](https?://[^"']*download[^"']*mediafire[^"']*)["'])",
       Accepts::download_host},
      {"direct pattern", "(https?://" + download_host + R"(/[^\s"'<>]+))", Accepts::anything},
      {"any mediafire pattern", R"((https?://[^"']*)" + domain + R"(/[^"']*download[^"']*))",
       Accepts::either_host},
  };
}

// A link counts by the host it leads to: a page may mention the file host's name in a
// path, a query or a user-info part of a link that leads anywhere else.
bool accepted(std::string_view link, Accepts accepts, const FileHost& host) {
  switch (accepts) {
    case Accepts::either_host:
      return http::host_within(link, host.domain);
    case Accepts::download_host:
      return http::host_within(link, host.download_host());
    case Accepts::anything:
      return true;
  }
  return false;
}

// Group 1 of the leftmost match of `pattern` in `text`; a pattern the engine rejects
// becomes the error.
std::expected<std::optional<std::string_view>, Error> search(const std::string& pattern,
                                                             std::string_view text) {
  auto compiled = Pattern::compile(pattern);
  if (!compiled) return prefixed_error("Regex error: ", compiled);
  return compiled->first_group(text);
}

// The searches in one page. One pass of all patterns together first tells which of them
// match at all, so on a large page only those get a scan of their own.
class PageSearch {
 public:
  PageSearch(std::string_view page, std::vector<std::string> patterns)
      : page_(page), patterns_(std::move(patterns)) {
    if (auto set = PatternSet::compile(patterns_)) matching_ = set->matching(page_);
  }

  std::expected<std::optional<std::string_view>, Error> group(std::size_t index) const {
    if (matching_ && !(*matching_)[index]) return std::nullopt;
    return search(patterns_[index], page_);
  }

 private:
  std::string_view page_;
  std::vector<std::string> patterns_;
  std::optional<std::vector<bool>> matching_;
};

std::string constructed_address(const FileHost& host, std::string_view id, std::string_view name) {
  std::string out = "https://" + host.download_host() + "/";
  out.append(id).append("/").append(name).append("/").append(name);
  return out;
}

// The name comes from page text or the hosted address and may hold spaces and other bytes
// that an address cannot carry as they are: the address gets it percent-encoded, while
// the log line shows it as it stands.
std::string announce_constructed(const FileHost& host, std::string_view id, std::string_view name,
                                 std::string_view how) {
  log_line(log_tag, "Constructed direct URL " + std::string(how) + ": " +
                        constructed_address(host, id, name));
  return constructed_address(host, id, http::encode_path_segment(name));
}

// The page's first bytes for the log, cut where a character starts so that a multi-byte
// character is never split.
std::string html_sample(std::string_view page) {
  if (page.size() <= sample_limit) return std::string(page);
  std::size_t cut = sample_limit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(page[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  return std::string(page.substr(0, cut)) + "...";
}

}  // namespace

std::expected<std::string, Error> extract_mediafire_download_url(std::string_view page,
                                                                 std::string_view address,
                                                                 const FileHost& host) {
  log_line(log_tag,
           "Extracting download URL from HTML (length: " + std::to_string(page.size()) + " chars)");

  const std::vector<PageMethod> methods = page_methods(host);
  std::vector<std::string> page_patterns;
  for (const PageMethod& method : methods) page_patterns.push_back(method.pattern);
  const std::size_t page_id = page_patterns.size();
  page_patterns.push_back(id_pattern(host));
  const std::size_t page_title = page_patterns.size();
  page_patterns.emplace_back(title_pattern);
  const PageSearch in_page(page, std::move(page_patterns));

  for (std::size_t i = 0; i < methods.size(); ++i) {
    auto found = in_page.group(i);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found || !accepted(**found, methods[i].accepts, host)) continue;
    log_line(log_tag,
             "Found URL via " + std::string(methods[i].found_via) + ": " + std::string(**found));
    return std::string(**found);
  }

  auto id = search(id_pattern(host), address);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id) {
    auto name = search(name_pattern(host), address);
    if (!name) return std::unexpected(std::move(name.error()));
    if (*name) {
      return announce_constructed(host, **id, trim_unicode_space(**name), "from original URL");
    }
  } else {
    id = in_page.group(page_id);
    if (!id) return std::unexpected(std::move(id.error()));
  }
  if (*id) {
    auto title = in_page.group(page_title);
    if (!title) return std::unexpected(std::move(title.error()));
    if (*title)
      return announce_constructed(host, **id, trim_unicode_space(**title), "from file ID");
    return announce_constructed(host, **id, bundle_file_name, "with default filename");
  }

  log_line(log_tag, "HTML sample (first 1000 chars): " + html_sample(page));
  return std::unexpected("Could not find MediaFire direct download URL in HTML");
}

}  // namespace torvane::download
