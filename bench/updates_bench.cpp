// SPDX-License-Identifier: MIT
// What checking for newer collection files costs: check_collection_updates for 50
// collections added from addresses (in the process, and as `torvane invoke`) against 50
// conditional `curl` requests run one after another, and the bytes each check reads. The
// server is a small loopback one that answers every request with 304 and counts what it
// sends, so the bytes read are exact.
//   updates_bench [COLLECTIONS]   (default 50; files go under $TMPDIR, else /tmp)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "core/import/origin.h"
#include "core/import/updates.h"
#include "core/support/bundle_name.h"

namespace {

namespace fs = std::filesystem;
using torvane::bench::run_program;
using torvane::bench::seconds_after_sync;

constexpr int rounds = 5;

void fail(const std::string& what) {
  std::fprintf(stderr, "updates_bench: %s\n", what.c_str());
  std::exit(1);
}

// Answers each connection's request with 304, or with a body when the request carries no
// If-None-Match (none of the measured requests does that), and counts what it writes.
class NotModifiedServer {
 public:
  // The address is zeroed, so its port is 0 and the kernel picks a free loopback port, which
  // getsockname reads back into port_ before the serving thread starts.
  NotModifiedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket makes the blocked accept in serve return an error, so the
  // loop ends and join can finish; closing alone might leave the thread waiting.
  ~NotModifiedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  std::uint64_t requests() const { return requests_; }
  std::uint64_t bytes_sent() const { return sent_; }
  std::uint64_t body_bytes_sent() const { return body_sent_; }
  // Called only between rounds, while no request is in flight, so the three counters start each
  // in-process check together at zero.
  void reset() { requests_ = sent_ = body_sent_ = 0; }

 private:
  // Serves one connection at a time. It reads until the blank line that ends the headers, or until
  // 64 KiB have arrived, and ignores any request body.
  void serve() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // The match is case-sensitive and needs the header to start a line, so a lowercase
      // if-none-match counts as unconditional.
      const bool conditional = request.find("\r\nIf-None-Match:") != std::string::npos;
      // An unconditional request gets 1 << 20 = 1048576 bytes of 'b', so a check that skipped the
      // conditional header would show up plainly in the byte count.
      const std::string body = conditional ? "" : std::string(1 << 20, 'b');
      const std::string head =
          conditional ? "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n"
                      : "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      const std::string answer = head + body;
      std::size_t written = 0;
      while (written < answer.size()) {
        const ssize_t put = ::write(client, answer.data() + written, answer.size() - written);
        if (put <= 0) break;
        written += static_cast<std::size_t>(put);
      }
      ++requests_;
      sent_ += written;
      // A 304 answer writes only its head, so this adds 0. A complete 200 adds 1048576.
      body_sent_ += written > head.size() ? written - head.size() : 0;
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // These are atomic because this thread writes them while main reads and resets them.
  std::atomic<std::uint64_t> requests_ = 0, sent_ = 0, body_sent_ = 0;
  std::thread thread_;
};

// Discards every event the update check emits, so only the check itself is timed.
class NoEvents final : public torvane::EventSink {
 public:
  void emit(std::string_view, const torvane::Json&) override {}
};

// Takes the values by copy so it can sort them. For an even count it returns the upper middle
// value. It needs at least one value, which rounds guarantees.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

std::string address_of(const NotModifiedServer& server, int n) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + "/packs/" + std::to_string(n) +
         ".bundle";
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 50;
  NotModifiedServer server;
  const fs::path work =
      fs::temp_directory_path() / ("torvane-updates-bench-" + std::to_string(getpid()));
  const fs::path store = work / "data" / "torvane" / "Collections";
  // The environment is set before any check runs, so the in-process check and the spawned torvane
  // invoke resolve the same data folder, whose torvane/Collections is store.
  setenv("HOME", work.c_str(), 1);
  setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
  // Each collection gets an empty bundle and an origin with its own address. The origin's quoted
  // "v1" matches the ETag the server sends, so every check ends in a 304.
  for (int n = 0; n < count; ++n) {
    const fs::path folder = store / ("Pack " + std::to_string(n));
    fs::create_directories(folder);
    std::FILE* bundle = std::fopen((folder / torvane::bundle_file_name).c_str(), "w");
    if (!bundle) fail("cannot write " + folder.string());
    std::fclose(bundle);
    torvane::importer::Origin origin{
        address_of(server, n), "Pack",        "2026-01-01T00:00:00Z", 1 << 20, "", "",
        std::nullopt,          {"\"v1\"", ""}};
    if (!torvane::importer::write_origin(folder, origin)) fail("cannot write an origin");
  }

  std::vector<double> in_process, program, curl;
  std::uint64_t requests = 0, bytes = 0, body_bytes = 0;
  // In each round the three measurements run in the same order against the same server.
  for (int round = 0; round < rounds; ++round) {
    server.reset();
    NoEvents events;
    in_process.push_back(seconds_after_sync([&] {
      const auto states = torvane::importer::check_collection_updates(store, std::nullopt, events);
      if (!states || static_cast<int>(states->size()) != count ||
          std::ranges::any_of(*states, [](const auto& state) {
            return state.status != torvane::importer::UpdateStatus::current;
          })) {
        fail("the check did not find every collection current");
      }
    }));
    // The counters are read right after the in-process check, so the totals hold only its traffic
    // and not that of the later program or curl runs.
    requests += server.requests();
    bytes += server.bytes_sent();
    body_bytes += server.body_bytes_sent();
    program.push_back(seconds_after_sync([&] {
      if (!run_program({TORVANE_BINARY, "invoke", "check_collection_updates"}).ok)
        fail("torvane invoke check_collection_updates failed");
    }));
    curl.push_back(seconds_after_sync([&] {
      for (int n = 0; n < count; ++n) {
        if (!run_program({"curl", "-sf", "-o", "/dev/null", "-H", "If-None-Match: \"v1\"",
                          address_of(server, n)})
                 .ok) {
          fail("curl failed (Debian package curl)");
        }
      }
    }));
  }
  fs::remove_all(work);

  const double ours = median(in_process), invoked = median(program), reference = median(curl);
  std::printf("check_collection_updates, %d collections (median of %d rounds)\n", count, rounds);
  std::printf("  in the process:              %8.3f s  (%.2fx the curl requests' time)\n", ours,
              ours / reference);
  std::printf("  torvane invoke:              %8.3f s  (%.2fx)\n", invoked, invoked / reference);
  std::printf("  %d conditional curl requests: %8.3f s\n", count, reference);
  // Total bytes divided by total requests gives the average bytes of one answer across all rounds.
  // The bodies figure stays 0 when every request was conditional.
  std::printf("bytes read per check: %.0f (bodies: %llu bytes)\n",
              static_cast<double>(bytes) / static_cast<double>(requests),
              static_cast<unsigned long long>(body_bytes));
  return 0;
}
