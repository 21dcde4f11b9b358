// SPDX-License-Identifier: MIT
// Turns a MediaFire landing page into the address of the file itself: eight text patterns
// tried in a fixed order, then an address built from the file's id. Every outcome is logged
// under the "MediaFire" tag.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "core/support/errors.h"

namespace torvane::download {

// The file host's names. The build fixes them; tests may point them elsewhere.
struct FileHost {
  // Registrable domain in lower case ("mediafire.com"): marks landing-page addresses and
  // the links the page methods accept.
  std::string domain = build::file_host_domain;

  // The direct-download server: every constructed address goes there.
  std::string download_host() const { return "download." + domain; }
};

// The direct address found in `page` (the landing page that `address` answered with), or
// the reason why none was found.
std::expected<std::string, Error> extract_mediafire_download_url(std::string_view page,
                                                                 std::string_view address,
                                                                 const FileHost& host = {});

}  // namespace torvane::download
