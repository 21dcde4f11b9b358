// SPDX-License-Identifier: MIT
// Window start-up figures: the time from starting the program to its page being drawn, its
// resident memory once started (with the web engine's processes it starts), and the size of
// the executable. The reference, measured in the same run on the same display, is WebKitGTK's
// own MiniBrowser showing a one-line page: the engine's bare cost, which no program built on
// it can undercut.
//
// Then the cost of a large store: the time until the screen stops changing, and the memory
// after it, with a store of a thousand collections against the demo store.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build-bench/bench/window_bench
//   build-bench/torvane-bench
//
// Run it from the repository root, so it finds the demo collection store. The program runs in
// a home folder of its own with a game folder to find. torvane-bench is built with its update
// addresses on a closed port of 127.0.0.1, and every proxy variable leads there too, so
// nothing any program under test asks for leaves the machine.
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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// The screen counts as settled once it has not changed for this long.
constexpr auto quiet = std::chrono::milliseconds(1500);
constexpr int large_store_size = 1000;
constexpr char bundle_name[] = "art-characters-shared-player_assets_all.bundle";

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

// A hash of the whole screen, to see whether anything on it changed.
std::size_t screen_hash(Display* display) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes size{};
  XGetWindowAttributes(display, root, &size);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(size.width),
                            static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const std::string_view bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) *
                                                static_cast<std::size_t>(image->height));
  const std::size_t hash = std::hash<std::string_view>()(bytes);
  XDestroyImage(image);
  return hash;
}

pid_t start(const std::vector<std::string>& command, const fs::path& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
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
  double ms;  // to the page drawn, or settled
  Memory memory;
};

double ms_since(Clock::time_point started, Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(now - started).count();
}

// Until the page's header is drawn.
std::optional<double> wait_drawn(Display* display, Clock::time_point started) {
  while (!header_drawn(display)) {
    if (Clock::now() - started > give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ms_since(started, Clock::now());
}

// Until the screen's last change before a quiet spell.
std::optional<double> wait_settled(Display* display, Clock::time_point started) {
  std::size_t last = screen_hash(display);
  auto changed = Clock::now();
  while (Clock::now() - changed < quiet) {
    if (Clock::now() - started > give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const std::size_t now = screen_hash(display); now != last) {
      last = now;
      changed = Clock::now();
    }
  }
  return ms_since(started, changed);
}

using Wait = std::optional<double> (*)(Display*, Clock::time_point);

std::optional<Run> measure(Display* display, const std::vector<std::string>& command,
                           const fs::path& folder, Wait wait) {
  // Each run starts on an empty screen.
  XSetWindowBackground(display, DefaultRootWindow(display), 0);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
  const auto started = Clock::now();
  const pid_t pid = start(command, folder);
  const auto waited_ms = wait(display, started);
  if (!waited_ms) {
    stop(pid);
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Memory memory = memory_of(pid);
  stop(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return Run{*waited_ms, memory};
}

std::optional<Run> median(Display* display, const std::vector<std::string>& command,
                          const fs::path& folder, Wait wait, int runs) {
  std::vector<double> times;
  std::vector<long> rss;
  std::vector<long> pss;
  for (int i = 0; i < runs; ++i) {
    const auto run = measure(display, command, folder, wait);
    if (!run) return std::nullopt;
    times.push_back(run->ms);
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

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A home folder whose Steam library holds the game, so the page loads its collections.
void make_home(const fs::path& home) {
  const fs::path library = home / "SteamLibrary";
  write_file(home / "Library/Application Support/Steam/steamapps/libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
                 "\"\n\t}\n}\n");
  write_file(library /
                 "steamapps/common/Football Manager 26/fm.app/Contents/Resources/Data/"
                 "StreamingAssets/aa/StandaloneOSX" /
                 bundle_name,
             "the game's own boots");
}

// A store of `count` collections whose pictures take turns among the demo store's.
void make_large_store(const fs::path& store, const fs::path& demo, int count) {
  std::vector<fs::path> pictures;
  for (const auto& entry : fs::directory_iterator(demo)) {
    if (fs::exists(entry.path() / "preview.png")) pictures.push_back(entry.path() / "preview.png");
  }
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Collection %04d", i);
    write_file(store / name / bundle_name, name);
    if (!pictures.empty()) {
      fs::copy_file(pictures[static_cast<std::size_t>(i) % pictures.size()],
                    store / name / "preview.png");
    }
  }
}

// Nothing the programs ask of the network leaves the machine: every proxy variable names a
// closed port on 127.0.0.1, and none exempts a host.
void keep_traffic_local(const fs::path& home) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, "http://127.0.0.1:9", 1);
  }
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  setenv("HOME", home.c_str(), 1);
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

  const fs::path demo_store = fs::absolute("Collections");
  if (!fs::is_directory(demo_store)) {
    std::fprintf(stderr, "window_bench runs from the repository root (no ./Collections here)\n");
    return 2;
  }
  char scratch_template[] = "/tmp/torvane-window-bench-XXXXXX";
  if (mkdtemp(scratch_template) == nullptr) return 1;
  const fs::path scratch = scratch_template;
  const fs::path page = scratch / "reference.html";
  write_file(page,
             "<body style=\"margin:0\"><div style=\"height:48px;background:#101521\">"
             "</div></body>\n");
  make_home(scratch / "home");
  fs::create_directories(scratch / "demo");
  fs::create_directory_symlink(demo_store, scratch / "demo" / "Collections");
  make_large_store(scratch / "large" / "Collections", demo_store, large_store_size);
  keep_traffic_local(scratch / "home");
  const char* minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

  const auto torvane = median(display, {program.string()}, scratch / "demo", wait_drawn, runs);
  const auto reference =
      median(display, {minibrowser, "file://" + page.string()}, scratch, wait_drawn, runs);
  const auto demo = median(display, {program.string()}, scratch / "demo", wait_settled, runs);
  const auto large = median(display, {program.string()}, scratch / "large", wait_settled, runs);
  fs::remove_all(scratch);
  if (!torvane || !reference || !demo || !large) {
    std::fprintf(stderr, "a page was not drawn or did not settle within 30 s\n");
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
              torvane->ms, reference->ms, torvane->ms / reference->ms);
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
  std::printf("a store of %d collections against the demo store (goal: settled within 1.3 x):\n",
              large_store_size);
  std::printf("  start to settled page large %7.0f ms   demo %7.0f ms   ratio %.2f\n", large->ms,
              demo->ms, large->ms / demo->ms);
  std::printf("  PSS with web engine   large %7.1f MiB  demo %7.1f MiB  difference %.1f MiB\n",
              large->memory.tree_pss_kib / 1024.0, demo->memory.tree_pss_kib / 1024.0,
              (large->memory.tree_pss_kib - demo->memory.tree_pss_kib) / 1024.0);
  XCloseDisplay(display);
  return 0;
}
