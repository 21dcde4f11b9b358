// SPDX-License-Identifier: MIT
// Times the landing-page extraction on the pages that cost it the most: a large page that
// matches nothing (every pattern scans it to the end), a landing page of real size, and
// a page of unterminated download anchors that drives a backtracking engine into seconds.
// The reference is a plain substring search over the same page in the same run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/download/mediafire.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string repeated_to(std::string_view block, std::size_t size) {
  std::string page;
  page.reserve(size + block.size());
  while (page.size() < size) page.append(block);
  page.resize(size);
  return page;
}

std::string page_matching_nothing(std::size_t size) {
  return repeated_to(
      "<div class=\"row\"><a class=\"nav-link\" href=\"https://cdn.example.org/assets/app.js\" "
      "title=\"About\">About</a><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit; var "
      "kN = 'x'; downloadUrl: none.</p><img src=\"/img/x.png\" alt=\"file\"></div>\n",
      size);
}

std::string landing_page() {
  const std::string head = repeated_to(
      "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}"
      "</script><link rel=\"stylesheet\" href=\"https://static.example.net/css/site.css\">\n",
      110 * 1024);
  const std::string button =
      "<a class=\"input popsok\" aria-label=\"Download file\" "
      "href=\"https://download2390.mediafire.com/abcd1234efgh/k9z8y7x6w5/"
      "art-characters-shared-player_assets_all.bundle\" id=\"downloadButton\">Download (412.5MB)"
      "</a>\n";
  const std::string tail = repeated_to(
      "<li><a href=\"/help/\">Help</a></li><li><a href=\"/about/\">About</a></li>\n", 60 * 1024);
  return head + button + tail;
}

std::string unterminated_anchors(std::size_t size) {
  return repeated_to("<a aria-label=\"Download file\" href=https://x/ ", size);
}

// Best of a few runs, in milliseconds.
double best_ms(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// The extraction logs every outcome on standard output; the figures go there too, so the
// log is sent to /dev/null while the clock runs.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

void measure(const char* name, const std::string& page) {
  const std::string address = "https://www.example.org/share";
  double extract_ms = 0;
  double scan_ms = 0;
  bool found = false;
  {
    QuietStdout quiet;
    extract_ms = best_ms([&] {
      found = torvane::download::extract_mediafire_download_url(page, address).has_value();
    });
    volatile std::size_t sink = 0;
    scan_ms = best_ms([&] { sink = sink + page.find("needle-that-is-absent"); });
  }
  std::printf("%-34s %9.2f MB %10.2f ms %9.1f MB/s  %7.1fx substring scan  %s\n", name,
              static_cast<double>(page.size()) / 1e6, extract_ms,
              static_cast<double>(page.size()) / 1e6 / (extract_ms / 1e3), extract_ms / scan_ms,
              found ? "found" : "not found");
}

}  // namespace

int main() {
  std::printf("%-34s %12s %13s %14s  %s\n", "page", "size", "extraction", "throughput",
              "vs reference");
  measure("matches nothing, 0.5 MB", page_matching_nothing(500'000));
  measure("matches nothing, 5 MB", page_matching_nothing(5'000'000));
  measure("landing page", landing_page());
  measure("unterminated anchors, 0.5 MB", unterminated_anchors(500'000));
  measure("unterminated anchors, 5 MB", unterminated_anchors(5'000'000));
}
