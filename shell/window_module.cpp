// SPDX-License-Identifier: MIT
// Finding and loading the window module beside the program (a build tree) or in its library
// folder (an installed program).
#include <dlfcn.h>

#include <array>
#include <filesystem>

#include "shell/window.h"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

std::array<fs::path, 2> module_candidates() {
  std::error_code ec;
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  return {folder / TORVANE_WINDOW_MODULE,
          folder.parent_path() / TORVANE_LIBRARY_SUBDIR / TORVANE_WINDOW_MODULE};
}

std::expected<void*, Error> load_module() {
  std::string reasons;
  for (const auto& candidate : module_candidates()) {
    std::error_code ec;
    if (!fs::exists(candidate, ec)) continue;
    // RTLD_NOW: a module that does not fit this program fails here, not halfway through.
    if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    reasons = dlerror();
  }
  if (reasons.empty()) reasons = std::string(TORVANE_WINDOW_MODULE) + " not found";
  return std::unexpected("cannot load the window module: " + reasons);
}

}  // namespace

std::expected<void, Error> run_window(const AppConfig& config, const WindowOptions& options) {
  auto handle = load_module();
  if (!handle) return std::unexpected(handle.error());
  void* symbol = dlsym(*handle, window_entry_name);
  if (symbol == nullptr)
    return std::unexpected("cannot load the window module: " + std::string(dlerror()));
  std::expected<void, Error> outcome;
  reinterpret_cast<WindowEntry*>(symbol)(config, options, outcome);
  return outcome;
}

}  // namespace torvane::shell
