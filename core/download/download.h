// SPDX-License-Identifier: MIT
// Downloads a hosted bundle into the game folder: follows redirects, resolves a MediaFire
// landing page, streams the body into a file of the downloads cache while telling the page
// how far it has got (`download-progress`), resumes a cut transfer, checks the size and the
// checksum and puts the file over the game bundle. A bundle already in the cache that the
// server confirms unchanged is installed without downloading it again.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/download/cache.h"
#include "core/download/mediafire.h"
#include "core/support/errors.h"
#include "core/support/events.h"
#include "core/support/http.h"
#include "core/support/stop.h"

namespace torvane::download {

struct Options {
  // The file host serves browsers, so the client introduces itself as one; a bundle of a
  // few hundred megabytes needs minutes on a slow line.
  http::Options client{
      .user_agent =
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/120.0.0.0 Safari/537.36",
      .time_limit = std::chrono::seconds(300),
      .redirect_limit = 10,
  };
  // The longest the whole download, retries included, waits without receiving a byte.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(300);
  // Decides which HTML answers are landing pages, and how they are resolved.
  FileHost host;
  // Where partial and finished downloads live; without one, nothing can be downloaded.
  std::optional<std::filesystem::path> cache_folder = default_cache_folder();
  CacheLimits cache_limits;
  // Before the first retry of a cut transfer; doubled before each further one.
  std::chrono::milliseconds retry_delay{1000};
};

// The bundle to fetch, as the hosted table gives it.
struct Source {
  std::string address;
  // The bundle's SHA-256 in hex, when the table has one.
  std::optional<std::string> sha256;
};

inline constexpr std::string_view cancelled_text = "Download cancelled";
// What a stopped download answers: cancelled_text, of kind cancelled.
inline Error cancelled_error() {
  return Error(ErrorKind::cancelled, std::string(cancelled_text));
}

// A downloaded bundle, checked, in the downloads folder.
struct Downloaded {
  std::filesystem::path file;
  std::uint64_t size = 0;
  // What the server said of this version of the file, and the file's SHA-256 (hex).
  Validators validators;
  std::string sha256;
  // True when `file` is a one-off name that the caller must move away or delete; false
  // when it is the cache's own copy, which stays for the next install.
  bool temporary = false;
  // Set when the server could not be reached and the cache's copy was used unconfirmed:
  // when that copy was downloaded, which the user is told.
  std::optional<std::chrono::system_clock::time_point> unconfirmed_copy_of;
};

// "Installed the copy downloaded on {YYYY-MM-DD, local date}; the server could not be
// reached": the answer of an install that used an unconfirmed copy.
std::string unconfirmed_copy_text(std::chrono::system_clock::time_point downloaded);

// Fetches `source` into the downloads folder, sending `download-progress` events through
// `events`, and gives the checked file. Stops with a cancelled error soon after `stop` is
// requested, keeping a partial file that can be resumed.
std::expected<Downloaded, Error> download_to_cache(EventSink& events, const Source& source,
                                                   const Options& options = {},
                                                   StopToken stop = {});

// Lets go of a download that could not be used (its import failed): a one-off file is
// deleted, and the cache forgets its copy and record, so that it keeps only what was used.
void discard(const Downloaded& downloaded, const Source& source, const Options& options = {});

// What a server's answer to a conditional request says of its file, before any of the
// file is read.
struct FileHead {
  // 304: the file is still the one the validators describe.
  bool not_modified = false;
  Validators validators;
  std::optional<std::uint64_t> size;
};

struct Probe {
  FileHead head;
  // SHA-256 (hex) of the first bytes of the file, when they were asked for.
  std::optional<std::string> body_head_sha256;
};

// Asks whether `source`'s file still is the one `known` describes, through landing pages
// and redirects as a download goes, without downloading it: of a changed file only the
// first `body_bytes(head)` bytes are read (none without `body_bytes`), for their SHA-256.
std::expected<Probe, Error> probe_file(
    const Source& source, const Validators& known,
    const std::function<std::size_t(const FileHead&)>& body_bytes = {}, const Options& options = {},
    StopToken stop = {});

// download_to_cache, then puts the bundle at `game_bundle`; answers what download_to_cache
// gave (its file may now be the game bundle itself).
std::expected<Downloaded, Error> download_bundle(EventSink& events, const Source& source,
                                                 const std::filesystem::path& game_bundle,
                                                 const Options& options = {}, StopToken stop = {});

}  // namespace torvane::download
