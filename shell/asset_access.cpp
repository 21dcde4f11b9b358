#include "shell/asset_access.h"

#include <algorithm>

#include "core/installer/installer.h"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

bool is_inside(const fs::path& path, const fs::path& folder) {
  const auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
  return folder_end == folder.end() && path_at != path.end();
}

}  // namespace

std::vector<fs::path> collection_stores() {
  const auto store = installer::locate_collection_store();
  if (!store) return {};
  std::error_code ec;
  fs::path canonical = fs::canonical(*store, ec);
  if (ec) return {};
  return {std::move(canonical)};
}

std::optional<fs::path> allowed_asset(const fs::path& requested, std::span<const fs::path> stores) {
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path file = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  const bool inside = std::ranges::any_of(stores, [&](const fs::path& store) {
    const fs::path folder = fs::canonical(store, ec);
    return !ec && is_inside(file, folder);
  });
  if (!inside) return std::nullopt;
  return file;
}

}  // namespace torvane::shell
