// SPDX-License-Identifier: MIT
#include "core/download/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "core/support/errors.h"
#include "core/support/unique_fd.h"

namespace torvane::download {

// Keeping the OpenSSL context behind this type keeps OpenSSL out of the header; the deleter frees
// the context with EVP_MD_CTX_free.
struct Sha256::Context {
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> handle{EVP_MD_CTX_new()};
};

// The hash starts out ready for SHA-256 input because reset() initialises the context.
Sha256::Sha256() : context_(std::make_unique<Context>()) {
  reset();
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::add(std::span<const char> bytes) {
  EVP_DigestUpdate(context_->handle.get(), bytes.data(), bytes.size());
}

void Sha256::reset() {
  // Re-initialising the existing context discards everything added so far, without allocating a
  // new one.
  EVP_DigestInit_ex(context_->handle.get(), EVP_sha256(), nullptr);
}

std::string Sha256::hex() const {
  // Finishing consumes a context, so the digest is taken from a copy.
  const Context copy;
  EVP_MD_CTX_copy_ex(copy.handle.get(), context_->handle.get());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy.handle.get(), digest.data(), &length);
  // Each digest byte becomes two lower-case digits, high half first (0xA3 gives "a3"), so
  // SHA-256's 32 bytes give 64 characters.
  constexpr std::string_view digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 0xF]);
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  Sha256 hash;
  // The string_view converts to the span that add takes.
  hash.add(text);
  return hash.hex();
}

std::expected<std::string, Error> sha256_of_file(const std::filesystem::path& file,
                                                 const StopToken& stop) {
  // O_NOFOLLOW makes a link at the file's name fail to open instead of being hashed in place of
  // the file.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    // Stop is checked before each 1 MiB read, so cancelling takes effect within one piece.
    if (stop.stop_requested())
      return std::unexpected(Error(ErrorKind::cancelled, std::string(hashing_stopped)));
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    // A read of 0 means the end of the file; interrupted reads are retried, while other errors end
    // the hashing with the system's text.
    if (got == 0) break;
    hash.add(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)));
  }
  return hash.hex();
}

}  // namespace torvane::download
