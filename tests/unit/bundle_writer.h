// SPDX-License-Identifier: MIT
// Writes UnityFS bundles for the tests: every format version, block-info place, alignment
// and compression the reader meets, with hooks to cut a table short or make a size lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/bundle/decode.h"

namespace torvane::test {

struct WrittenBlock {
  std::uint32_t decoded_size = 0;
  std::uint32_t stored_size = 0;
  std::uint16_t flags = 0;
};

struct WrittenNode {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t flags = 0;
  std::string path;
};

// The numbers the writer is about to put into the file; a `lie` may change any of them.
struct BundleTables {
  std::uint64_t declared_size = 0;
  std::uint32_t info_stored_size = 0;
  std::uint32_t info_decoded_size = 0;
  std::uint32_t flags = 0;
  std::vector<WrittenBlock> blocks;
  std::vector<WrittenNode> nodes;
};

struct BundleShape {
  std::uint32_t format_version = 8;
  bool info_at_end = false;
  // The 0x200 flag: blocks start at a 16-byte boundary after the block info.
  bool padding = false;
  bundle::Compression info_compression = bundle::Compression::lz4hc;
  bundle::Compression block_compression = bundle::Compression::lz4hc;
  std::string player_version = "5.x.x";
  std::string engine_version = "6000.0.52f1";
  // Of the serialized file.
  std::string unity_version = "6000.0.52f1";
  std::int32_t platform_id = 19;
  std::uint32_t serialized_version = 22;
  bool big_endian_file = false;
  // Object data after the serialized file's metadata, and the size of the blocks it is cut
  // into.
  std::size_t payload = 300;
  std::uint32_t block_size = 128u << 10;
  // A resource file before the serialized file, which then starts in a later block.
  std::size_t resource_first = 0;
  // Keeps only this many bytes of the serialized file (its node shrinks with it).
  std::size_t serialized_cut = SIZE_MAX;
  // Keeps only this many bytes of the decoded block info.
  std::size_t info_cut = SIZE_MAX;
  std::function<void(BundleTables&)> lie;
};

std::vector<std::byte> write_bundle(const BundleShape& shape = {});

// The same bundle as a file.
void write_bundle_file(const std::string& path, const BundleShape& shape = {});

// Lengths that cut the serialized file's header short at each of its fields, down to
// nothing: its start, the end of each whole field, and inside the Unity version and platform.
std::vector<std::size_t> serialized_cuts(const BundleShape& shape);

}  // namespace torvane::test
