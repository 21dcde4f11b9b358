// SPDX-License-Identifier: MIT
#include "tests/unit/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <utility>

namespace torvane::test {
namespace {

// Sets with overwrite when a value is given and unsets on nullopt, so restoring a variable that
// was absent removes it again.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

std::string random_bytes(std::size_t size) {
  // Seeded by the size alone, so equal sizes give equal bytes; each byte keeps only the low 8 bits
  // of a 32-bit draw.
  std::mt19937 generator(size);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each line feed, and a final one adds no empty line: "a\n\nb\n" gives "a", "",
  // "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void NoEvents::emit(std::string_view event, const Json&) {
  ADD_FAILURE() << "event " << event;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // A null from getenv leaves saved_ empty, so the destructor unsets the variable; the old value
  // is copied before setenv can change it.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
  set_env(name_, saved_);
}

}  // namespace torvane::test
