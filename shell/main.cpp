// Torvane's entry point: the `.env` step, then either one headless command
// (`torvane invoke ...`) or the window.
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "shell/dotenv.h"
#include "shell/invoke.h"

int main(int argc, char** argv) {
  std::error_code ec;
  torvane::shell::load_dotenv(std::filesystem::current_path(ec));

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "invoke") {
    return torvane::shell::run_invoke(std::span(args).subspan(1));
  }
  std::fputs("torvane: the window is not built yet; use `torvane invoke NAME [ARGS_JSON]`\n",
             stderr);
  return 2;
}
