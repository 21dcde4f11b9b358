// SPDX-License-Identifier: MIT
#include "shell/asset_access.h"

#include <algorithm>
#include <array>

#include "core/catalogue/catalogue.h"
#include "core/installer/installer.h"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

// True only when every component of `folder` matches the start of `path` and `path` has at least
// one more component, so the folder itself does not count. The check works on whole components,
// not text: folder /s/a and path /s/a/p.png give true, but path /s/ab/p.png fails at "a" against
// "ab".
bool is_inside(const fs::path& path, const fs::path& folder) {
  const auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
  return folder_end == folder.end() && path_at != path.end();
}

// The size test runs before `subspan`, so a short head gives false and never reads past its end.
// An empty `bytes` still needs `at` bytes in the head. Each char is compared as unsigned char so
// that bytes such as 0xff match the head's values.
bool has_bytes(std::span<const unsigned char> head, std::size_t at, std::string_view bytes) {
  return head.size() >= at + bytes.size() &&
         std::ranges::equal(head.subspan(at, bytes.size()), bytes, {}, {},
                            [](char c) { return static_cast<unsigned char>(c); });
}

// A RIFF container is a WebP picture only with "WEBP" after its chunk size.
struct Signature {
  // Bytes the file must begin with.
  std::string_view start;
  // Bytes required at offset 8; an empty view asks for nothing there except a head of at least
  // eight bytes.
  std::string_view at_eight;
  // Media type returned on a match; it views a literal, so it outlives any call.
  std::string_view type;
};

constexpr std::array signatures = {
    Signature{"\x89PNG\r\n\x1a\n", "", "image/png"},
    Signature{"\xff\xd8\xff", "", "image/jpeg"},
    Signature{"GIF87a", "", "image/gif"},
    Signature{"GIF89a", "", "image/gif"},
    Signature{"RIFF", "WEBP", "image/webp"},
};

}  // namespace

// Tries the signatures in table order and returns the type of the first one whose bytes at 0 and
// at 8 both match.
std::optional<std::string_view> picture_type(std::span<const unsigned char> head) {
  const auto found = std::ranges::find_if(signatures, [&](const Signature& signature) {
    return has_bytes(head, 0, signature.start) && has_bytes(head, 8, signature.at_eight);
  });
  if (found == signatures.end()) return std::nullopt;
  return found->type;
}

// Each store that `fs::canonical` cannot resolve, such as a folder that does not exist, is dropped
// without an error, so the result may hold zero, one or two paths.
std::vector<fs::path> collection_stores() {
  const auto store = installer::locate_collection_store();
  if (!store) return {};
  std::vector<fs::path> stores;
  std::error_code ec;
  // The located store always comes first; the added-collections store derived from it may be
  // absent.
  for (const auto& listed : {std::optional(*store), catalogue::added_collections_store(*store)}) {
    if (!listed) continue;
    fs::path canonical = fs::canonical(*listed, ec);
    if (!ec) stores.push_back(std::move(canonical));
  }
  return stores;
}

// Relative paths are refused before `canonical`, so no answer depends on the current folder.
// Because `canonical` follows links and removes "..", a link inside a store that points outside it
// is refused.
std::optional<fs::path> allowed_asset(const fs::path& requested, std::span<const fs::path> stores) {
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path file = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  const bool inside = std::ranges::any_of(stores, [&](const fs::path& store) {
    // Each store is made canonical again, so the check holds even for stores not taken from
    // `collection_stores`; a store that cannot be resolved matches nothing.
    const fs::path folder = fs::canonical(store, ec);
    return !ec && is_inside(file, folder);
  });
  if (!inside) return std::nullopt;
  return file;
}

}  // namespace torvane::shell
