// SPDX-License-Identifier: MIT
// Ownership of a file descriptor: closed on every road out of the scope that holds it.
#pragma once

#include <utility>

namespace torvane {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and gives close's result: a delayed write error can surface only here.
  int close();

 private:
  int fd_;
};

}  // namespace torvane
