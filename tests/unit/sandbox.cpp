// SPDX-License-Identifier: MIT
#include "tests/unit/sandbox.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace torvane::test {
namespace fs = std::filesystem;

void Sandbox::SetUp() {
  // mkdtemp rewrites the XXXXXX inside pattern's own buffer, so after the assert pattern names the
  // folder that was made; a null answer stops SetUp here.
  std::string pattern = (fs::temp_directory_path() / "torvane-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // canonical resolves any link in the temporary folder's path, so root and every path built on it
  // compare equal to resolved paths.
  root = fs::canonical(pattern);
  home = root / "home";
  fs::create_directories(home);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    // The three variables are removed before HOME is set, so every per-user folder derives from
    // home.
    set_env(name, std::nullopt);
  }
  set_env("HOME", home.string());
  saved_cwd_ = fs::current_path();
  fs::current_path(root);
}

void Sandbox::TearDown() {
  fs::current_path(saved_cwd_);
  // Newest first, so a variable set twice ends as it was before the test.
  while (!environment_.empty()) environment_.pop_back();
  std::error_code ec;
  // Owner rwx goes back onto root in case a test narrowed it; ec keeps failures of both calls from
  // throwing during TearDown.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

ino_t Sandbox::inode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

void Sandbox::set_env(const std::string& name, const std::optional<std::string>& value) {
  environment_.emplace_back(name, value);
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
