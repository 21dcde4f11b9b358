#include "shell/asset_access.h"

#include <algorithm>

#include "core/support/files.h"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

bool is_inside(const fs::path& path, const fs::path& folder) {
  const auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
  return folder_end == folder.end() && path_at != path.end();
}

// The candidates of the collection searches, in their order; the first that exists is the
// store they use.
std::vector<fs::path> store_candidates() {
  std::vector<fs::path> candidates{"Collections", "../Collections", "./Collections"};
  std::error_code ec;
  if (const fs::path cwd = fs::current_path(ec); !ec) candidates.push_back(cwd / "Collections");
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && executable.has_parent_path()) {
    const fs::path folder = executable.parent_path();
    candidates.push_back(folder / "Collections");
    candidates.push_back(folder / ".." / "Resources" / "Collections");
    candidates.push_back(folder / ".." / ".." / "Collections");
    candidates.push_back(folder / ".." / ".." / ".." / "Collections");
  }
  return candidates;
}

}  // namespace

std::vector<fs::path> collection_stores() {
  for (const fs::path& candidate : store_candidates()) {
    if (!path_exists(candidate)) continue;
    std::error_code ec;
    fs::path store = fs::canonical(candidate, ec);
    if (ec) return {};
    return {std::move(store)};
  }
  return {};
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
