// SPDX-License-Identifier: MIT
// Torvane's entry point: the `.env` step, then either one headless command
// (`torvane invoke ...`) or the window.
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "core/download/cache.h"
#include "core/platform/platform.h"
#include "core/support/log.h"
#include "shell/add_link.h"
#include "shell/app_config.h"
#include "shell/dotenv.h"
#include "shell/instance.h"
#include "shell/invoke.h"
#include "shell/startup.h"
#include "shell/window.h"

namespace {

constexpr char help_text[] =
    "Usage:\n"
    "  torvane                     open the window\n"
    "  torvane --automation        open the window for a WebDriver session\n"
    "  torvane torvane://add?...   offer a collection from a one-click link, in the\n"
    "                              window already open if there is one\n"
    "  torvane invoke NAME [JSON]  answer one command without a window; JSON is an object\n"
    "                              of the command's arguments (default {})\n"
    "  torvane --list              list the commands, their arguments and where they run\n"
    "                              (also torvane invoke --list)\n"
    "  torvane --version           print the version\n"
    "  torvane -h, --help          print this help\n";

bool is_help(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

bool answers_alone(std::string_view arg) {
  return arg == "--version" || arg == "--list" || is_help(arg);
}

// --version, --list and --help answer at once and only on their own; anything but --automation is a
// mistake, told before a window opens.
std::optional<int> answer_options(const std::vector<std::string_view>& args) {
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("Torvane %s\n", torvane::build::version);
    return 0;
  }
  if (args.size() == 1 && is_help(args[0])) {
    std::fputs(help_text, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--list") return torvane::shell::list_commands();
  for (const std::string_view arg : args) {
    if (arg == "--automation" || torvane::shell::is_link(arg)) continue;
    const bool alone = answers_alone(arg);
    std::fprintf(stderr,
                 alone ? "torvane: '%.*s' takes no other argument\n%s"
                       : "torvane: unknown option '%.*s'\n%s",
                 static_cast<int>(arg.size()), arg.data(), help_text);
    return 2;
  }
  return std::nullopt;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvane::shell;
  // Names in archives and paths are UTF-8 whatever the environment says; only the character
  // set is set, so that numbers are still written the C way.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // The installed program skips it: the desktop starts it in the home folder.
  if (torvane::platform::current_places().uses_working_folder) {
    std::error_code ec;
    load_dotenv(std::filesystem::current_path(ec));
  }

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "invoke") return run_invoke(std::span(args).subspan(1));
  if (const auto status = answer_options(args)) return *status;

  WindowOptions options;
  options.automation = std::ranges::find(args, "--automation") != args.end();
  for (const std::string_view arg : args) {
    if (is_link(arg)) options.links.emplace_back(arg);
  }
  // One window per user: a link opened while a window is up goes to that window. A window
  // driven by WebDriver always opens, so that a test never lands in another test's window.
  if (const auto socket = window_socket_path()) {
    auto claimed = claim_window(*socket, options.links, !options.automation);
    if (claimed && !*claimed) return 0;
    if (claimed) {
      options.later_starts = (*claimed)->socket.release();
      // Held, unused, until the process ends: it tells later starts that this window listens.
      static_cast<void>((*claimed)->lock.release());
    } else {
      torvane::log_line("Warning: Could not listen for links from later starts: " +
                        claimed.error().text);
    }
  }

  std::optional<std::expected<AppConfig, torvane::Error>> config;
  if (!run_on_thread_with_stack(startup_stack_size, [&] { config = assemble_config(); })) {
    fail("unable to create thread with 8MiB stack");
  }
  if (!*config) fail("error while creating the application configuration: " + config->error().text);

  // Partial downloads nobody will resume go at start-up, while no download can run.
  torvane::download::sweep_default_cache();
  if (auto ran = run_window(**config, options); !ran) {
    fail("error while running the application: " + ran.error().text);
  }
  // Closing the window ends the program at once: a task still running (a download) is
  // abandoned rather than joined.
  std::fflush(stdout);
  std::_Exit(0);
}
