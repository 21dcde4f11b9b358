// SPDX-License-Identifier: MIT
#include "core/bundle/reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bundle/decode.h"

namespace torvane::bundle {
namespace {

// "UnityFS" and its terminating zero.
constexpr std::string_view signature("UnityFS\0", 8);
// The header holds two short version texts; no real one comes near this.
constexpr std::size_t header_limit = 1024;
// Both block-info sizes are capped at 4 MiB before any of it is read or decoded.
constexpr std::uint32_t max_block_info = 4u << 20;
// The serialized file's own header, its Unity version and its platform fit in far less.
constexpr std::uint32_t serialized_head_limit = 512;
// Decoding a compressed block from its start to reach the serialized file stops here.
constexpr std::uint64_t max_decoded_lead = 64u << 20;
// The longest version text accepted; a longer one reads as missing.
constexpr std::size_t max_version_text = 64;

// Header flag bits: 0x80 puts the block info at the end of the file and 0x200 aligns the block
// data to 16 bytes. Node flag 0x4 marks a serialized file.
constexpr std::uint32_t info_at_end = 0x80;
constexpr std::uint32_t padding_before_blocks = 0x200;
constexpr std::uint32_t node_is_serialized_file = 0x4;
// The oldest serialized file that starts with its own endianness and Unity version.
constexpr std::uint32_t first_readable_serialized_version = 9;
// From this serialized version on, 28 more header bytes come before the Unity version.
constexpr std::uint32_t first_wide_serialized_header = 22;

// Rounds up to a multiple of 16: 50 becomes 64, 48 stays 48.
std::uint64_t align16(std::uint64_t offset) {
  return (offset + 15) & ~std::uint64_t{15};
}

// Reads fields one after another; every read answers nothing once the bytes run out.
class Cursor {
 public:
  // The span is only viewed, so the bytes must outlive the cursor.
  explicit Cursor(std::span<const std::byte> bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  // position_ never passes bytes_.size(), since every advance is first checked against what is
  // left.
  std::size_t left() const { return bytes_.size() - position_; }

  // Reads sizeof(T) bytes most significant first, or in reverse when `big_endian` is false; 00 00
  // 00 07 gives 7 big-endian and 117440512 little-endian. On failure the position stays put.
  template <typename T>
  std::optional<T> number(bool big_endian = true) {
    if (left() < sizeof(T)) return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      const std::size_t index = big_endian ? i : sizeof(T) - 1 - i;
      value = static_cast<T>((value << 8) | std::to_integer<T>(bytes_[position_ + index]));
    }
    position_ += sizeof(T);
    return value;
  }

  // Moves nothing when fewer than `count` bytes remain.
  bool skip(std::size_t count) {
    if (left() < count) return false;
    position_ += count;
    return true;
  }

  // A zero-terminated text of at most `limit` characters.
  std::optional<std::string> text(std::size_t limit) {
    // Looks at up to limit + 1 bytes, so the terminator may follow a text of exactly `limit`
    // characters; with no zero there, nothing is consumed.
    const auto rest = bytes_.subspan(position_, std::min(left(), limit + 1));
    const auto end = std::ranges::find(rest, std::byte{0});
    if (end == rest.end()) return std::nullopt;
    std::string value(reinterpret_cast<const char*>(rest.data()),
                      static_cast<std::size_t>(end - rest.begin()));
    position_ += value.size() + 1;
    return value;
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
};

// Accepts only printable ASCII from space to tilde; an empty text passes.
bool printable(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::unexpected<Error> damaged(std::string_view what) {
  return std::unexpected<Error>(damaged_text(what));
}

// `end` is the file offset just past the header's fields, where the block info or data begins
// before any alignment.
struct Header {
  std::uint32_t format_version = 0;
  std::string player_version;
  std::string engine_version;
  std::uint64_t declared_size = 0;
  std::uint32_t info_stored_size = 0;
  std::uint32_t info_decoded_size = 0;
  std::uint32_t flags = 0;
  std::uint64_t end = 0;
};

// Only the first min(size, 1024) bytes are read; fields follow in file order: signature, format,
// two versions, size, the two block-info sizes and flags.
std::expected<Header, Error> read_header(const ByteSource& source) {
  std::vector<std::byte> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(source.size, header_limit)));
  if (auto read = source.read(0, head); !read) return std::unexpected(read.error());

  Cursor cursor(head);
  // read_bundle has already checked the signature, so the file has at least these 8 bytes.
  cursor.skip(signature.size());
  Header header;
  const auto format = cursor.number<std::uint32_t>();
  // Checked before the other fields, so an unknown format reports its number rather than a
  // cut-short header.
  if (format && *format != 6 && *format != 7 && *format != 8)
    return std::unexpected("Unsupported Unity bundle format version " + std::to_string(*format));
  auto player = cursor.text(max_version_text);
  auto engine = cursor.text(max_version_text);
  const auto declared_size = cursor.number<std::uint64_t>();
  const auto info_stored = cursor.number<std::uint32_t>();
  const auto info_decoded = cursor.number<std::uint32_t>();
  const auto flags = cursor.number<std::uint32_t>();
  // Any missing field, including a version over 64 characters or lacking its zero, counts as cut
  // short.
  if (!format || !player || !engine || !declared_size || !info_stored || !info_decoded || !flags)
    return damaged("the header is cut short");
  if (!printable(*player) || !printable(*engine))
    return damaged("the header's versions are not text");
  return Header{*format,        std::move(*player), std::move(*engine),
                *declared_size, *info_stored,       *info_decoded,
                *flags,         cursor.position()};
}

struct Block {
  std::uint32_t decoded_size = 0;
  std::uint32_t stored_size = 0;
  std::uint16_t flags = 0;
};

struct Node {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t flags = 0;
};

struct BlockInfo {
  std::vector<Block> blocks;
  std::vector<Node> nodes;
};

// Layout: a 16-byte hash, the block count and 10-byte entries, then the node count and entries of
// at least 21 bytes (two 64-bit numbers, flags and a name's zero).
std::expected<BlockInfo, Error> parse_block_info(std::span<const std::byte> bytes) {
  Cursor cursor(bytes);
  constexpr std::size_t hash_size = 16;
  constexpr std::size_t block_entry_size = 10;
  constexpr std::size_t node_entry_size = 21;
  const auto cut_short = [] { return damaged("the block info is cut short"); };
  if (!cursor.skip(hash_size)) return cut_short();
  const auto block_count = cursor.number<std::uint32_t>();
  // Bounding the count by the bytes left keeps reserve small and guarantees every unchecked read
  // in the loop below has its bytes.
  if (!block_count || *block_count > cursor.left() / block_entry_size) return cut_short();
  BlockInfo info;
  info.blocks.reserve(*block_count);
  for (std::uint32_t i = 0; i < *block_count; ++i) {
    // List-initialization evaluates left to right, so decoded size, stored size and flags are read
    // in file order.
    info.blocks.push_back({*cursor.number<std::uint32_t>(), *cursor.number<std::uint32_t>(),
                           *cursor.number<std::uint16_t>()});
  }
  const auto node_count = cursor.number<std::uint32_t>();
  // A node entry's length depends on its name, so each node is still checked as it is read.
  if (!node_count || *node_count > cursor.left() / node_entry_size) return cut_short();
  for (std::uint32_t i = 0; i < *node_count; ++i) {
    const auto offset = cursor.number<std::uint64_t>();
    const auto size = cursor.number<std::uint64_t>();
    const auto flags = cursor.number<std::uint32_t>();
    // Only the bounds matter here, not the name.
    if (!offset || !size || !flags || !cursor.text(cursor.left())) return cut_short();
    info.nodes.push_back({*offset, *size, *flags});
  }
  // Zero counts parse without error but leave nothing to read.
  if (info.blocks.empty()) return damaged("the block info lists no blocks");
  if (info.nodes.empty()) return damaged("the block info lists no files");
  return info;
}

// The first file marked as a serialized file; bundles that mark none put it first.
const Node& first_serialized_file(const BlockInfo& info) {
  const auto marked = std::ranges::find_if(
      info.nodes, [](const Node& node) { return (node.flags & node_is_serialized_file) != 0; });
  return marked != info.nodes.end() ? *marked : info.nodes.front();
}

// The decoded bytes [offset, offset + size) of the blocks' data, decoding only the blocks
// that hold them and of each only what is needed.
std::expected<std::vector<std::byte>, Error> read_data(const ByteSource& source,
                                                       const BlockInfo& info,
                                                       std::uint64_t data_start,
                                                       std::uint64_t offset, std::uint32_t size) {
  // stored_at tracks where each block starts in the file and decoded_at where it starts in the
  // joined decoded data; both advance by every block's sizes, skipped blocks included.
  std::vector<std::byte> data;
  data.reserve(size);
  const std::uint64_t end = offset + size;
  std::uint64_t stored_at = data_start;
  std::uint64_t decoded_at = 0;
  // Stops at the first block starting at or past `end`; a range that spans blocks gathers one
  // piece from each.
  for (std::size_t i = 0; i < info.blocks.size() && decoded_at < end; ++i) {
    const Block& block = info.blocks[i];
    const std::uint64_t block_end = decoded_at + block.decoded_size;
    if (block_end > offset) {
      const auto compression = compression_of(block.flags);
      const std::string name = "block " + std::to_string(i);
      if (!compression) return damaged(name + " has an unknown compression");
      // Example: blocks of 131072 decoded bytes, offset 200000, size 512: block 1 starts at
      // 131072, so from is 68928 and to 69440.
      const std::uint64_t from = std::max(offset, decoded_at) - decoded_at;
      const std::uint64_t to = std::min(end, block_end) - decoded_at;
      StoredBlock stored{*compression, stored_at, block.stored_size, block.decoded_size};
      std::uint64_t skipped = 0;
      if (*compression == Compression::none) {
        // Checked here because both sizes are rewritten below, which would hide a mismatch from
        // decode_prefix.
        if (block.stored_size != block.decoded_size)
          return damaged(name + " declares two sizes but is not compressed");
        // Stored bytes can be read where they are, however deep.
        stored.offset += from;
        // In the example, only 512 bytes at stored_at + 68928 are read, and skipped becomes 68928.
        stored.stored_size = stored.decoded_size = static_cast<std::uint32_t>(to - from);
        skipped = from;
      } else if (from > max_decoded_lead) {
        return damaged("the serialized file lies more than 64 MiB into " + name);
      }
      // `want` is `to` less what was skipped, and `from` less skipped is where the wanted bytes
      // begin in the result.
      auto decoded = decode_prefix(source, stored, static_cast<std::uint32_t>(to - skipped), name);
      if (!decoded) return std::unexpected(decoded.error());
      data.insert(data.end(), decoded->begin() + static_cast<std::ptrdiff_t>(from - skipped),
                  decoded->end());
    }
    stored_at += block.stored_size;
    decoded_at = block_end;
  }
  // A node starting past the last block leaves data shorter than `size`.
  if (data.size() < size) return damaged("the serialized file lies outside the blocks");
  return data;
}

struct SerializedIdentity {
  std::string unity_version;
  std::int32_t platform_id = 0;
};

// Reads four 4-byte numbers (the version third), an endianness byte and 3 more bytes, 28 more from
// version 22, then the Unity version text and the platform.
std::expected<SerializedIdentity, Error> parse_serialized_head(std::span<const std::byte> bytes) {
  Cursor cursor(bytes);
  const auto cut_short = [] { return damaged("the serialized file's header is cut short"); };
  if (!cursor.skip(8)) return cut_short();  // metadata size, file size
  const auto version = cursor.number<std::uint32_t>();
  if (!version || !cursor.skip(4)) return cut_short();  // data offset
  if (*version < first_readable_serialized_version)
    return damaged("its serialized file has the unknown version " + std::to_string(*version));
  const auto endianness = cursor.number<std::uint8_t>();
  if (!endianness || !cursor.skip(3)) return cut_short();
  if (*version >= first_wide_serialized_header && !cursor.skip(28)) return cut_short();
  auto unity_version = cursor.text(max_version_text);
  // The platform uses the file's own byte order: a nonzero endianness byte means big-endian.
  const auto platform = cursor.number<std::uint32_t>(*endianness != 0);
  if (!unity_version || !platform) return cut_short();
  if (!printable(*unity_version)) return damaged("the Unity version is not text");
  return SerializedIdentity{std::move(*unity_version), static_cast<std::int32_t>(*platform)};
}

// Each step locates the next: the header gives the block info's place and sizes, the block info
// gives blocks and nodes, and the first serialized node's head gives version and platform.
std::expected<BundleInfo, Error> read_signed_bundle(const ByteSource& source) {
  auto header = read_header(source);
  if (!header) return std::unexpected(std::move(header.error()));
  // Later offsets are checked against the real size; this rejects a header that claims more.
  if (header->declared_size > source.size)
    return damaged("its declared size (" + std::to_string(header->declared_size) +
                   " bytes) is larger than the file (" + std::to_string(source.size) + " bytes)");
  if (header->info_stored_size > max_block_info || header->info_decoded_size > max_block_info)
    return damaged("the block info is larger than 4 MiB");
  const auto info_compression = compression_of(header->flags);
  if (!info_compression) return damaged("the block info has an unknown compression");

  // From format 7 what follows the header starts on a 16-byte boundary; a header ending at 50 puts
  // it at 64.
  const std::uint64_t after_header =
      header->format_version >= 7 ? align16(header->end) : header->end;
  std::uint64_t info_offset = after_header;
  std::uint64_t data_start = after_header + header->info_stored_size;
  // With the info at the end, data follows the header directly; the min keeps the subtraction from
  // wrapping when the header reaches past the file's size.
  if (header->flags & info_at_end) {
    if (header->info_stored_size > source.size - std::min(source.size, after_header))
      return damaged("the block info lies outside the file");
    info_offset = source.size - header->info_stored_size;
    data_start = after_header;
  }
  if (header->flags & padding_before_blocks) data_start = align16(data_start);

  // Decoded whole, so a block info decoding to more or less than declared is rejected.
  auto info_bytes = decode_prefix(
      source, {*info_compression, info_offset, header->info_stored_size, header->info_decoded_size},
      header->info_decoded_size, "the block info");
  if (!info_bytes) return std::unexpected(std::move(info_bytes.error()));
  auto info = parse_block_info(*info_bytes);
  if (!info) return std::unexpected(std::move(info.error()));

  // 64-bit sums of 32-bit sizes cannot wrap for any block count a 4 MiB info can hold.
  std::uint64_t stored_total = 0;
  for (const Block& block : info->blocks) stored_total += block.stored_size;
  if (data_start > source.size || stored_total > source.size - data_start)
    return damaged("its blocks are larger than the file");
  // The compression reported is that of the first block only.
  const auto blocks_compression = compression_of(info->blocks.front().flags);
  if (!blocks_compression) return damaged("block 0 has an unknown compression");

  const Node& node = first_serialized_file(*info);
  // At most 512 bytes of the node are read, fewer when the node is smaller.
  const auto head_size =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(node.size, serialized_head_limit));
  // Keeps offset + size in read_data from wrapping.
  if (node.offset > UINT64_MAX - head_size)
    return damaged("the serialized file lies outside the blocks");
  auto head = read_data(source, *info, data_start, node.offset, head_size);
  if (!head) return std::unexpected(std::move(head.error()));
  auto identity = parse_serialized_head(*head);
  if (!identity) return std::unexpected(std::move(identity.error()));

  // An empty Unity version in the serialized file falls back to the header's engine version.
  return BundleInfo{
      .unity_version = identity->unity_version.empty() ? header->engine_version
                                                       : std::move(identity->unity_version),
      .player_version = std::move(header->player_version),
      .format_version = header->format_version,
      .platform_id = identity->platform_id,
      .platform = platform_name(identity->platform_id),
      .compression = std::string(compression_name(*blocks_compression)),
      .size = source.size,
  };
}

}  // namespace

std::string damaged_text(std::string_view what) {
  return "The bundle is damaged: " + std::string(what);
}

// The lambda captures the span, a view, so the bytes it points to must outlive the source.
ByteSource memory_source(std::span<const std::byte> bytes) {
  return {bytes.size(),
          [bytes](std::uint64_t offset, std::span<std::byte> out) -> std::expected<void, Error> {
            if (!out.empty()) std::memcpy(out.data(), bytes.data() + offset, out.size());
            return {};
          }};
}

std::string platform_name(std::int32_t id) {
  const auto known = std::ranges::find(known_platforms, id, &Platform::id);
  // An unknown id gets a name such as "Platform 42".
  if (known == known_platforms.end()) return "Platform " + std::to_string(id);
  return std::string(known->name);
}

bool has_bundle_signature(std::span<const std::byte> head) {
  // The terminating zero is compared too, so a longer word starting with UnityFS does not match.
  return head.size() >= signature.size() &&
         std::memcmp(head.data(), signature.data(), signature.size()) == 0;
}

std::expected<BundleInfo, Error> read_bundle(const ByteSource& source) {
  std::array<std::byte, signature.size()> head{};
  // Files under 8 bytes or without the signature are not_a_bundle; failures after the signature
  // are reported as damage, which incompatibility words differently.
  if (source.size < head.size())
    return std::unexpected(Error(ErrorKind::not_a_bundle, std::string(not_a_bundle_text)));
  if (auto read = source.read(0, head); !read) return std::unexpected(std::move(read.error()));
  if (!has_bundle_signature(head))
    return std::unexpected(Error(ErrorKind::not_a_bundle, std::string(not_a_bundle_text)));
  return read_signed_bundle(source);
}

}  // namespace torvane::bundle
