// Downloads 1 GiB from a loopback server with download_bundle and with the curl
// command-line tool in the same run, and prints the throughput ratio and the peak resident
// memory of each. The server runs in its own process so that its buffers count for neither.
// download_bundle's time runs to its "completed" event, when the body is on disk and the
// copy into the game folder has not started; curl writes to a file in the same folder, and
// once more to /dev/null as the network-only reference.
//   download_bench [MEBIBYTES]   (default 1024)
#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/download/download.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Serves GET /bundle: `size` bytes made from one 1 MiB block, so the server holds 1 MiB
// whatever the size. Answers the server's process id and port.
std::pair<pid_t, int> start_server(std::uint64_t size) {
  int ports[2];
  if (pipe(ports) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    httplib::Server server;
    const std::string block(1 << 20, 'b');
    server.Get("/bundle", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          size, "application/octet-stream",
          [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t piece = std::min<std::size_t>(length, block.size());
            (void)offset;
            return sink.write(block.data(), piece);
          });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
    server.listen_after_bind();
    _exit(0);
  }
  int port = 0;
  if (read(ports[0], &port, sizeof port) != sizeof port) std::exit(1);
  close(ports[0]);
  close(ports[1]);
  return {pid, port};
}

class CountedEvents final : public torvane::EventSink {
 public:
  void emit(std::string_view, const torvane::Json& payload) override {
    ++count;
    if (payload["status"] == "completed") completed_at = Clock::now();
  }
  int count = 0;
  Clock::time_point completed_at;
};

struct Figures {
  double seconds;
  long peak_kib;
};

// download_bundle in a child process of its own, so that its peak resident memory is its
// own; the time runs to the "completed" event, before the copy into the game folder.
Figures run_download_bundle(const std::string& url, const fs::path& folder,
                            std::uint64_t expected_size) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", folder.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    CountedEvents events;
    const auto start = Clock::now();
    const auto result =
        torvane::download::download_bundle(events, url, folder / "game.bundle");
    if (!result) {
      std::fprintf(stderr, "download_bundle failed: %s\n", result.error().c_str());
      _exit(1);
    }
    if (fs::file_size(folder / "game.bundle") != expected_size) {
      std::fprintf(stderr, "download_bundle wrote a bundle of the wrong size\n");
      _exit(1);
    }
    const double seconds = std::chrono::duration<double>(events.completed_at - start).count();
    if (write(out[1], &seconds, sizeof seconds) != sizeof seconds) _exit(1);
    _exit(0);
  }
  close(out[1]);
  double seconds = 0;
  const bool answered = read(out[0], &seconds, sizeof seconds) == sizeof seconds;
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!answered || status != 0) std::exit(1);
  return {seconds, usage.ru_maxrss};
}

// curl writing to `target`, timed from start to exit.
Figures run_curl(const std::string& url, const fs::path& target) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "-f", "-o", target.c_str(), url.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  if (target != "/dev/null") fs::remove(target);
  return {seconds, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mebibytes << 20;
  const auto [server, port] = start_server(size);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/bundle";
  const fs::path folder = fs::temp_directory_path() / ("torvane-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);

  const auto keep_best = [](Figures& best, const Figures& run) {
    best = {std::min(best.seconds, run.seconds), std::max(best.peak_kib, run.peak_kib)};
  };
  Figures ours{1e300, 0};
  Figures curl{1e300, 0};
  Figures curl_discarding{1e300, 0};
  // Each run starts with no dirty pages left by the one before.
  for (int round = 0; round < 3; ++round) {
    sync();
    keep_best(ours, run_download_bundle(url, folder, size));
    fs::remove_all(folder);
    fs::create_directories(folder);
    sync();
    keep_best(curl, run_curl(url, folder / "curl.bundle"));
    sync();
    keep_best(curl_discarding, run_curl(url, "/dev/null"));
  }
  fs::remove_all(folder);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  const double megabytes = static_cast<double>(size) / 1e6;
  std::printf("%llu MiB over loopback, best of 3 runs each\n",
              static_cast<unsigned long long>(mebibytes));
  std::printf("download_bundle  %7.2f s  %8.1f MB/s  peak RSS %6.1f MiB\n", ours.seconds,
              megabytes / ours.seconds, static_cast<double>(ours.peak_kib) / 1024);
  const auto print_curl = [&](const char* name, const Figures& figures) {
    std::printf("%-16s %7.2f s  %8.1f MB/s  peak RSS %6.1f MiB\n", name, figures.seconds,
                megabytes / figures.seconds, static_cast<double>(figures.peak_kib) / 1024);
  };
  print_curl("curl -o file", curl);
  print_curl("curl -o /dev/null", curl_discarding);
  std::printf("throughput ratio download_bundle / curl -o file: %.2f\n",
              curl.seconds / ours.seconds);
  std::printf("throughput ratio download_bundle / curl -o /dev/null: %.2f\n",
              curl_discarding.seconds / ours.seconds);
}
