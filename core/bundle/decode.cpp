// SPDX-License-Identifier: MIT
#include "core/bundle/decode.h"

#include <lz4.h>
#include <lzma.h>

#include <algorithm>
#include <memory>

namespace torvane::bundle {
namespace {

// LZ4 cannot stop part-way through its input safely, so an LZ4 block is read whole. Unity
// writes them in chunks of 128 KiB; this only stops a lying size from costing memory.
constexpr std::uint32_t max_lz4_block = 64u << 20;
// Compressed LZMA input is fed in pieces of this many bytes, so a large stored block is never held
// whole in memory.
constexpr std::size_t lzma_chunk = 64u << 10;
// The LZMA1 properties that lzma_properties_decode reads; they are read separately, ahead of the
// compressed stream.
constexpr std::size_t lzma_properties_size = 5;

std::string does_not_decode(std::string_view name) {
  return damaged_text(std::string(name) + " does not decompress to its declared size");
}

// Reads `size` bytes at `offset` exactly as stored; a failed read is passed on unchanged.
std::expected<std::vector<std::byte>, Error> read_stored(const ByteSource& source,
                                                         std::uint64_t offset, std::size_t size) {
  std::vector<std::byte> bytes(size);
  if (auto read = source.read(offset, bytes); !read) return std::unexpected(read.error());
  return bytes;
}

// The stored bytes are read whole, within the 64 MiB cap, and decoded into a buffer of exactly
// `want` bytes.
std::expected<std::vector<std::byte>, Error> decode_lz4(const ByteSource& source,
                                                        const StoredBlock& block,
                                                        std::uint32_t want, std::string_view name) {
  if (block.stored_size > max_lz4_block)
    return std::unexpected(damaged_text(std::string(name) + " is larger than 64 MiB"));
  auto stored = read_stored(source, block.offset, block.stored_size);
  if (!stored) return stored;
  // A shorter `want` uses the partial decoder, which stops once `want` bytes are out instead of
  // decoding the rest of the block.
  const bool whole = want == block.decoded_size;
  std::vector<std::byte> decoded(want);
  const auto* in = reinterpret_cast<const char*>(stored->data());
  auto* out = reinterpret_cast<char*>(decoded.data());
  const int in_size = static_cast<int>(stored->size());
  const int out_size = static_cast<int>(want);
  // Decoding the whole block into exactly its declared size fails when it holds more.
  const int produced = whole ? LZ4_decompress_safe(in, out, in_size, out_size)
                             : LZ4_decompress_safe_partial(in, out, in_size, out_size, out_size);
  // A negative result (corrupt input, or for a whole block more output than fits) and a short one
  // both end here.
  if (produced != out_size) return std::unexpected(does_not_decode(name));
  return decoded;
}

// Ends the stream on every return path of decode_lzma, the early error returns after
// lzma_raw_decoder included.
struct LzmaStream {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~LzmaStream() { lzma_end(&stream); }
};

std::expected<std::vector<std::byte>, Error> decode_lzma(const ByteSource& source,
                                                         const StoredBlock& block,
                                                         std::uint32_t want,
                                                         std::string_view name) {
  // A block shorter than its properties cannot hold any stream.
  if (block.stored_size < lzma_properties_size)
    return std::unexpected(damaged_text(std::string(name) + " is cut short"));
  auto properties = read_stored(source, block.offset, lzma_properties_size);
  if (!properties) return properties;

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr,
                             reinterpret_cast<const std::uint8_t*>(properties->data()),
                             lzma_properties_size) != LZMA_OK)
    return std::unexpected(does_not_decode(name));
  // lzma_properties_decode allocated the options, so they are freed on every return. Below, a
  // 1000-byte want against a declared 8 MiB dictionary leaves max(LZMA_DICT_SIZE_MIN, 1001).
  const std::unique_ptr<lzma_options_lzma, decltype(&free)> options(
      static_cast<lzma_options_lzma*>(filters[0].options), &free);
  // No match can reach further back than what was decoded, so a dictionary larger than the
  // output is never used: the declared one is not trusted with memory.
  options->dict_size =
      std::min(options->dict_size, std::max<std::uint32_t>(LZMA_DICT_SIZE_MIN, want + 1u));

  LzmaStream lzma;
  if (lzma_raw_decoder(&lzma.stream, filters) != LZMA_OK)
    return std::unexpected(does_not_decode(name));

  // One byte more than the whole block declares shows a block that holds more.
  const bool whole = want == block.decoded_size;
  // Example: a whole block declaring 1000 bytes gets a 1001-byte buffer; filling all 1001 means it
  // holds more.
  std::vector<std::byte> decoded(std::size_t{want} + (whole ? 1 : 0));
  lzma.stream.next_out = reinterpret_cast<std::uint8_t*>(decoded.data());
  lzma.stream.avail_out = decoded.size();

  std::vector<std::byte> chunk;
  // Counts stored bytes already handed to the decoder, starting after the properties. Example:
  // stored_size 150000 is fed as 65536, 65536 and 18923 bytes.
  std::uint64_t consumed = lzma_properties_size;
  // The loop ends once the output is full, so for a prefix the rest of the block is never read.
  while (lzma.stream.avail_out > 0) {
    // New input is fetched only when the last chunk is used up; `chunk` keeps those bytes alive
    // while the decoder points into them.
    if (lzma.stream.avail_in == 0 && consumed < block.stored_size) {
      const auto size = static_cast<std::size_t>(
          std::min<std::uint64_t>(lzma_chunk, block.stored_size - consumed));
      auto read = read_stored(source, block.offset + consumed, size);
      if (!read) return read;
      chunk = std::move(*read);
      consumed += size;
      lzma.stream.next_in = reinterpret_cast<const std::uint8_t*>(chunk.data());
      lzma.stream.avail_in = chunk.size();
    }
    const lzma_ret step = lzma_code(&lzma.stream, LZMA_RUN);
    // LZMA_BUF_ERROR means no progress is possible, here because input ran out; the size checks
    // below turn a short result into an error.
    if (step == LZMA_STREAM_END || step == LZMA_BUF_ERROR) break;
    if (step != LZMA_OK) return std::unexpected(does_not_decode(name));
  }
  // Only a whole block, with its extra byte, can produce more than `want`.
  const std::size_t produced = decoded.size() - lzma.stream.avail_out;
  if (produced > want)
    return std::unexpected(
        damaged_text(std::string(name) + " decompresses to more than it declares"));
  if (produced < want) return std::unexpected(does_not_decode(name));
  // Drops the extra byte slot, leaving exactly `want` bytes.
  decoded.resize(want);
  return decoded;
}

}  // namespace

std::optional<Compression> compression_of(std::uint32_t flags) {
  // Example: 0x43 masks to 3, lz4hc; 0x05 masks to 5 and gives nothing. Higher bits such as the
  // header's 0x80 and 0x200 do not change the kind.
  const std::uint32_t kind = flags & 0x3f;
  if (kind > static_cast<std::uint32_t>(Compression::lz4hc)) return std::nullopt;
  return static_cast<Compression>(kind);
}

std::string_view compression_name(Compression compression) {
  switch (compression) {
    case Compression::none:
      return "none";
    case Compression::lzma:
      return "lzma";
    case Compression::lz4:
      return "lz4";
    case Compression::lz4hc:
      return "lz4hc";
  }
  // Reached only for a value outside the four enumerators.
  return "none";
}

std::expected<std::vector<std::byte>, Error> decode_prefix(const ByteSource& source,
                                                           const StoredBlock& block,
                                                           std::uint32_t want,
                                                           std::string_view name) {
  // Two comparisons, so offset + stored_size is never computed and cannot overflow.
  if (block.offset > source.size || block.stored_size > source.size - block.offset)
    return std::unexpected(damaged_text(std::string(name) + " lies outside the file"));
  switch (block.compression) {
    case Compression::none:
      if (block.stored_size != block.decoded_size)
        return std::unexpected(
            damaged_text(std::string(name) + " declares two sizes but is not compressed"));
      // A stored block needs no decoding, so only its first `want` bytes are read.
      return read_stored(source, block.offset, want);
    case Compression::lzma:
      return decode_lzma(source, block, want, name);
    case Compression::lz4:
    case Compression::lz4hc:
      return decode_lz4(source, block, want, name);
  }
  // Reached only for a Compression value outside its enumerators.
  return std::unexpected(does_not_decode(name));
}

}  // namespace torvane::bundle
