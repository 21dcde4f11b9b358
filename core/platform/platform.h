// SPDX-License-Identifier: MIT
// Where things live on each operating system: the settings folder, Steam, the game's asset
// folder inside a Steam library, the collection stores beyond those near the program, the
// downloads cache and the desktop's opener. Each platform's table is plain data worked out
// from an Environment, so both tables can be checked on any machine; the build picks one.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace torvane::platform {

enum class Os { macos, gnu_linux };

#ifdef __APPLE__
inline constexpr Os current_os = Os::macos;
#else
inline constexpr Os current_os = Os::gnu_linux;
#endif

// What the places are worked out from.
struct Environment {
  std::optional<std::filesystem::path> home{};
  // XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME; a relative value is ignored, as the
  // XDG base directory rules require, and the home-based default applies.
  std::optional<std::filesystem::path> config_home{};
  std::optional<std::filesystem::path> data_home{};
  std::optional<std::filesystem::path> cache_home{};
  // Where the program is installed (the build's CMAKE_INSTALL_PREFIX).
  std::filesystem::path install_prefix;
  // The running program's folder, when it can be had. {install_prefix}/bin means the
  // installed program; anywhere else, a build tree.
  std::optional<std::filesystem::path> program_folder{};

  // Read afresh on every call: HOME (else the user database), the XDG variables and the
  // running program's folder.
  static Environment of_process();
};

// A Steam that runs in a sandbox with a home folder of its own, at the real home's path: the
// folders its library list names below `home` lie below `folder` on the host.
struct SandboxHome {
  std::filesystem::path home;
  std::filesystem::path folder;

  bool operator==(const SandboxHome&) const = default;
};

struct Places {
  // Absent when neither a home folder nor an XDG value gives one.
  std::optional<std::filesystem::path> settings_folder;
  // Where Steam may live, in the order they are preferred.
  std::vector<std::filesystem::path> steam_candidates;
  // Flatpak's Steam, whose candidates lie in its sandbox's home; absent where no Steam runs
  // in a sandbox of that kind.
  std::optional<SandboxHome> steam_sandbox;
  // The game's asset folder relative to a Steam library: the build that Steam runs here.
  std::filesystem::path game_asset_subpath;
  // The asset folder in the default Steam library, answered when the search finds nothing.
  std::optional<std::filesystem::path> fallback_install_directory;
  // Collection stores tried after those near the working folder and the program.
  std::vector<std::filesystem::path> extra_stores;
  // Created and listed empty when no store exists, so that a first start shows where
  // collections belong instead of an error; absent where the missing store is an error.
  std::optional<std::filesystem::path> first_start_store;
  // Where downloaded bundles may be kept between runs.
  std::optional<std::filesystem::path> downloads_cache;
  // Whether the working folder may hold the collection store and the `.env` file. The
  // desktop starts the installed program in the home folder, where a photos folder named
  // Collections or a stray .env is no setting of Torvane's; a build tree keeps both.
  bool uses_working_folder = true;
  // The desktop's trash on the home file system (freedesktop.org layout: files/ and info/);
  // absent where the desktop keeps its trash some other way.
  std::optional<std::filesystem::path> home_trash;
};

Places macos_places(const Environment& environment);
Places linux_places(const Environment& environment);

Places places_for(Os os, const Environment& environment);

// This build's table for the process environment at the time of the call.
Places current_places();

// The program that shows a folder or opens an address with the desktop's default handler,
// looked up through PATH.
constexpr const char* opener(Os os) {
  return os == Os::macos ? "open" : "xdg-open";
}

}  // namespace torvane::platform
