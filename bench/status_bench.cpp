// SPDX-License-Identifier: MIT
// Measures get_install_status on a bundle of SIZE_MIB (default 1024): when nothing changed
// (metadata only) and when the bundle's time changed so that its content must be hashed,
// against `xxhsum -H2` (XXH3-128, Debian package xxhash) of the same file in the same run.
// The file is read from the page cache in every measurement: it was just written, and each
// figure is the median of several rounds.
//
// usage: status_bench [SIZE_MIB]   (files go under $TMPDIR, else /tmp; HOME is set there too)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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
#include "core/state/identity.h"
#include "core/state/state_file.h"
#include "core/state/status.h"

namespace {
namespace fs = std::filesystem;
using namespace torvane::state;

constexpr int rounds = 5;
constexpr int metadata_calls = 1000;

void fail(const std::string& what) {
  std::fprintf(stderr, "status_bench: %s\n", what.c_str());
  std::exit(1);
}

void write_bundle(const fs::path& path, std::size_t mib) {
  if (!torvane::bench::write_incompressible(path, mib, 7)) fail("cannot write " + path.string());
}

double median_seconds(int count, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

void xxhsum(const fs::path& file) {
  const std::string program = "xxhsum", option = "-H2", name = file.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(option.c_str()),
                  const_cast<char*>(name.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Its progress line on standard error is not ours to show.
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
    fail("cannot start xxhsum (Debian: apt-get install xxhash)");
  }
  ::posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("xxhsum failed");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "status-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("cannot create a temporary folder");
  const fs::path root = pattern;
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  const fs::path game = root / "library" / "steamapps" / "common" / "game";
  const fs::path bundle = game / "art-characters-shared-player_assets_all.bundle";

  write_bundle(bundle, mib);
  auto identity = identify(bundle);
  const auto hash = content_hash(bundle);
  if (!identity || !hash) fail("cannot read the bundle");
  identity->hash = *hash;
  FolderState state;
  state.bundle = BundleEntry{"Bench", Source::store, std::nullopt, *identity};
  if (!write_folder_state(bundle, state)) fail("cannot write the folder's state");

  const auto expect = [&](const char* expected) {
    if (get_install_status(bundle, {}).state != expected) {
      fail(std::string("status is not ") + expected);
    }
  };
  expect("collection");
  const double reference = median_seconds(rounds, [&] { xxhsum(bundle); });
  const double metadata = median_seconds(rounds,
                                         [&] {
                                           for (int i = 0; i < metadata_calls; ++i)
                                             expect("collection");
                                         }) /
                          metadata_calls;
  // A new time with the same content: the status must hash to say "collection".
  fs::last_write_time(bundle, fs::last_write_time(bundle) + std::chrono::seconds(1));
  const double hashed = median_seconds(rounds, [&] { expect("collection"); });

  std::printf("bundle                         %zu MiB\n", mib);
  std::printf("xxhsum -H2 (reference)         %10.3f ms\n", reference * 1e3);
  std::printf("get_install_status, unchanged  %10.3f ms   ratio %.5f\n", metadata * 1e3,
              metadata / reference);
  std::printf("get_install_status, must hash  %10.3f ms   ratio %.3f\n", hashed * 1e3,
              hashed / reference);
  fs::remove_all(root);
}
