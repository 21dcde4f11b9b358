#include "core/download/mediafire.h"

#include <optional>
#include <vector>

#include "core/support/log.h"
#include "core/support/regex.h"
#include "core/support/text.h"

namespace torvane::download {
namespace {

constexpr std::string_view log_tag = "[MediaFire] ";
constexpr std::string_view default_file_name = "art-characters-shared-player_assets_all.bundle";
constexpr std::size_t sample_limit = 1000;

enum class Accepts { either_host, download_host, anything };

struct PageMethod {
  std::string_view found_via;
  std::string pattern;
  Accepts accepts;
};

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
       Accepts::anything},
  };
}

bool accepted(std::string_view link, Accepts accepts, const FileHost& host) {
  const std::string download_host = host.download_host();
  switch (accepts) {
    case Accepts::either_host:
      return link.find(download_host) != std::string_view::npos ||
             link.find(host.domain) != std::string_view::npos;
    case Accepts::download_host:
      return link.find(download_host) != std::string_view::npos;
    case Accepts::anything:
      return true;
  }
  return false;
}

// Group 1 of the leftmost match of `pattern` in `text`; a pattern the engine rejects
// becomes the error.
std::expected<std::optional<std::string_view>, std::string> search(const std::string& pattern,
                                                                   std::string_view text) {
  auto compiled = Pattern::compile(pattern);
  if (!compiled) return std::unexpected("Regex error: " + compiled.error());
  return compiled->first_group(text);
}

std::string constructed_address(const FileHost& host, std::string_view id, std::string_view name) {
  std::string out = "https://" + host.download_host() + "/";
  out.append(id).append("/").append(name).append("/").append(name);
  return out;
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

std::expected<std::string, std::string> extract_mediafire_download_url(std::string_view page,
                                                                       std::string_view address,
                                                                       const FileHost& host) {
  log_line(std::string(log_tag) +
           "Extracting download URL from HTML (length: " + std::to_string(page.size()) + " chars)");

  for (const PageMethod& method : page_methods(host)) {
    auto found = search(method.pattern, page);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found || !accepted(**found, method.accepts, host)) continue;
    log_line(std::string(log_tag) + "Found URL via " + std::string(method.found_via) + ": " +
             std::string(**found));
    return std::string(**found);
  }

  const std::string domain = escape_pattern(host.domain);
  const std::string id_pattern = domain + "/file/([a-z0-9]+)";
  const std::string name_pattern = domain + "/file/[^/]+/([^/?#]+)";
  const std::string title_pattern =
      R"((?:<title>|<h1[^>]*>)[^<]*?([^/<>]+\.(?:bundle|zip|rar|7z|exe)))";

  auto id = search(id_pattern, address);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id) {
    auto name = search(name_pattern, address);
    if (!name) return std::unexpected(std::move(name.error()));
    if (*name) {
      const std::string direct = constructed_address(host, **id, trim_unicode_space(**name));
      log_line(std::string(log_tag) + "Constructed direct URL from original URL: " + direct);
      return direct;
    }
  } else {
    id = search(id_pattern, page);
    if (!id) return std::unexpected(std::move(id.error()));
  }
  if (*id) {
    auto title = search(title_pattern, page);
    if (!title) return std::unexpected(std::move(title.error()));
    if (*title) {
      const std::string direct = constructed_address(host, **id, trim_unicode_space(**title));
      log_line(std::string(log_tag) + "Constructed direct URL from file ID: " + direct);
      return direct;
    }
    const std::string direct = constructed_address(host, **id, default_file_name);
    log_line(std::string(log_tag) + "Constructed direct URL with default filename: " + direct);
    return direct;
  }

  log_line(std::string(log_tag) + "HTML sample (first 1000 chars): " + html_sample(page));
  return std::unexpected("Could not find MediaFire direct download URL in HTML");
}

}  // namespace torvane::download
