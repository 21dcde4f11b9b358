// SPDX-License-Identifier: MIT
#include "tests/unit/bundle_writer.h"

#include <lz4.h>
#include <lz4hc.h>
#include <lzma.h>

#include <fstream>
#include <stdexcept>

namespace torvane::test {
namespace {

using bundle::Compression;
using Bytes = std::vector<std::byte>;

// Writes the low `size` bytes of value, most significant first: 0x0102 with size 4 gives 00 00 01
// 02.
void put_big(Bytes& out, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}

void put_little(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}

// A text of n characters takes n + 1 bytes because of the closing zero byte, which serialized_cuts
// counts.
void put_text(Bytes& out, const std::string& text) {
  for (const char c : text) out.push_back(static_cast<std::byte>(c));
  out.push_back(std::byte{0});
}

// Pads with zeros to the next multiple of 16, so 50 bytes become 64; an already aligned size gets
// nothing.
void align16(Bytes& out) {
  while (out.size() % 16 != 0) out.push_back(std::byte{0});
}

// Returns 5 encoded property bytes followed directly by the raw LZMA1 data, with no length field
// between them.
Bytes lzma_raw(const Bytes& input) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  options.dict_size = 1u << 20;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(5);
  if (lzma_properties_encode(&filters[0], reinterpret_cast<std::uint8_t*>(out.data())) != LZMA_OK)
    throw std::runtime_error("lzma properties");
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  // One lzma_code call must finish within input plus half plus 1024 bytes (1474 for a 300-byte
  // input); otherwise the result is not LZMA_STREAM_END and the call throws.
  Bytes body(input.size() + input.size() / 2 + 1024);
  stream.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
  stream.avail_in = input.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(body.data());
  stream.avail_out = body.size();
  const lzma_ret done = lzma_code(&stream, LZMA_FINISH);
  body.resize(body.size() - stream.avail_out);
  lzma_end(&stream);
  if (done != LZMA_STREAM_END) throw std::runtime_error("lzma finish");
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Every Compression value other than none, lzma and lz4 is written with LZ4 HC.
Bytes compress(const Bytes& input, Compression compression) {
  if (compression == Compression::none) return input;
  if (compression == Compression::lzma) return lzma_raw(input);
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  const auto* in = reinterpret_cast<const char*>(input.data());
  auto* to = reinterpret_cast<char*>(out.data());
  const int size = static_cast<int>(input.size());
  const int capacity = static_cast<int>(out.size());
  const int written = compression == Compression::lz4
                          ? LZ4_compress_default(in, to, size, capacity)
                          : LZ4_compress_HC(in, to, size, capacity, LZ4HC_CLEVEL_DEFAULT);
  if (written <= 0) throw std::runtime_error("lz4");
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Bytes serialized_file(const BundleShape& shape) {
  Bytes out;
  // From serialized version 22 on, these three fields hold zero and the real values follow as
  // wider fields after byte 20.
  put_big(out, shape.serialized_version >= 22 ? 0 : 100, 4);   // metadata size
  put_big(out, shape.serialized_version >= 22 ? 0 : 1000, 4);  // file size
  put_big(out, shape.serialized_version, 4);
  put_big(out, shape.serialized_version >= 22 ? 0 : 4096, 4);  // data offset
  // This byte only sets the byte order of the platform id below; every header field is big-endian,
  // and the three zero bytes close a 20-byte header (48 bytes from version 22).
  out.push_back(std::byte{shape.big_endian_file ? std::uint8_t{1} : std::uint8_t{0}});
  put_big(out, 0, 3);
  if (shape.serialized_version >= 22) {
    put_big(out, 100, 4);
    put_big(out, 1000, 8);
    put_big(out, 4096, 8);
    put_big(out, 0, 8);
  }
  put_text(out, shape.unity_version);
  (shape.big_endian_file ? put_big : put_little)(out, static_cast<std::uint32_t>(shape.platform_id),
                                                 4);
  // Object data that compresses somewhat, as real textures do.
  for (std::size_t i = 0; i < shape.payload; ++i)
    out.push_back(static_cast<std::byte>((i * 7) ^ (i >> 5)));
  if (shape.serialized_cut < out.size()) out.resize(shape.serialized_cut);
  return out;
}

}  // namespace

// Default shape (version 22, an 11-character Unity version): 0 through 48 by field, then 49 inside
// the version, 60 after its zero byte and 62 two bytes into the platform id; below version 22 the
// last three are 21, 32 and 34.
std::vector<std::size_t> serialized_cuts(const BundleShape& shape) {
  std::vector<std::size_t> cuts{0, 4, 8, 12, 16, 17, 20};
  if (shape.serialized_version >= 22) cuts.insert(cuts.end(), {24, 32, 40, 48});
  const std::size_t version_end = cuts.back() + shape.unity_version.size() + 1;
  cuts.insert(cuts.end(), {cuts.back() + 1, version_end, version_end + 2});
  return cuts;
}

std::vector<std::byte> write_bundle(const BundleShape& shape) {
  Bytes data(shape.resource_first, std::byte{0x5a});
  const Bytes serialized = serialized_file(shape);
  data.insert(data.end(), serialized.begin(), serialized.end());

  BundleTables tables;
  if (shape.resource_first > 0)
    tables.nodes.push_back({0, shape.resource_first, 0, "CAB-test.resS"});
  // The node takes the cut size, so it shrinks with serialized_cut.
  tables.nodes.push_back({shape.resource_first, serialized.size(), 4, "CAB-test"});

  Bytes stored_blocks;
  // The at == 0 test and the break below give empty data one block of size 0. With resource_first
  // 200000 and the default 364-byte serialized file, the blocks decode to 131072 and 69292 bytes.
  for (std::size_t at = 0; at < data.size() || at == 0; at += shape.block_size) {
    const Bytes chunk(
        data.begin() + static_cast<std::ptrdiff_t>(at),
        data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + shape.block_size)));
    const Bytes stored = compress(chunk, shape.block_compression);
    tables.blocks.push_back({static_cast<std::uint32_t>(chunk.size()),
                             static_cast<std::uint32_t>(stored.size()),
                             static_cast<std::uint16_t>(shape.block_compression)});
    stored_blocks.insert(stored_blocks.end(), stored.begin(), stored.end());
    if (data.empty()) break;
  }

  // Info compression fills the low bits, 0x80 marks info at the end, 0x200 marks padding, and 0x40
  // is always set.
  tables.flags = static_cast<std::uint32_t>(shape.info_compression) |
                 (shape.info_at_end ? 0x80u : 0u) | (shape.padding ? 0x200u : 0u) | 0x40u;
  // Reads tables at call time, so re-encoding after a lie picks up its blocks and nodes; the
  // default shape gives 16 + 4 + 10 + 4 + 20 + 9 = 63 bytes.
  const auto encode_info = [&] {
    Bytes info(16, std::byte{0x11});  // hash
    put_big(info, tables.blocks.size(), 4);
    for (const WrittenBlock& block : tables.blocks) {
      put_big(info, block.decoded_size, 4);
      put_big(info, block.stored_size, 4);
      put_big(info, block.flags, 2);
    }
    put_big(info, tables.nodes.size(), 4);
    for (const WrittenNode& node : tables.nodes) {
      put_big(info, node.offset, 8);
      put_big(info, node.size, 8);
      put_big(info, node.flags, 4);
      put_text(info, node.path);
    }
    // The cut is made before compression, so both info sizes describe the shortened table.
    if (shape.info_cut < info.size()) info.resize(shape.info_cut);
    return info;
  };
  // Every field has a fixed width, so the header's length does not depend on the sizes in it: 50
  // bytes with the default versions, padded to 64.
  const auto header = [&] {
    Bytes out;
    put_text(out, "UnityFS");
    put_big(out, shape.format_version, 4);
    put_text(out, shape.player_version);
    put_text(out, shape.engine_version);
    put_big(out, tables.declared_size, 8);
    put_big(out, tables.info_stored_size, 4);
    put_big(out, tables.info_decoded_size, 4);
    put_big(out, tables.flags, 4);
    if (shape.format_version >= 7) align16(out);
    return out;
  };

  // The sizes the header names are known once everything is laid out; a lie applies last.
  Bytes info = encode_info();
  Bytes stored_info = compress(info, shape.info_compression);
  tables.info_decoded_size = static_cast<std::uint32_t>(info.size());
  tables.info_stored_size = static_cast<std::uint32_t>(stored_info.size());
  const auto layout = [&] {
    Bytes out = header();
    if (!shape.info_at_end) out.insert(out.end(), stored_info.begin(), stored_info.end());
    // With info at the end, this aligns the blocks straight after the header.
    if (shape.padding) align16(out);
    out.insert(out.end(), stored_blocks.begin(), stored_blocks.end());
    if (shape.info_at_end) out.insert(out.end(), stored_info.begin(), stored_info.end());
    return out;
  };
  // The header's length is fixed, so laying out with declared_size still 0 already gives the final
  // length.
  tables.declared_size = layout().size();
  if (shape.lie) {
    const BundleTables honest = tables;
    // A size the lie sets to its honest value counts as untouched and is recomputed below.
    shape.lie(tables);
    info = encode_info();
    stored_info = compress(info, shape.info_compression);
    // Sizes the lie left alone follow the re-encoded tables.
    if (tables.info_decoded_size == honest.info_decoded_size)
      tables.info_decoded_size = static_cast<std::uint32_t>(info.size());
    if (tables.info_stored_size == honest.info_stored_size)
      tables.info_stored_size = static_cast<std::uint32_t>(stored_info.size());
    if (tables.declared_size == honest.declared_size) tables.declared_size = layout().size();
  }
  return layout();
}

void write_bundle_file(const std::string& path, const BundleShape& shape) {
  const Bytes bytes = write_bundle(shape);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace torvane::test
