// SPDX-License-Identifier: MIT
// Both platforms' tables, worked out from hand-made environments: each case names the
// places that differ from the home-only defaults.
#include "core/platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/unit/sandbox.h"

namespace torvane::platform {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Relative to a library root. Linux expects this Windows asset layout, as the Linux test below
// checks.
const fs::path windows_assets =
    "steamapps/common/Football Manager 26/fm_Data/StreamingAssets/aa/StandaloneWindows64";
const fs::path mac_assets =
    "steamapps/common/Football Manager 26/fm.app/Contents/Resources/Data/StreamingAssets/aa/"
    "StandaloneOSX";

// Sets only the home folder and install prefix. Every XDG field is left empty, so cases show the
// home-derived defaults.
Environment at_home(const fs::path& home) {
  return Environment{.home = home, .install_prefix = "/opt/torvane"};
}

TEST(Platform, MacPlacesFollowTheHomeFolderOnly) {
  Environment environment = at_home("/Users/me");
  // XDG variables mean nothing on a Mac.
  environment.config_home = "/xdg/config";
  environment.data_home = "/xdg/data";
  environment.cache_home = "/xdg/cache";
  const Places places = macos_places(environment);
  EXPECT_EQ(places.settings_folder, "/Users/me/Library/Application Support/Torvane-Selector");
  EXPECT_EQ(places.steam_candidates, Paths{"/Users/me/Library/Application Support/Steam"});
  EXPECT_EQ(places.steam_sandbox, std::nullopt);
  EXPECT_EQ(places.game_asset_subpath, mac_assets);
  EXPECT_EQ(places.fallback_install_directory,
            "/Users/me/Library/Application Support/Steam" / mac_assets);
  EXPECT_EQ(places.extra_stores, Paths{});
  EXPECT_EQ(places.first_start_store, std::nullopt);
  EXPECT_EQ(places.downloads_cache, "/Users/me/Library/Caches/Torvane/downloads");
  EXPECT_STREQ(opener(Os::macos), "open");
}

TEST(Platform, MacPlacesWithoutAHomeFolder) {
  // Without a home folder, each home-derived place is absent rather than relative.
  const Places places = macos_places(Environment{.install_prefix = "/opt/torvane"});
  EXPECT_EQ(places.settings_folder, std::nullopt);
  EXPECT_EQ(places.steam_candidates, Paths{});
  EXPECT_EQ(places.fallback_install_directory, std::nullopt);
  EXPECT_EQ(places.downloads_cache, std::nullopt);
}

TEST(Platform, LinuxPlacesFollowTheXdgBaseDirectories) {
  struct Case {
    const char* name;
    Environment environment;
    std::optional<fs::path> settings, data_steam, user_store, cache;
  };
  // An empty optional marks a place that cannot be worked out. The third case shows XDG folders
  // alone suffice for settings and stores, but not for the download cache.
  const Case cases[] = {
      {"home only", at_home("/home/me"), "/home/me/.config/Torvane-Selector",
       "/home/me/.local/share/Steam", "/home/me/.local/share/torvane/Collections",
       "/home/me/.cache/torvane/downloads"},
      {"XDG folders set",
       {.home = "/home/me",
        .config_home = "/cfg",
        .data_home = "/data",
        .cache_home = "/cache",
        .install_prefix = "/opt/torvane"},
       "/cfg/Torvane-Selector",
       "/data/Steam",
       "/data/torvane/Collections",
       "/cache/torvane/downloads"},
      {"XDG folders without a home folder",
       {.config_home = "/cfg", .data_home = "/data", .install_prefix = "/opt/torvane"},
       "/cfg/Torvane-Selector",
       "/data/Steam",
       "/data/torvane/Collections",
       std::nullopt},
      {"no home folder, no XDG folder",
       {.install_prefix = "/opt/torvane"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // extra_stores holds the user store when one is known, then always the prefix's shared store.
    // For example, prefix /opt/torvane gives /opt/torvane/share/torvane/Collections.
    const Places places = linux_places(c.environment);
    EXPECT_EQ(places.settings_folder, c.settings);
    EXPECT_EQ(places.game_asset_subpath, windows_assets);
    EXPECT_EQ(places.fallback_install_directory,
              c.data_steam ? std::optional(*c.data_steam / windows_assets) : std::nullopt);
    EXPECT_EQ(places.first_start_store, c.user_store);
    Paths stores;
    if (c.user_store) stores.push_back(*c.user_store);
    stores.push_back("/opt/torvane/share/torvane/Collections");
    EXPECT_EQ(places.extra_stores, stores);
    EXPECT_EQ(places.downloads_cache, c.cache);

    // Expected candidate order: the two .steam links under home, then the data-home folder
    // (XDG_DATA_HOME or ~/.local/share), then the remaining home installs, including the sandboxed
    // ones.
    Paths steam;
    const auto& home = c.environment.home;
    if (home) steam.insert(steam.end(), {*home / ".steam/root", *home / ".steam/steam"});
    if (c.data_steam) steam.push_back(*c.data_steam);
    if (home) {
      steam.insert(steam.end(), {*home / ".steam/debian-installation",
                                 *home / ".var/app/com.valvesoftware.Steam/.local/share/Steam",
                                 *home / ".var/app/com.valvesoftware.Steam/data/Steam",
                                 *home / "snap/steam/common/.local/share/Steam"});
    }
    EXPECT_EQ(places.steam_candidates, steam);
    // The sandbox pairs the real home with the sandboxed app's own folder, and exists only when a
    // home folder does.
    EXPECT_EQ(places.steam_sandbox,
              home ? std::optional(SandboxHome{*home, *home / ".var/app/com.valvesoftware.Steam"})
                   : std::nullopt);
  }
  EXPECT_STREQ(opener(Os::gnu_linux), "xdg-open");
}

// The installed program (running from {prefix}/bin) leaves the working folder alone; a
// build tree, or a program copied anywhere else, uses it.
TEST(Platform, OnlyTheInstalledProgramLeavesTheWorkingFolderAlone) {
  struct Case {
    const char* name;
    std::optional<fs::path> program_folder;
    fs::path prefix;
    bool uses_working_folder;
  };
  // The program folder must equal {prefix}/bin once trailing separators and "." segments are
  // removed. A folder below it, or another prefix's bin, does not count.
  const Case cases[] = {
      {"installed under /usr", "/usr/bin", "/usr", false},
      {"installed under the default prefix", "/usr/local/bin", "/usr/local", false},
      {"separators and dot segments do not matter", "/usr/./bin/", "/usr/", false},
      {"a build tree", "/home/me/src/torvane/build", "/usr/local", true},
      {"another prefix's bin", "/usr/bin", "/usr/local", true},
      {"a folder below the prefix's bin", "/usr/bin/extra", "/usr", true},
      {"the program's folder unknown", std::nullopt, "/usr", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Environment environment = at_home("/home/me");
    environment.install_prefix = c.prefix;
    environment.program_folder = c.program_folder;
    EXPECT_EQ(linux_places(environment).uses_working_folder, c.uses_working_folder);
  }
  // On a Mac the working folder is used even from the default prefix's bin.
  Environment installed_mac = at_home("/Users/me");
  installed_mac.program_folder = "/opt/torvane/bin";
  EXPECT_TRUE(macos_places(installed_mac).uses_working_folder);
}

// Only absolute XDG values count; a relative or empty one leaves the default in force.
class ProcessEnvironment : public test::Sandbox {};

// Environment::of_process reads the live environment. The Sandbox supplies `home`, and the set_env
// calls above change only the XDG variables.
TEST_F(ProcessEnvironment, ReadsHomeAndAbsoluteXdgValues) {
  set_env("XDG_CONFIG_HOME", "relative/config");
  set_env("XDG_DATA_HOME", "/abs/data");
  set_env("XDG_CACHE_HOME", "");
  const Environment environment = Environment::of_process();
  EXPECT_EQ(environment.home, home);
  EXPECT_EQ(environment.config_home, std::nullopt);
  EXPECT_EQ(environment.data_home, "/abs/data");
  EXPECT_EQ(environment.cache_home, std::nullopt);
  EXPECT_EQ(linux_places(environment).settings_folder, home / ".config/Torvane-Selector");
}

}  // namespace
}  // namespace torvane::platform
