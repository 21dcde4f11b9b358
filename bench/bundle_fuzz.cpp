// SPDX-License-Identifier: MIT
// libFuzzer target for the asset-bundle reader. The input is the whole file. Besides the
// sanitizers' findings it stops on an error text of a kind the reader never gives, and on
// an answer whose texts are not printable.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/bundle/reader.h"

namespace {

bool printable(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span bytes(reinterpret_cast<const std::byte*>(data), size);
  const auto info = torvane::bundle::read_bundle(torvane::bundle::memory_source(bytes));
  if (info) {
    if (!printable(info->unity_version) || !printable(info->player_version) || info->size != size)
      std::abort();
    return 0;
  }
  const std::string_view text = info.error().text;
  if (text != "Not a Unity asset bundle" && !text.starts_with("The bundle is damaged: ") &&
      !text.starts_with("Unsupported Unity bundle format version "))
    std::abort();
  return 0;
}
