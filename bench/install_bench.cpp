// Installs a large bundle from the store and restores the game's own over it, against the
// system's `cp` of the same file in the same run, and reports the peak resident memory.
//
// usage: install_bench [SIZE_MIB]   (default 1024; files go under $TMPDIR, else /tmp)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

#include "core/installer/installer.h"

namespace {
namespace fs = std::filesystem;
using torvane::catalogue::bundle_file_name;

constexpr int rounds = 3;

class NoEvents final : public torvane::EventSink {
 public:
  void emit(std::string_view, const torvane::Json&) override {}
};

void fail(const std::string& what) {
  std::fprintf(stderr, "install_bench: %s\n", what.c_str());
  std::exit(1);
}

// Incompressible content, written a MiB at a time.
void write_bundle(const fs::path& path, std::size_t mib, unsigned seed) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot create " + path.string());
  std::mt19937_64 generator(seed);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  for (std::size_t i = 0; i < mib; ++i) {
    for (auto& word : block) word = generator();
    if (::write(fd, block.data(), 1 << 20) != (1 << 20)) fail("cannot write " + path.string());
  }
  ::close(fd);
}

double seconds(const std::function<void()>& body) {
  ::sync();  // writes left over from the previous step must not land in this one's time
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_cp(const fs::path& source, const fs::path& target) {
  const std::string from = source.string(), to = target.string();
  char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(from.c_str()),
                  const_cast<char*>(to.c_str()), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) fail("cannot start cp");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("cp failed");
}

// cp leaves the copy in the page cache; the installer flushes every copy to the disk
// before it replaces the game's file, so the fair reference flushes too.
void flush(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) fail("cannot flush " + path.string());
  ::close(fd);
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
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

  const fs::path source = root / "Collections" / "Bench" / bundle_file_name;
  write_bundle(source, mib, 1);
  write_bundle(root / "Collections" / "Restore" / bundle_file_name, mib, 2);
  const fs::path game = root / "game";
  const double rss_before = peak_rss_mib();

  const fs::path restore_source = root / "Collections" / "Restore" / bundle_file_name;
  // The same files the step reads, copied by cp to new files that are removed afterwards.
  const auto cp_reference = [&](std::vector<fs::path> sources, bool flushed) {
    const double time = seconds([&] {
      for (std::size_t i = 0; i < sources.size(); ++i) {
        const fs::path copy = root / ("cp-copy-" + std::to_string(i));
        run_cp(sources[i], copy);
        if (flushed) flush(copy);
      }
    });
    for (std::size_t i = 0; i < sources.size(); ++i)
      fs::remove(root / ("cp-copy-" + std::to_string(i)));
    return time;
  };

  NoEvents events;
  std::vector<double> install_cp, install_cp_flush, install_times;
  std::vector<double> restore_cp, restore_cp_flush, restore_times;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(game);
    install_cp.push_back(cp_reference({source}, false));
    install_cp_flush.push_back(cp_reference({source}, true));
    install_times.push_back(seconds([&] {
      if (!torvane::installer::install_collection("Bench", game, events)) fail("install failed");
    }));
    const std::vector<fs::path> restore_reads{game / bundle_file_name, restore_source};
    restore_cp.push_back(cp_reference(restore_reads, false));
    restore_cp_flush.push_back(cp_reference(restore_reads, true));
    restore_times.push_back(seconds([&] {
      if (!torvane::installer::restore_original(game)) fail("restore failed");
    }));
  }
  fs::current_path("/");
  fs::remove_all(root);

  std::printf("bundle %zu MiB, median of %d rounds, page cache warm, each step after sync\n", mib,
              rounds);
  const auto report = [](const char* step, const std::vector<double>& times,
                         const std::vector<double>& cp, const std::vector<double>& cp_flush) {
    const double time = median(times);
    std::printf("%-36s %7.3f s   %.2f x cp (%.3f s)   %.2f x cp + fsync (%.3f s)\n", step, time,
                time / median(cp), median(cp), time / median(cp_flush), median(cp_flush));
  };
  report("install_collection (one copy)", install_times, install_cp, install_cp_flush);
  report("restore_original (backup + copy)", restore_times, restore_cp, restore_cp_flush);
  std::printf("peak resident memory                %7.1f MiB (%.1f MiB before the first copy)\n",
              peak_rss_mib(), rss_before);
  return 0;
}
