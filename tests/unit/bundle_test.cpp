// SPDX-License-Identifier: MIT
#include "core/bundle/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/bundle/compatibility.h"
#include "core/bundle/reader.h"
#include "tests/unit/bundle_writer.h"
#include "tests/unit/sandbox.h"

namespace torvane::bundle {
namespace {
namespace fs = std::filesystem;
using test::BundleShape;
using test::BundleTables;
using test::write_bundle;

// Reads an in-memory bundle through the same entry point that reads files.
std::expected<BundleInfo, Error> read(const std::vector<std::byte>& bytes) {
  return read_bundle(memory_source(bytes));
}

// Success maps to a text no error has, so an EXPECT_EQ against an error text fails with a readable
// message.
std::string error_of(const std::vector<std::byte>& bytes) {
  const auto info = read(bytes);
  return info ? "read as a bundle" : info.error().text;
}

// Copies the text's bytes exactly, NULs included, since the callers pass string_views with
// explicit lengths.
std::vector<std::byte> bytes_of(std::string_view text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

// The four compressions, used both for the block info and for the data blocks.
constexpr Compression all_compressions[] = {Compression::none, Compression::lzma, Compression::lz4,
                                            Compression::lz4hc};

// The matrix covers 3 formats, 2 places of the block info, 2 paddings and 4 compressions, which is
// 48 bundles, each read back with every field the writer was given.
TEST(BundleReader, ReadsEveryFormatPlaceAndCompression) {
  for (const std::uint32_t format : {6u, 7u, 8u}) {
    for (const bool at_end : {false, true}) {
      for (const bool padding : {false, true}) {
        for (const Compression compression : all_compressions) {
          // Small blocks, so the serialized file's header spans two of them.
          const BundleShape shape{.format_version = format,
                                  .info_at_end = at_end,
                                  .padding = padding,
                                  .info_compression = compression,
                                  .block_compression = compression,
                                  .player_version = "5.x.x",
                                  .engine_version = "2022.3.10f1",
                                  .unity_version = "2022.3.10f1",
                                  .platform_id = 2,
                                  .block_size = 64};
          // The writer is given the shape, so any mismatch in the read fields points at the
          // reader, not at a hand-built byte string.
          const auto bytes = write_bundle(shape);
          SCOPED_TRACE(testing::Message()
                       << "format " << format << ", info at end " << at_end << ", padding "
                       << padding << ", compression " << compression_name(compression));
          const auto info = read(bytes);
          ASSERT_TRUE(info) << info.error().text;
          EXPECT_EQ(info->unity_version, "2022.3.10f1");
          EXPECT_EQ(info->player_version, "5.x.x");
          EXPECT_EQ(info->format_version, format);
          EXPECT_EQ(info->platform_id, 2);
          // Platform id 2 is named StandaloneOSX, the same mapping that
          // NamesThePlatformsPlayersMeet checks.
          EXPECT_EQ(info->platform, "StandaloneOSX");
          EXPECT_EQ(info->compression, compression_name(compression));
          // The size reported is the whole byte count of the bundle.
          EXPECT_EQ(info->size, bytes.size());
        }
      }
    }
  }
}

// Every shape here changes only the layout, so each must still yield the writer's default version
// and platform. With 128-byte blocks, a serialized file starting at 300 falls in the third block,
// which covers 256 to 383.
TEST(BundleReader, FindsTheSerializedFileWhereverItStarts) {
  struct Case {
    const char* name;
    BundleShape shape;
  };
  const Case cases[] = {
      {"after a resource file, three blocks in",
       {.block_compression = Compression::lz4, .block_size = 128, .resource_first = 300}},
      {"deep in one LZMA block", {.block_compression = Compression::lzma, .resource_first = 5000}},
      {"big-endian, older serialized version", {.serialized_version = 17, .big_endian_file = true}},
      {"the information block uncompressed, the blocks LZMA",
       {.info_compression = Compression::none, .block_compression = Compression::lzma}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = read(write_bundle(c.shape));
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ(info->unity_version, "6000.0.52f1");
    EXPECT_EQ(info->platform, "StandaloneWindows64");
  }
}

TEST(BundleReader, NamesThePlatformsPlayersMeet) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {2, "StandaloneOSX"},      {5, "StandaloneWindows"}, {19, "StandaloneWindows64"},
      {24, "StandaloneLinux64"}, {13, "Platform 13"},      {-1, "Platform -1"}};
  // Ids without a name come back as "Platform" and the number, negative ones included.
  for (const auto& [id, name] : cases) EXPECT_EQ(platform_name(id), name);
}

// The signature must be "UnityFS" and a NUL at the very start, so a leading space, "UnityWeb" or a
// bare "UnityFS" are not bundles. A proper signature with format version 5 or 9 gets a text naming
// the version instead.
TEST(BundleReader, RefusesWhatIsNoUnityFsBundle) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "Not a Unity asset bundle"},
      {"UnityFS", "Not a Unity asset bundle"},
      {"<!DOCTYPE html><html><body>boots</body></html>", "Not a Unity asset bundle"},
      {std::string_view("UnityWeb\0\0\0\0\x03", 13), "Not a Unity asset bundle"},
      {std::string_view(" UnityFS\0", 9), "Not a Unity asset bundle"},
      {std::string_view("UnityFS\0\0\0\0\x05", 12), "Unsupported Unity bundle format version 5"},
      {std::string_view("UnityFS\0\0\0\0\x09", 12), "Unsupported Unity bundle format version 9"},
  };
  for (const auto& [content, text] : cases) {
    const auto info = read(bytes_of(content));
    ASSERT_FALSE(info) << content;
    EXPECT_EQ(info.error().text, text);
    // Checks both ways: every "not a bundle" text carries kind not_a_bundle, and no other refusal
    // does.
    EXPECT_EQ(info.error().kind == ErrorKind::not_a_bundle, text == "Not a Unity asset bundle");
  }
}

// The signature needs the NUL after "UnityFS". Seven bytes, or an 'X' in its place, do not match,
// while the version that follows does not matter here.
TEST(BundleReader, KnowsTheSignatureFromTheFirstBytes) {
  EXPECT_TRUE(has_bundle_signature(bytes_of(std::string_view("UnityFS\0\0\0\0\x08", 12))));
  EXPECT_TRUE(has_bundle_signature(write_bundle()));
  EXPECT_FALSE(has_bundle_signature(bytes_of("UnityFS")));
  EXPECT_FALSE(has_bundle_signature(bytes_of("UnityFSX")));
  EXPECT_FALSE(has_bundle_signature(bytes_of("")));
}

// Every shorter file is refused: too short to be a bundle, a header cut short, or a file
// smaller than the size its header declares.
TEST(BundleReader, RefusesEveryCutOfAFile) {
  // Every prefix of a whole bundle is read, with the block info both after the header and at the
  // end.
  for (const bool at_end : {false, true}) {
    const auto whole = write_bundle({.info_at_end = at_end});
    for (std::size_t length = 0; length < whole.size(); ++length) {
      const std::vector<std::byte> cut(whole.begin(),
                                       whole.begin() + static_cast<std::ptrdiff_t>(length));
      const std::string error = error_of(cut);
      // Under 8 bytes the signature cannot be complete. From 8 to 49 the header is cut, and from
      // 50 up the header reads but declares the whole size; for example, length 49 is "cut short"
      // and length 50 is "larger than the file".
      if (length < 8) {
        EXPECT_EQ(error, "Not a Unity asset bundle") << length;
      } else if (length < 50) {  // the header's fields end at 50
        EXPECT_EQ(error, "The bundle is damaged: the header is cut short") << length;
      } else {
        EXPECT_EQ(error, "The bundle is damaged: its declared size (" +
                             std::to_string(whole.size()) + " bytes) is larger than the file (" +
                             std::to_string(length) + " bytes)")
            << length;
      }
    }
  }
}

TEST(BundleReader, RefusesASerializedFileCutShortAtEachField) {
  for (const std::uint32_t version : {17u, 22u}) {
    // serialized_cuts gives an offset inside each field of the serialized file's header, for both
    // an older and a newer layout.
    for (const std::size_t cut : test::serialized_cuts({.serialized_version = version})) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", cut at " << cut);
      EXPECT_EQ(error_of(write_bundle({.serialized_version = version, .serialized_cut = cut})),
                "The bundle is damaged: the serialized file's header is cut short");
    }
  }
}

// Each offset lands in a different field of the block info. Both an uncompressed and an
// lz4hc-compressed block info must report the same cut.
TEST(BundleReader, RefusesBlockInfoCutShortAtEachField) {
  // hash, block count, one block, node count, node offset, size, flags, inside its name
  for (const std::size_t cut : {0, 16, 20, 30, 34, 42, 50, 54, 56}) {
    for (const Compression compression : {Compression::none, Compression::lz4hc}) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << ", " << compression_name(compression));
      EXPECT_EQ(error_of(write_bundle({.info_compression = compression, .info_cut = cut})),
                "The bundle is damaged: the block info is cut short");
    }
  }
}

TEST(BundleReader, RefusesSizesThatLie) {
  struct Case {
    const char* name;
    BundleShape shape;
    std::string_view expected;
  };
  // Returns a copy of the shape whose lie changes the writer's tables, so the bundle is consistent
  // except for that one change.
  const auto lie = [](BundleShape shape, std::function<void(BundleTables&)> change) {
    shape.lie = std::move(change);
    return shape;
  };
  const BundleShape lz4{.block_compression = Compression::lz4};
  const BundleShape lzma{.info_compression = Compression::lzma,
                         .block_compression = Compression::lzma};
  const BundleShape plain{.info_compression = Compression::none,
                          .block_compression = Compression::none};
  // 4 MiB is 4194304 bytes, so a declared size one byte over is enough to be refused.
  const Case cases[] = {
      {"block info over 4 MiB",
       lie(lz4, [](BundleTables& t) { t.info_decoded_size = (4u << 20) + 1; }),
       "The bundle is damaged: the block info is larger than 4 MiB"},
      {"block info at the end, larger than the file",
       lie({.info_at_end = true}, [](BundleTables& t) { t.info_stored_size = 100000; }),
       "The bundle is damaged: the block info lies outside the file"},
      {"block info after the header, past the end",
       lie(lz4, [](BundleTables& t) { t.info_stored_size = 100000; }),
       "The bundle is damaged: the block info lies outside the file"},
      {"block info decoding to less than declared",
       lie(lz4, [](BundleTables& t) { t.info_decoded_size += 10; }),
       "The bundle is damaged: the block info does not decompress to its declared size"},
      {"LZMA block info decoding to more than declared",
       lie(lzma, [](BundleTables& t) { t.info_decoded_size -= 10; }),
       "The bundle is damaged: the block info decompresses to more than it declares"},
      {"uncompressed block info with two sizes",
       lie(plain, [](BundleTables& t) { t.info_decoded_size += 1; }),
       "The bundle is damaged: the block info declares two sizes but is not compressed"},
      {"LZ4 block decoding to more than declared",
       lie(lz4, [](BundleTables& t) { t.blocks[0].decoded_size -= 10; }),
       "The bundle is damaged: block 0 does not decompress to its declared size"},
      {"LZMA block decoding to more than declared",
       lie(lzma, [](BundleTables& t) { t.blocks[0].decoded_size -= 10; }),
       "The bundle is damaged: block 0 decompresses to more than it declares"},
      {"LZMA block decoding to less than the serialized file needs",
       lie(lzma,
           [](BundleTables& t) {
             // The node grows with the block, so the node still fits inside the blocks and only
             // the short LZMA decode is left to fail.
             t.blocks[0].decoded_size += 10;
             t.nodes[0].size += 10;
           }),
       "The bundle is damaged: block 0 does not decompress to its declared size"},
      {"uncompressed block with two sizes",
       lie(plain, [](BundleTables& t) { t.blocks[0].stored_size -= 1; }),
       "The bundle is damaged: block 0 declares two sizes but is not compressed"},
      {"blocks larger than the file",
       lie(lz4, [](BundleTables& t) { t.blocks[0].stored_size += 1000; }),
       "The bundle is damaged: its blocks are larger than the file"},
      {"serialized file past the blocks",
       lie(lz4, [](BundleTables& t) { t.nodes[0].offset = 1u << 30; }),
       "The bundle is damaged: the serialized file lies outside the blocks"},
      {"serialized file at the very end of the address space",
       lie(lz4, [](BundleTables& t) { t.nodes[0].offset = UINT64_MAX - 10; }),
       "The bundle is damaged: the serialized file lies outside the blocks"},
      {"no files", lie(lz4, [](BundleTables& t) { t.nodes.clear(); }),
       "The bundle is damaged: the block info lists no files"},
      {"no blocks", lie(lz4, [](BundleTables& t) { t.blocks.clear(); }),
       "The bundle is damaged: the block info lists no blocks"},
      {"unknown block-info compression",
       lie(lz4, [](BundleTables& t) { t.flags = (t.flags & ~0x3fu) | 5; }),
       "The bundle is damaged: the block info has an unknown compression"},
      {"unknown block compression", lie(lz4, [](BundleTables& t) { t.blocks[0].flags = 9; }),
       "The bundle is damaged: block 0 has an unknown compression"},
  };
  // Each lie must produce exactly its own message, which shows the checks run in an order where an
  // earlier one does not hide it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(write_bundle(c.shape)), c.expected);
  }
}

TEST(BundleReader, RefusesACountLargerThanTheBlockInfo) {
  // A block count that would take gigabytes to hold, in a block info of a few bytes.
  auto bytes =
      write_bundle({.info_compression = Compression::none, .block_compression = Compression::none});
  // The block count follows the 64-byte header and the 16-byte hash, at offset 80.
  const std::size_t count_at = 64 + 16;  // aligned header, then the hash
  // Four 0x7f bytes make a count of 0x7f7f7f7f, about 2.1 billion blocks, which must be refused as
  // cut short rather than reserved.
  for (std::size_t i = 0; i < 4; ++i) bytes[count_at + i] = std::byte{0x7f};
  EXPECT_EQ(error_of(bytes), "The bundle is damaged: the block info is cut short");
}

// A source that counts what is read from it.
struct CountingSource {
  // Bytes are copied from offset for the requested length, and each read adds its length to read,
  // so a test can see how much of the file was touched.
  std::vector<std::byte> bytes;
  std::uint64_t read = 0;
  ByteSource source() {
    return {bytes.size(),
            [this](std::uint64_t offset, std::span<std::byte> out) -> std::expected<void, Error> {
              read += out.size();
              std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(),
                          out.begin());
              return {};
            }};
  }
};

// A 4 MiB payload with 128 KiB blocks, or a single block for LZMA, must be readable while touching
// under 256 KiB. This shows the reader stops once the serialized file's header is found.
TEST(BundleReader, ReadsOnlyTheBeginningOfALargeBundle) {
  for (const Compression compression : all_compressions) {
    SCOPED_TRACE(compression_name(compression));
    CountingSource counting{
        write_bundle({.block_compression = compression,
                      .payload = 4u << 20,
                      .block_size = compression == Compression::lzma ? UINT32_MAX : 128u << 10})};
    const auto info = read_bundle(counting.source());
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_LT(counting.read, 256u << 10) << "of " << counting.bytes.size();
  }
}

// The fixture gives each test a fresh root folder to write into.
class BundleFile : public test::Sandbox {};

// Checks the JSON form of the result, including the system derived from platform 19 and the size
// taken from the file on disk.
TEST_F(BundleFile, InspectsAFileOnDisk) {
  const fs::path file = root / "boots.bundle";
  test::write_bundle_file(file.string(), {.player_version = "5.x.x"});
  const auto info = inspect_bundle(file);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(Json(*info).dump(),
            R"({"unityVersion":"6000.0.52f1","playerVersion":"5.x.x","formatVersion":8,)"
            R"("platform":"StandaloneWindows64","platformId":19,"system":"Windows",)"
            R"("compression":"lz4hc","size":)" +
                std::to_string(fs::file_size(file)) + "}");
}

TEST_F(BundleFile, ExplainsFilesItCannotRead) {
  fs::create_directory(root / "folder.bundle");
  // A FIFO is created so the test covers a path that exists but is not a regular file.
  ASSERT_EQ(::mkfifo((root / "pipe.bundle").c_str(), 0600), 0);
  write_file(root / "page.bundle", "<html>");
  // Only a file that is no bundle (or no regular file) is of that kind: the callers ask the
  // player about it, where a file that cannot be read is plain failure.
  const std::pair<const char*, Error> cases[] = {
      {"missing.bundle", "Error reading bundle: No such file or directory (os error 2)"},
      {"folder.bundle", "Error reading bundle: Is a directory (os error 21)"},
      {"pipe.bundle", {ErrorKind::not_a_bundle, "Not a Unity asset bundle"}},
      {"page.bundle", {ErrorKind::not_a_bundle, "Not a Unity asset bundle"}},
  };
  // Error is compared whole, kind included, so a plain failure and a not_a_bundle failure with the
  // same text would still differ.
  for (const auto& [name, error] : cases) {
    const auto info = inspect_bundle(root / name);
    ASSERT_FALSE(info) << name;
    EXPECT_EQ(info.error(), error) << name;
  }
}

// The shipped demo store installs without a question into the Windows build.
TEST(DemoStore, HoldsBundlesForTheWindowsBuildOfTheGame) {
  int bundles = 0;
  // Every entry of the demo store is taken as a folder holding that one bundle.
  for (const auto& entry : fs::directory_iterator(TORVANE_DEMO_STORE)) {
    const auto info =
        inspect_bundle(entry.path() / "art-characters-shared-player_assets_all.bundle");
    ASSERT_TRUE(info) << entry.path() << ": " << info.error().text;
    EXPECT_EQ(info->platform, "StandaloneWindows64") << entry.path();
    EXPECT_TRUE(info->unity_version.starts_with("6000.0.")) << entry.path();
    ++bundles;
  }
  // Guards against an empty store, where the loop would run no checks at all and still pass.
  EXPECT_GT(bundles, 0);
}

// Only the version and platform id are set; every other field keeps its default.
BundleInfo built(std::int32_t platform, std::string version) {
  return {.unity_version = std::move(version), .platform_id = platform};
}

GameSide game(BundleInfo bundle, std::int32_t folder) {
  GameSide side;
  side.bundle = std::move(bundle);
  side.folder_platform = folder;
  return side;
}

// The game's own bundle is left unset, so only the folder's platform is known.
GameSide folder_only(std::int32_t folder) {
  GameSide side;
  side.folder_platform = folder;
  return side;
}

// Ids 5 and 19 count as one system, as do Linux ids 17, 24 and 25, and 27 counts as the same
// system as 2. Versions are compared by their first two parts only. Without the game's bundle no
// version is compared, and with nothing known no question is asked; value_or maps no reason to an
// empty text.
TEST(Compatibility, AsksOnlyAboutAnotherSystemOrUnityRelease) {
  using Collection = std::expected<BundleInfo, Error>;
  const Collection not_a_bundle =
      std::unexpected(Error(ErrorKind::not_a_bundle, "Not a Unity asset bundle"));
  const Collection damaged =
      std::unexpected<Error>("The bundle is damaged: block 0 lies outside the file");
  struct Case {
    const char* name;
    Collection collection;
    GameSide game;
    std::string reason;  // empty when the collection suits the game
  };
  const std::vector<Case> cases = {
      {"same build", built(19, "6000.0.52f1"), game(built(19, "6000.0.23f1"), 19), ""},
      {"32 and 64-bit Windows", built(5, "6000.0.52f1"), game(built(19, "6000.0.52f1"), 19), ""},
      {"Linux ids are one system", built(25, "6000.0.1f1"), game(built(17, "6000.0.2f1"), 24), ""},
      {"not a bundle", not_a_bundle, game(built(19, "6000.0.52f1"), 19),
       "This collection is not a Unity asset bundle."},
      {"damaged", damaged, GameSide{},
       "This collection's bundle cannot be read "
       "(The bundle is damaged: block 0 lies outside the file)."},
      {"macOS into Windows", built(2, "6000.0.52f1"), game(built(19, "6000.0.52f1"), 19),
       "This collection was built for macOS; the game is the Windows build."},
      {"the folder names the system when the game's bundle is unreadable", built(27, "6000.0.52f1"),
       folder_only(19), "This collection was built for macOS; the game is the Windows build."},
      {"another platform", built(13, "6000.0.52f1"), game(built(19, "6000.0.52f1"), 19),
       "This collection was built for Platform 13; the game is the Windows build."},
      {"older Unity", built(19, "2022.3.10f1"), game(built(19, "6000.0.52f1"), 19),
       "This collection was built with Unity 2022.3; the game uses Unity 6000.0."},
      {"minor release differs", built(19, "6000.1.2f1"), game(built(19, "6000.0.52f1"), 19),
       "This collection was built with Unity 6000.1; the game uses Unity 6000.0."},
      {"nothing known of the game", built(2, "2022.3.10f1"), GameSide{}, ""},
      {"versions unknown without the game's bundle", built(19, "2022.3.10f1"), folder_only(19), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(incompatibility(c.collection, c.game).value_or(""), c.reason);
  }
}

// Only exact platform names map back to ids. The "Platform" plus number form that platform_name
// produces is not read back.
TEST(Compatibility, KnowsTheGameFoldersPlatform) {
  EXPECT_EQ(platform_of_folder("StandaloneWindows64"), 19);
  EXPECT_EQ(platform_of_folder("StandaloneOSX"), 2);
  EXPECT_EQ(platform_of_folder("Platform 19"), std::nullopt);
  EXPECT_EQ(platform_of_folder("boots"), std::nullopt);
}

}  // namespace
}  // namespace torvane::bundle
