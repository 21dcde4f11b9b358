// SPDX-License-Identifier: MIT
// What a hosted download costs a user, against references measured in the same run, with
// the file served from a loopback server in a process of its own:
//  - the whole install as a user runs it (`torvane invoke install_collection`, the game
//    bundle in place, until the bundle is in the game folder and on the disk) against
//    `curl -o` of the same file followed by `sync -f`, with the peak resident memory of each;
//  - a transfer cut at half its length and resumed: bytes served over the bundle's size;
//  - installing the same collection again from the downloads cache (the server answers
//    304) against installing a bundle of the same size from the local store.
// The program it runs is built with a hosted table that leads "Bench Hosted" to
// 127.0.0.1:BENCH_PORT.
//   download_bench [MEBIBYTES]   (default 1024; files go under $TMPDIR, else /tmp)
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/download/download.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 3;
constexpr std::string_view etag = "\"bench-1\"";

void fail(const std::string& what) {
  std::fprintf(stderr, "download_bench: %s\n", what.c_str());
  std::exit(1);
}

// A byte of the bundle at `offset`: cheap to make and the same on every request, so a
// resumed file can be checked against a whole one.
char byte_at(std::uint64_t offset) {
  return static_cast<char>((offset * 2654435761u) >> 13);
}

// GET /bundle answers with ranges, an ETag and 304 for a matching If-None-Match; GET /cut
// does too, but cuts the first answer at half the length. Bytes sent are counted in memory
// shared with the parent.
std::pair<pid_t, std::atomic<std::uint64_t>*> start_server(std::uint64_t size) {
  void* shared = mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) fail("mmap");
  auto* sent = new (shared) std::atomic<std::uint64_t>(0);
  int ready[2];
  if (pipe(ready) != 0) fail("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    httplib::Server server;
    std::atomic<bool> cut_done = false;
    const auto answer = [&, size](bool cut) {
      return [&, size, cut](const httplib::Request& request, httplib::Response& response) {
        const std::string range = request.get_header_value("Range");
        const_cast<httplib::Request&>(request).ranges.clear();
        if (request.get_header_value("If-None-Match") == etag) {
          response.status = 304;
          return;
        }
        response.set_header("ETag", std::string(etag));
        response.set_header("Accept-Ranges", "bytes");
        std::uint64_t from = 0;
        if (range.starts_with("bytes=") && request.get_header_value("If-Range") == etag) {
          from = std::stoull(range.substr(6));
          response.status = 206;
          response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                   std::to_string(size - 1) + "/" +
                                                   std::to_string(size));
        }
        const bool cut_this = cut && !cut_done.exchange(true);
        response.set_content_provider(
            size - from, "application/octet-stream",
            [sent, from, size, cut_this](std::size_t at, std::size_t, httplib::DataSink& sink) {
              static thread_local std::vector<char> block(1 << 20);
              const std::uint64_t start = from + at;
              if (cut_this && start >= size / 2) return false;
              const std::size_t piece = std::min<std::uint64_t>(block.size(), size - start);
              for (std::size_t i = 0; i < piece; ++i) block[i] = byte_at(start + i);
              *sent += piece;
              return sink.write(block.data(), piece);
            });
      };
    };
    server.Get("/bundle", answer(false));
    server.Get("/cut", answer(true));
    if (!server.bind_to_port("127.0.0.1", BENCH_PORT)) _exit(1);
    const char ok = 1;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    server.listen_after_bind();
    _exit(0);
  }
  char ok = 0;
  if (read(ready[0], &ok, 1) != 1)
    fail("the server did not start (port " + std::to_string(BENCH_PORT) + " taken?)");
  close(ready[0]);
  close(ready[1]);
  return {pid, sent};
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs a program with its output (the log and the progress events) discarded, in
// `folder`, timed from start to exit.
Run run(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  ::sync();
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    fail("cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " failed");
  return {seconds, usage.ru_maxrss};
}

std::string install_arguments(const std::string& collection, const fs::path& game) {
  return R"({"collectionName":")" + collection + R"(","installDirectory":")" + game.string() +
         "\"}";
}

void write_bundle(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> block(1 << 20);
  for (std::uint64_t at = 0; at < size; at += block.size()) {
    const std::size_t piece = std::min<std::uint64_t>(block.size(), size - at);
    for (std::size_t i = 0; i < piece; ++i) block[i] = byte_at(at + i);
    if (::write(fd, block.data(), piece) != static_cast<ssize_t>(piece)) fail("cannot write");
  }
  ::close(fd);
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

class NoEvents final : public torvane::EventSink {
 public:
  void emit(std::string_view, const torvane::Json&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mebibytes << 20;
  const auto [server, sent] = start_server(size);
  const std::string base = "http://127.0.0.1:" + std::to_string(BENCH_PORT);
  const fs::path work =
      fs::temp_directory_path() / ("torvane-download-bench-" + std::to_string(getpid()));
  const fs::path game = work / "game";
  const fs::path game_bundle = game / torvane::catalogue::bundle_file_name;
  const fs::path cache = work / "cache";
  fs::create_directories(work / "Collections" / "Bench Hosted");
  write_bundle(work / "Collections" / "Bench Local" / torvane::catalogue::bundle_file_name, size);
  setenv("HOME", work.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);

  const auto fresh_game = [&] {
    fs::remove_all(game);
    fs::remove_all(cache);
    write_bundle(game_bundle, 1 << 20);
  };
  std::vector<double> ours, curl, cached, local;
  long ours_peak = 0, curl_peak = 0;
  for (int round = 0; round < rounds; ++round) {
    fresh_game();
    const Run install = run({TORVANE_BENCH_BINARY, "invoke", "install_collection",
                             install_arguments("Bench Hosted", game)},
                            work);
    if (fs::file_size(game_bundle) != size)
      fail("the hosted install left a bundle of the wrong size");
    ours.push_back(install.seconds);
    ours_peak = std::max(ours_peak, install.peak_kib);

    const Run again = run({TORVANE_BENCH_BINARY, "invoke", "install_collection",
                           install_arguments("Bench Hosted", game)},
                          work);
    cached.push_back(again.seconds);
    local.push_back(run({TORVANE_BENCH_BINARY, "invoke", "install_collection",
                         install_arguments("Bench Local", game)},
                        work)
                        .seconds);

    const fs::path copy = work / "curl.bundle";
    const auto start = Clock::now();
    const Run fetched = run({"curl", "-s", "-f", "-o", copy.string(), base + "/bundle"}, work);
    run({"sync", "-f", copy.string()}, work);
    curl.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    curl_peak = std::max(curl_peak, fetched.peak_kib);
    fs::remove(copy);
  }

  fresh_game();
  NoEvents events;
  torvane::download::Options options;
  options.cache_folder = cache / "torvane" / "downloads";
  const std::uint64_t before = *sent;
  const int null = open("/dev/null", O_WRONLY);
  const int saved_stdout = dup(STDOUT_FILENO);
  dup2(null, STDOUT_FILENO);
  const auto resumed =
      torvane::download::download_bundle(events, {base + "/cut", {}}, game_bundle, options);
  dup2(saved_stdout, STDOUT_FILENO);
  if (!resumed) fail("the resumed download failed: " + resumed.error().text);
  const double fetched_ratio = static_cast<double>(*sent - before) / static_cast<double>(size);

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(work);

  std::printf("%llu MiB over loopback, median of %d runs\n",
              static_cast<unsigned long long>(mebibytes), rounds);
  std::printf("hosted install (torvane invoke)   %7.2f s  peak RSS %6.1f MiB\n", median(ours),
              static_cast<double>(ours_peak) / 1024);
  std::printf("curl -o + sync -f                 %7.2f s  peak RSS %6.1f MiB\n", median(curl),
              static_cast<double>(curl_peak) / 1024);
  std::printf("reinstall from the cache (304)    %7.2f s\n", median(cached));
  std::printf("install from the local store      %7.2f s\n", median(local));
  std::printf("ratio hosted install / curl + sync: %.2f (goal <= 1.1)\n",
              median(ours) / median(curl));
  std::printf("ratio cache reinstall / local install: %.2f (goal <= 1.2)\n",
              median(cached) / median(local));
  std::printf("bytes fetched / bundle size, cut at 50 %% and resumed: %.3f (goal <= 1.05)\n",
              fetched_ratio);
  std::printf("peak RSS of the hosted install: %.1f MiB (goal < 32)\n",
              static_cast<double>(ours_peak) / 1024);
}
