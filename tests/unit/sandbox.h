// SPDX-License-Identifier: MIT
// A test fixture that gives every test its own temporary folder and its own HOME, with no
// XDG base directory variables, so every per-user place lies below that HOME.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <list>
#include <optional>
#include <string>

#include "tests/unit/helpers.h"

namespace torvane::test {

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates a file with `content`, making its parent folders.
  static void write_file(const std::filesystem::path& path, std::string_view content);
  static std::string read_file(const std::filesystem::path& path);
  // The inode of `path` itself (not of a link's target), 0 when there is none.
  static ino_t inode_of(const std::filesystem::path& path);

  // Sets (or with nullopt removes) an environment variable until the test ends.
  void set_env(const std::string& name, const std::optional<std::string>& value);

  std::filesystem::path root;  // removed after the test
  std::filesystem::path home;  // root/home, exported as HOME

 private:
  std::list<ScopedEnv> environment_;
  std::filesystem::path saved_cwd_;
};

}  // namespace torvane::test
