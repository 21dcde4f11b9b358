// SPDX-License-Identifier: MIT
// Measures what adding a collection costs a user: `torvane invoke import_collection` as a
// process, from a stored zip, from a deflated zip and from a plain bundle, against
// `bsdtar -xOf ARCHIVE ENTRY > FILE && sync -f FILE` and `cp` + `sync -f` of the same files
// measured in the same run; reading a bundle's identity; the import's peak memory.
//
// usage: import_bench [SIZE_MIB]   (default 1024; files go under $TMPDIR, else /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_process.h"
#include "core/bundle/bundle.h"

namespace {
namespace fs = std::filesystem;
using torvane::bench::Run;
using torvane::bench::run_program;
using torvane::bench::seconds_after_sync;

// Prints the reason on standard error and exits with status 1, so no figures are printed after a
// broken step.
void fail(const std::string& what) {
  std::fprintf(stderr, "import_bench: %s\n", what.c_str());
  std::exit(1);
}

// A real uncompressed bundle whose content, after its small head, does not compress.
void write_bundle(const fs::path& path, std::size_t mib) {
  // The head is given the whole file's length in bytes, so 1024 MiB gives 1073741824 and the
  // resource node covers every byte after the head; the fixed seed 7 makes each run write the same
  // content.
  const std::string head = torvane::bench::unity_bundle_head(std::uint64_t{mib} << 20);
  if (!torvane::bench::write_incompressible(path, mib, 7, head)) {
    fail("cannot write " + path.string());
  }
}

void must(const std::vector<std::string>& args) {
  // The message names the program and its first argument, so a failed archive step reads as
  // "bsdtar --format failed".
  if (!run_program(args).ok) fail(args[0] + " " + (args.size() > 1 ? args[1] : "") + " failed");
}

// One printed row: both times are in seconds, the ratio is torvane over reference, and `goal` is
// only printed, never checked.
struct Side {
  const char* what;
  double torvane;
  double reference;
  const char* reference_name;
  const char* goal;
};

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes std::stoul throw; with no argument the bundle is 1024 MiB.
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = fs::path(tmp != nullptr ? tmp : "/tmp") / "torvane-import-bench";
  // Removing leftovers from an earlier run keeps the imports from meeting earlier collections
  // under the same names.
  fs::remove_all(root);
  fs::create_directories(root / "source");
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  // The inspection below reads the first import's bundle from this folder.
  const fs::path store = root / "data" / "torvane" / "Collections";
  const fs::path bundle = root / "source" / "boots.bundle";

  std::printf("writing a %zu MiB bundle and its zips...\n", mib);
  write_bundle(bundle, mib);
  must({"bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf",
        (root / "stored.zip").string(), "-C", (root / "source").string(), "boots.bundle"});
  must({"bsdtar", "--format", "zip", "-cf", (root / "deflated.zip").string(), "-C",
        (root / "source").string(), "boots.bundle"});

  long peak = 0;
  int round = 0;
  // Each call takes the next name: the stored zip becomes "Bench 1", the deflated zip "Bench 2"
  // and the plain bundle "Bench 3", so no two imports share a name and "Bench 1" is the one
  // inspected.
  const auto import = [&](const fs::path& file) {
    const std::string args =
        "{\"path\":\"" + file.string() + "\",\"name\":\"Bench " + std::to_string(++round) + "\"}";
    const Run done = run_program({TORVANE_BINARY, "invoke", "import_collection", args});
    if (!done.ok) fail("import of " + file.string() + " failed");
    peak = std::max(peak, done.peak_rss_kib);
  };
  const fs::path out = root / "out.bundle";
  const auto extract = [&](const fs::path& file) {
    // The "sh" after the script fills $0, so the archive and the output file arrive as $1 and $2,
    // quoted against spaces.
    must({"sh", "-c", "bsdtar -xOf \"$1\" boots.bundle > \"$2\" && sync -f \"$2\"", "sh",
          file.string(), out.string()});
    fs::remove(out);
  };
  const auto copy = [&] {
    must({"sh", "-c", "cp \"$1\" \"$2\" && sync -f \"$2\"", "sh", bundle.string(), out.string()});
    fs::remove(out);
  };

  std::vector<Side> sides;
  // For each archive the import runs before its reference, and each is timed after a sync.
  for (const char* zip : {"stored.zip", "deflated.zip"}) {
    const fs::path file = root / zip;
    const double ours = seconds_after_sync([&] { import(file); });
    const double theirs = seconds_after_sync([&] { extract(file); });
    sides.push_back({zip, ours, theirs, "bsdtar -xOf + sync", "<= 1.10"});
  }
  const double plain = seconds_after_sync([&] { import(bundle); });
  const double cp = seconds_after_sync(copy);
  sides.push_back({"plain .bundle", plain, cp, "cp + sync", "<= 1.05"});

  // This is a single in-process call, timed once rather than as a median.
  const auto start = std::chrono::steady_clock::now();
  const auto info = torvane::bundle::inspect_bundle(
      store / "Bench 1" / "art-characters-shared-player_assets_all.bundle");
  const double inspect_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::printf("\n%-16s %12s %12s %8s  %s\n", "import of", "torvane (s)", "reference (s)", "ratio",
              "goal");
  for (const Side& side : sides) {
    std::printf("%-16s %12.3f %12.3f %8.2f  %s against %s\n", side.what, side.torvane,
                side.reference, side.torvane / side.reference, side.goal, side.reference_name);
  }
  // The time is printed even when the bundle was not recognised, with a note appended.
  std::printf("\ninspect_bundle of %zu MiB: %.3f ms in process (goal < 5 ms)%s\n", mib, inspect_ms,
              info ? "" : " -- the bundle was not recognised");
  // The peak is ru_maxrss from wait4, counted in KiB, so dividing by 1024 gives MiB.
  std::printf("peak memory of an import: %.1f MiB (goal < 64 MiB)\n", peak / 1024.0);
  fs::remove_all(root);
  return 0;
}
