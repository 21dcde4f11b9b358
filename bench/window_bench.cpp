// Window start-up figures: the time from starting the program to its page being drawn, its
// resident memory once started (with the web engine's processes it starts), and the size of
// the executable. The reference, measured in the same run on the same display, is WebKitGTK's
// own MiniBrowser showing a one-line page: the engine's bare cost, which no program built on
// it can undercut.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build-bench/bench/window_bench build-bench/torvane
//
// Run it from the repository root, so the program finds the demo collection store.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The page header's left edge (#101521), also painted by the reference page.
constexpr unsigned long header_rgb = 0x101521;
constexpr int probe_x = 2;
constexpr int probe_height = 300;
constexpr auto give_up = std::chrono::seconds(30);

bool near_header(unsigned long pixel) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((pixel >> shift) & 0xff);
    const int b = static_cast<int>((header_rgb >> shift) & 0xff);
    if (std::abs(a - b) > 6) return false;
  }
  return true;
}

bool header_drawn(Display* display) {
  XImage* strip = XGetImage(display, DefaultRootWindow(display), probe_x, 0, 1, probe_height,
                            AllPlanes, ZPixmap);
  if (strip == nullptr) return false;
  bool found = false;
  for (int y = 0; y < probe_height && !found; ++y) found = near_header(XGetPixel(strip, 0, y));
  XDestroyImage(strip);
  return found;
}

pid_t start(const std::vector<std::string>& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  kill(-pid, SIGKILL);
}

std::optional<long> status_field_kib(const fs::path& status, const std::string& field) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return std::nullopt;
}

struct Memory {
  long rss_kib;       // the program's own process
  long tree_pss_kib;  // with the web engine's processes, shared pages counted once
};

Memory memory_of(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (status_field_kib(entry.path() / "status", "PPid") == tree[i]) {
        tree.push_back(std::stoi(name));
      }
    }
  }
  Memory memory{};
  memory.rss_kib =
      status_field_kib(fs::path("/proc") / std::to_string(root) / "status", "VmRSS").value_or(0);
  for (pid_t pid : tree) {
    memory.tree_pss_kib +=
        status_field_kib(fs::path("/proc") / std::to_string(pid) / "smaps_rollup", "Pss")
            .value_or(0);
  }
  return memory;
}

struct Run {
  double drawn_ms;
  Memory memory;
};

std::optional<Run> measure(Display* display, const std::vector<std::string>& command) {
  // Each run starts on an empty screen.
  XSetWindowBackground(display, DefaultRootWindow(display), 0);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
  const auto started = Clock::now();
  const pid_t pid = start(command);
  while (!header_drawn(display)) {
    if (Clock::now() - started > give_up) {
      stop(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double drawn_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Memory memory = memory_of(pid);
  stop(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return Run{drawn_ms, memory};
}

std::optional<Run> median(Display* display, const std::vector<std::string>& command, int runs) {
  std::vector<double> times;
  std::vector<long> rss;
  std::vector<long> pss;
  for (int i = 0; i < runs; ++i) {
    const auto run = measure(display, command);
    if (!run) return std::nullopt;
    times.push_back(run->drawn_ms);
    rss.push_back(run->memory.rss_kib);
    pss.push_back(run->memory.tree_pss_kib);
  }
  std::ranges::sort(times);
  std::ranges::sort(rss);
  std::ranges::sort(pss);
  const std::size_t mid = times.size() / 2;
  return Run{times[mid], {rss[mid], pss[mid]}};
}

double mib(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_bench PATH_OF_TORVANE [RUNS]\n");
    return 2;
  }
  const fs::path program = fs::absolute(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_bench needs an X display; run it under xvfb-run\n");
    return 2;
  }

  const fs::path page = fs::temp_directory_path() / "torvane-bench-reference.html";
  std::ofstream(page) << "<body style=\"margin:0\"><div style=\"height:48px;background:#101521\">"
                         "</div></body>\n";
  const char* minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

  const auto torvane = median(display, {program.string()}, runs);
  const auto reference = median(display, {minibrowser, "file://" + page.string()}, runs);
  fs::remove(page);
  if (!torvane || !reference) {
    std::fprintf(stderr, "a page was not drawn within 30 s\n");
    return 1;
  }

  const std::string stripped = (fs::temp_directory_path() / "torvane-bench-stripped").string();
  const std::string strip = "strip -o '" + stripped + "' '" + program.string() + "'";
  const bool strip_ok = std::system(strip.c_str()) == 0;
  const double size = static_cast<double>(fs::file_size(program));
  const double stripped_size = strip_ok ? static_cast<double>(fs::file_size(stripped)) : 0;
  if (strip_ok) fs::remove(stripped);

  std::printf("median of %d cold starts, each to the page's header drawn on the screen:\n", runs);
  std::printf("  start to drawn page   Torvane %7.0f ms   MiniBrowser %7.0f ms   ratio %.2f\n",
              torvane->drawn_ms, reference->drawn_ms, torvane->drawn_ms / reference->drawn_ms);
  const auto line = [](const char* what, long ours, long theirs) {
    std::printf("  %-21s Torvane %7.1f MiB  MiniBrowser %7.1f MiB  ratio %.2f\n", what,
                ours / 1024.0, theirs / 1024.0,
                static_cast<double>(ours) / static_cast<double>(theirs));
  };
  std::printf("memory 2 s after the page was drawn:\n");
  line("resident, own process", torvane->memory.rss_kib, reference->memory.rss_kib);
  line("PSS with web engine", torvane->memory.tree_pss_kib, reference->memory.tree_pss_kib);
  std::printf("  executable            %.2f MiB as built, %.2f MiB stripped\n", mib(size),
              mib(stripped_size));
  XCloseDisplay(display);
  return 0;
}
