// SPDX-License-Identifier: MIT
// SHA-256 over bytes that arrive in pieces, so a download is checked as it is written
// rather than read back afterwards.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/support/errors.h"
#include "core/support/stop.h"

namespace torvane::download {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void add(std::span<const char> bytes);
  // Starts over, as if nothing had been added.
  void reset();
  // The digest of everything added so far, in lower-case hex; adding may go on afterwards.
  std::string hex() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of `text` in lower-case hex.
std::string sha256_hex(std::string_view text);

inline constexpr std::string_view hashing_stopped = "Stopped before the whole file was read";

// The digest of a whole file, read in pieces; fails with the system's description, or with
// hashing_stopped (of kind cancelled) soon after `stop` is requested.
std::expected<std::string, Error> sha256_of_file(const std::filesystem::path& file,
                                                 const StopToken& stop = {});

}  // namespace torvane::download
