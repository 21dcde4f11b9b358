#include "tests/unit/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace torvane::test {
namespace fs = std::filesystem;

void Sandbox::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "torvane-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root = fs::canonical(pattern);
  home = root / "home";
  fs::create_directories(home);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* old = std::getenv(name);
    saved_environment_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    unsetenv(name);
  }
  setenv("HOME", home.c_str(), 1);
  saved_cwd_ = fs::current_path();
  fs::current_path(root);
}

void Sandbox::TearDown() {
  fs::current_path(saved_cwd_);
  for (const auto& [name, value] : saved_environment_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

void Sandbox::write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string Sandbox::read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace torvane::test
