// SPDX-License-Identifier: MIT
// Measures what a user's install and removal cost: `torvane invoke install_collection`
// and `remove_installed_collection` as processes, on a game folder that holds the game's
// own bundle, against `cp` + `sync -f` of the same bundle measured in the same run. A cold
// install is the first into a game folder whose state knows nothing yet; a warm one is a
// reinstall, where the state already knows every file involved.
// As root with mkfs.xfs at hand (Debian: apt-get install xfsprogs) it also installs on an
// XFS loop image made with reflink, where a 4 GiB bundle should cost about what 1 MiB does.
//
// usage: install_bench [SIZE_MIB]   (default 1024; files go under $TMPDIR, else /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_process.h"
#include "core/installer/installer.h"
#include "core/state/state_file.h"

namespace {
namespace fs = std::filesystem;
using torvane::bench::Run;
using torvane::bench::run_program;
using torvane::bench::seconds_after_sync;
using torvane::catalogue::bundle_file_name;

constexpr int rounds = 3;

void fail(const std::string& what) {
  std::fprintf(stderr, "install_bench: %s\n", what.c_str());
  std::exit(1);
}

void write_bundle(const fs::path& path, std::size_t mib, unsigned seed) {
  if (!torvane::bench::write_incompressible(path, mib, seed)) fail("cannot write " + path.string());
}

void must(const std::vector<std::string>& args) {
  if (!run_program(args).ok) fail(args[0] + " failed");
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

std::string folder_argument(const fs::path& game) {
  std::string quoted = "\"";
  for (const char c : game.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// One user's install of `collection` into `game`, as the program's own process.
double timed_install(const std::string& collection, const fs::path& game, long* peak_rss_kib) {
  Run result;
  const double time = seconds_after_sync([&] {
    result = run_program({TORVANE_BINARY, "invoke", "install_collection",
                  R"({"collectionName":")" + collection + R"(","installDirectory":)" +
                      folder_argument(game) + "}"});
  });
  if (!result.ok) fail("install failed");
  if (peak_rss_kib) *peak_rss_kib = std::max(*peak_rss_kib, result.peak_rss_kib);
  return time;
}

double timed_removal(const fs::path& game) {
  bool ok = false;
  const double time = seconds_after_sync([&] {
    ok = run_program({TORVANE_BINARY, "invoke", "remove_installed_collection",
              R"({"installDirectory":)" + folder_argument(game) + "}"})
             .ok;
  });
  if (!ok || fs::exists(game / torvane::installer::backup_file_name)) fail("removal failed");
  return time;
}

// Makes the next install a first one: the game folder keeps no state and no kept original.
void forget_state(const fs::path& game) {
  const fs::path bundle = game / bundle_file_name;
  fs::remove(torvane::state::state_file_of(bundle));
  fs::remove(torvane::state::kept_original_of(bundle));
}

// The reference: the system's cp of the same bundle to a new file, flushed to the disk as
// the installer flushes its copy.
double timed_cp(const fs::path& source, const fs::path& copy) {
  const double time = seconds_after_sync([&] {
    must({"cp", source.string(), copy.string()});
    must({"sync", "-f", copy.string()});
  });
  fs::remove(copy);
  return time;
}

// What every command pays before it starts: the program's own start-up.
double timed_start_up() {
  bool ok = false;
  const double time = seconds_after_sync([&] {
    ok = run_program({TORVANE_BINARY, "invoke", "get_current_version"}).ok;
  });
  if (!ok) fail("get_current_version failed");
  return time;
}

// What dropping the installed bundle costs the file system whoever does it: a removal puts
// the backup in its place, so the bundle's last name goes.
double timed_rm(const fs::path& file) {
  return seconds_after_sync([&] {
    must({"rm", file.string()});
    must({"sync", "-f", file.parent_path().string()});
  });
}

bool have_program(const std::string& name) {
  return run_program({"sh", "-c", "command -v " + name}).ok;
}

// The same install on an XFS image made with reflink: a clone shares the blocks, so the
// install should not grow with the bundle. Prints both medians, or why the case was skipped.
void reflink_case(const fs::path& root) {
  if (::geteuid() != 0) {
    std::printf("reflink XFS case skipped: needs root to mount a loop image\n");
    return;
  }
  if (!have_program("mkfs.xfs")) {
    std::printf("reflink XFS case skipped: no mkfs.xfs (apt-get install xfsprogs)\n");
    return;
  }
  const fs::path image = root / "xfs.img";
  const fs::path mount = root / "xfs";
  fs::create_directories(mount);
  must({"truncate", "-s", "6G", image.string()});
  must({"mkfs.xfs", "-q", "-m", "reflink=1", image.string()});
  if (!run_program({"mount", "-o", "loop", image.string(), mount.string()}).ok) {
    std::printf("reflink XFS case skipped: the loop image cannot be mounted here\n");
    return;
  }
  const fs::path game = mount / "game";
  write_bundle(mount / "Collections" / "Big" / bundle_file_name, 4096, 3);
  write_bundle(mount / "Collections" / "Small" / bundle_file_name, 1, 4);
  write_bundle(game / bundle_file_name, 1, 5);
  fs::current_path(mount);
  std::vector<double> big, small;
  for (int round = 0; round < rounds; ++round) {
    small.push_back(timed_install("Small", game, nullptr));
    timed_removal(game);
    big.push_back(timed_install("Big", game, nullptr));
    timed_removal(game);
  }
  fs::current_path(root);
  must({"umount", mount.string()});
  fs::remove(image);

  std::printf("reflink XFS: install 4 GiB %7.3f s, 1 MiB %7.3f s   %.2f x   (goal <= 2 x)\n",
              median(big), median(small), median(big) / median(small));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  if (mib == 0) fail("usage: install_bench [SIZE_MIB]");
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "install-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a folder in the temporary folder");
  const fs::path root = pattern;
  fs::current_path(root);
  // Nothing of the user's own settings or caches may take part.
  ::setenv("HOME", (root / "home").c_str(), 1);

  const fs::path source = root / "Collections" / "Bench" / bundle_file_name;
  const fs::path game = root / "game";
  write_bundle(source, mib, 1);
  write_bundle(game / bundle_file_name, mib, 2);

  // Each round starts and ends with the game's own bundle in place and no backup: the
  // install backs it up and puts the collection's in, the removal puts it back.
  std::vector<double> cp_times, cold_times, warm_times, removal_times, start_up_times, rm_times;
  long peak_rss_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    start_up_times.push_back(timed_start_up());
    must({"cp", source.string(), (root / "rm-me").string()});
    rm_times.push_back(timed_rm(root / "rm-me"));
    cp_times.push_back(timed_cp(source, root / "cp-copy"));
    forget_state(game);
    cold_times.push_back(timed_install("Bench", game, &peak_rss_kib));
    removal_times.push_back(timed_removal(game));
    warm_times.push_back(timed_install("Bench", game, &peak_rss_kib));
    removal_times.push_back(timed_removal(game));
  }

  std::printf("bundle %zu MiB, game bundle in place, median of %d rounds, each step after sync\n",
              mib, rounds);
  const double cp = median(cp_times);
  std::printf("cp + sync -f (reference)           %7.3f s\n", cp);
  // A first install also keeps a copy of the game's own bundle: two copies.
  std::printf("install_collection, cold           %7.3f s   %.3f x cp + sync   (goal <= 2.3 x)\n",
              median(cold_times), median(cold_times) / cp);
  std::printf("install_collection, warm           %7.3f s   %.3f x cp + sync   (goal <= 1.15 x)\n",
              median(warm_times), median(warm_times) / cp);
  std::printf("remove_installed_collection        %7.3f s   %.3f x cp + sync   (goal <= 0.05 x)\n",
              median(removal_times), median(removal_times) / cp);
  std::printf(
      "  of which, outside the swap: start-up (invoke get_current_version) %.3f s,\n"
      "  rm of the %zu MiB bundle + sync -f %.3f s\n",
      median(start_up_times), mib, median(rm_times));
  std::printf("peak resident memory of an install %6.1f MiB\n",
              static_cast<double>(peak_rss_kib) / 1024.0);

  reflink_case(root);
  fs::current_path("/");
  fs::remove_all(root);
  return 0;
}
