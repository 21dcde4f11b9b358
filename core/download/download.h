// Downloads a hosted bundle into the game folder: follows redirects, resolves a MediaFire
// landing page, streams the body into a temporary file while telling the page how far it
// has got (`download-progress`), checks the size and copies the file over the game bundle.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/download/mediafire.h"
#include "core/support/events.h"
#include "core/support/http.h"

namespace torvane::download {

struct Settings {
  // The file host serves browsers, so the client introduces itself as one; a bundle of a
  // few hundred megabytes needs minutes on a slow line.
  http::Settings client{
      .user_agent =
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/120.0.0.0 Safari/537.36",
      .time_limit = std::chrono::seconds(300),
      .redirect_limit = 10,
  };
  // Decides which HTML answers are landing pages, and how they are resolved.
  FileHost host;
};

// Fetches `address` and puts the bundle it serves at `game_bundle`, sending
// `download-progress` events through `events`. The error is the text the user sees.
std::expected<void, std::string> download_bundle(EventSink& events, std::string_view address,
                                                 const std::filesystem::path& game_bundle,
                                                 const Settings& settings = {});

}  // namespace torvane::download
