// SPDX-License-Identifier: MIT
#include "core/platform/platform.h"

#include <cstdlib>

#include "core/support/home.h"

namespace torvane::platform {
namespace fs = std::filesystem;
namespace {

// An unset, empty or relative variable answers none, so the caller falls back to the home-based
// default: XDG_DATA_HOME=share is ignored just as an unset one is.
std::optional<fs::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// An XDG folder: its variable's value, else the default below the home folder.
std::optional<fs::path> xdg_folder(const std::optional<fs::path>& value,
                                   const std::optional<fs::path>& home, const fs::path& below) {
  if (value) return value;
  if (home) return *home / below;
  // With neither a variable nor a home folder there is no folder. Each place built on this one
  // through joined stays absent too, instead of becoming a relative path.
  return std::nullopt;
}

// Absence carries through, so a table entry built on a missing home folder is absent rather than a
// path relative to the working folder.
std::optional<fs::path> joined(const std::optional<fs::path>& base, const fs::path& tail) {
  if (!base) return std::nullopt;
  return *base / tail;
}

// The game's folder inside a Steam library, shared by both tables; each appends the asset path of
// the build Steam runs there.
const fs::path game_folder = fs::path("steamapps") / "common" / "Football Manager 26";

bool runs_installed(const Environment& environment) {
  // lexically_normal keeps a trailing separator as an empty filename: "/usr/bin/" stays
  // "/usr/bin/". Taking the parent then gives "/usr/bin", so both spellings compare equal.
  const auto normal = [](const fs::path& path) {
    fs::path form = path.lexically_normal();
    return form.has_filename() ? form : form.parent_path();
  };
  // Without a program folder the program counts as not installed, and the working folder stays in
  // use.
  return environment.program_folder &&
         normal(*environment.program_folder) == normal(environment.install_prefix / "bin");
}

}  // namespace

Environment Environment::of_process() {
  std::error_code ec;
  // On failure ec is set and the path comes back empty, so program_folder ends up none.
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  // The same ec is passed again and is set afresh here, so the check below judges only the prefix.
  // A prefix that cannot be resolved is kept as the build gave it.
  fs::path prefix = fs::weakly_canonical(TORVANE_INSTALL_PREFIX, ec);
  if (ec) prefix = TORVANE_INSTALL_PREFIX;
  return Environment{.home = home_dir(),
                     .config_home = absolute_variable("XDG_CONFIG_HOME"),
                     .data_home = absolute_variable("XDG_DATA_HOME"),
                     .cache_home = absolute_variable("XDG_CACHE_HOME"),
                     .install_prefix = std::move(prefix),
                     .program_folder = executable.has_parent_path()
                                           ? std::optional(executable.parent_path())
                                           : std::nullopt};
}

// There is no XDG lookup on macOS: every place hangs off the home folder and is absent without
// one.
Places macos_places(const Environment& environment) {
  const auto support = joined(environment.home, fs::path("Library") / "Application Support");
  const auto steam = joined(support, "Steam");
  Places places;
  places.settings_folder = joined(support, "Torvane-Selector");
  if (steam) places.steam_candidates.push_back(*steam);
  places.game_asset_subpath = game_folder / "fm.app" / "Contents" / "Resources" / "Data" /
                              "StreamingAssets" / "aa" / "StandaloneOSX";
  places.fallback_install_directory = joined(steam, places.game_asset_subpath);
  places.downloads_cache =
      joined(environment.home, fs::path("Library") / "Caches" / "Torvane" / "downloads");
  return places;
}

Places linux_places(const Environment& environment) {
  const auto& home = environment.home;
  const auto data_home = xdg_folder(environment.data_home, home, fs::path(".local") / "share");
  const auto data_steam = joined(data_home, "Steam");
  const auto user_store = joined(data_home, fs::path("torvane") / "Collections");
  Places places;
  places.settings_folder =
      joined(xdg_folder(environment.config_home, home, ".config"), "Torvane-Selector");
  // Every root Steam may have, each read: ~/.steam/root and ~/.steam/steam are the links
  // Steam keeps to its folder (Debian's steam-installer points them at
  // ~/.steam/debian-installation), then the native folder, Flatpak's two homes and Snap's.
  const fs::path flatpak = ".var/app/com.valvesoftware.Steam";
  // The order is the preference order. find_library_lists keeps the first candidate whose list
  // resolves to a given canonical file, so the links and their target count once.
  for (const auto& candidate :
       {joined(home, fs::path(".steam") / "root"), joined(home, fs::path(".steam") / "steam"),
        data_steam, joined(home, fs::path(".steam") / "debian-installation"),
        joined(home, flatpak / ".local/share/Steam"), joined(home, flatpak / "data/Steam"),
        joined(home, fs::path("snap/steam/common/.local/share/Steam"))}) {
    if (candidate) places.steam_candidates.push_back(*candidate);
  }
  // Flatpak's Steam sees its own folder as the home folder and writes its list so.
  if (home) places.steam_sandbox = SandboxHome{*home, *home / flatpak};
  // The game's Windows build, run through Proton.
  places.game_asset_subpath =
      game_folder / "fm_Data" / "StreamingAssets" / "aa" / "StandaloneWindows64";
  places.fallback_install_directory = joined(data_steam, places.game_asset_subpath);
  if (user_store) places.extra_stores.push_back(*user_store);
  // The store below the install prefix is added even without a home folder, after the user's own
  // store.
  places.extra_stores.push_back(environment.install_prefix / "share" / "torvane" / "Collections");
  places.first_start_store = user_store;
  places.home_trash = joined(data_home, "Trash");
  places.downloads_cache =
      joined(xdg_folder(environment.cache_home, home, ".cache"), fs::path("torvane") / "downloads");
  // The working folder is used only when the program runs from outside {install_prefix}/bin.
  places.uses_working_folder = !runs_installed(environment);
  return places;
}

Places places_for(Os os, const Environment& environment) {
  // Any Os other than macos gets the Linux table.
  return os == Os::macos ? macos_places(environment) : linux_places(environment);
}

Places current_places() {
  // The environment is read again on each call, so a changed HOME or XDG variable takes effect at
  // once.
  return places_for(current_os, Environment::of_process());
}

}  // namespace torvane::platform
