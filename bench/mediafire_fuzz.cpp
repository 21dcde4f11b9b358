// SPDX-License-Identifier: MIT
// libFuzzer target for the landing-page extraction. The input is the hosted address, a
// line feed, then the page. Besides the sanitizers' findings it stops on any answer that
// is neither a web address nor the fixed give-up reason.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/download/mediafire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every call logs, the sample line included; the fuzzer's own report goes to stderr.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view address = split == std::string_view::npos ? "" : input.substr(0, split);
  const std::string_view page = split == std::string_view::npos ? input : input.substr(split + 1);

  const auto direct = torvane::download::extract_mediafire_download_url(page, address);
  if (direct) {
    if (!direct->starts_with("http://") && !direct->starts_with("https://")) std::abort();
  } else if (direct.error().text != "Could not find MediaFire direct download URL in HTML") {
    std::abort();
  }
  return 0;
}
