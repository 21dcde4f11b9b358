// SPDX-License-Identifier: MIT
// The block compressions of a UnityFS bundle, decoded only as far as the reader needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bundle/reader.h"
#include "core/support/errors.h"

namespace torvane::bundle {

enum class Compression : std::uint8_t { none = 0, lzma = 1, lz4 = 2, lz4hc = 3 };

// From the low 6 bits of a header or block flag word; nothing for a kind no Unity writes.
std::optional<Compression> compression_of(std::uint32_t flags);

std::string_view compression_name(Compression compression);

// Where one compressed block lies and what it says of itself.
struct StoredBlock {
  Compression compression = Compression::none;
  std::uint64_t offset = 0;  // in the source
  std::uint32_t stored_size = 0;
  std::uint32_t decoded_size = 0;
};

// The first `want` decoded bytes of `block` (`want` <= its decoded size). Asked for the whole
// block, it also makes sure the block decodes to exactly its declared size. `name` names the
// block in the error text.
std::expected<std::vector<std::byte>, Error> decode_prefix(const ByteSource& source,
                                                           const StoredBlock& block,
                                                           std::uint32_t want,
                                                           std::string_view name);

}  // namespace torvane::bundle
