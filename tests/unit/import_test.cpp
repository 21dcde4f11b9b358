// SPDX-License-Identifier: MIT
// Adding collections from bundles and archives that the tests write themselves, and deleting
// them to the trash.
#include "core/import/import.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/import/names.h"
#include "core/import/staging.h"
#include "core/import/unpack.h"
#include "tests/unit/helpers.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane::test {
namespace {
namespace fs = std::filesystem;
using importer::Choice;
using importer::Imported;
using importer::ImportRequest;

// The seven ways write_archive can pack entries; zip_raw_names is a zip whose names are written as
// raw, unmarked bytes instead of UTF-8.
enum class Kind { zip_stored, zip_deflate, seven_zip, tar_gz, tar_xz, tar_zst, zip_raw_names };

// One member to put in a test archive: a regular file by default, or a folder, link or device
// through `type`.
struct Entry {
  std::string name;
  std::string content;
  // A libarchive file type such as AE_IFREG, AE_IFDIR, AE_IFLNK or AE_IFCHR; write_archive gives
  // data only to a regular file whose `link` is empty.
  unsigned type = AE_IFREG;
  std::string link = {};  // target of a symbolic or hard link
};

// Appends the low `bytes` bytes of `value`, most significant first; for example value 0x0102 with
// bytes 4 appends 00 00 01 02.
void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// Platform numbers written into the fixture bundle; the tests below expect 19 to be listed as
// "Windows" and 2 as "macOS", while 9999 is listed with a null system.
constexpr std::int32_t windows = 19, macos = 2;

// A small bundle in the real UnityFS layout (format 6, nothing compressed, block info after
// the header) whose one serialized file names Unity 2022.3.20f1 and `platform`
// (StandaloneWindows64 unless told) and carries `payload`.
std::string unity_bundle(std::string_view payload, std::int32_t platform = windows) {
  // Twelve bytes with the NUL, then the four platform bytes, so the metadata is 16 bytes long.
  std::string metadata = std::string("2022.3.20f1\0", 12);
  // The platform goes in low byte first, matching the little-endian metadata flagged below.
  for (int shift = 0; shift < 32; shift += 8) metadata += static_cast<char>(platform >> shift);
  std::string serialized;
  // The payload starts after a 20-byte serialized header and the metadata: 20 + 16 = 36.
  const std::uint64_t data_offset = 20 + metadata.size();
  put_be(serialized, metadata.size(), 4);
  // The serialized file's total size: 36 plus the payload, so a 4096-byte payload gives 4132.
  put_be(serialized, data_offset + payload.size(), 4);
  put_be(serialized, 17, 4);  // serialized file version
  put_be(serialized, data_offset, 4);
  serialized += std::string(4, '\0');  // little-endian metadata, reserved bytes
  serialized += metadata;
  serialized += payload;

  // The block info is 16 + 4 + 4 + 4 + 2 + 4 + 8 + 8 + 4 + 12 = 66 bytes; its sizes all equal the
  // serialized file's size because nothing is compressed.
  std::string info(16, '\0');  // the blocks' hash
  put_be(info, 1, 4);
  put_be(info, serialized.size(), 4);
  put_be(info, serialized.size(), 4);
  put_be(info, 0, 2);
  put_be(info, 1, 4);
  put_be(info, 0, 8);
  put_be(info, serialized.size(), 8);
  put_be(info, 4, 4);  // a serialized file
  info += std::string("CAB-fixture\0", 12);

  // The signature, format version and both version strings make 8 + 4 + 6 + 12 = 30 bytes before
  // the size fields.
  std::string header("UnityFS\0", 8);
  put_be(header, 6, 4);
  header += std::string("5.x.x\0", 6);
  header += std::string("2022.3.20f1\0", 12);
  // Adds the 8-byte total size and the three 4-byte fields still to come, so the whole header is
  // 50 bytes.
  const std::size_t header_size = header.size() + 8 + 4 + 4 + 4;
  // The total file size, which must count the header, block info and serialized file for the
  // bundle to be well formed.
  put_be(header, header_size + info.size() + serialized.size(), 8);
  put_be(header, info.size(), 4);
  put_be(header, info.size(), 4);
  put_be(header, 0x40, 4);  // blocks and directory together, no compression
  return header + info + serialized;
}

// A bundle whose payload is `size` random bytes, so two calls give bundles with different contents
// that the tests tell apart by reading them back.
std::string bundle_bytes(std::size_t size = 4096, std::int32_t platform = windows) {
  return unity_bundle(random_bytes(size), platform);
}

// Each picture starts with the bytes its format's files start with, padded with filler, so the
// importer can tell pictures apart by content rather than by file name.
const std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, 'p');
const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(40, 'j');
const std::string webp = std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + std::string(40, 'w');

// Packs are made by tools running in a UTF-8 locale; only this thread writes in one, so the
// importer still reads under the test process's "C" locale.
class WriterLocale {
 public:
  // If newlocale fails it returns a null locale, and then this thread's locale is left untouched
  // and the destructor does nothing.
  WriterLocale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
    if (locale_ != locale_t{}) previous_ = uselocale(locale_);
  }
  // Restores the thread's earlier locale before freeing this one, since a locale must not be freed
  // while still in use.
  ~WriterLocale() {
    if (locale_ == locale_t{}) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  // Copying is deleted because two copies would each restore and free the same locale.
  WriterLocale(const WriterLocale&) = delete;
  WriterLocale& operator=(const WriterLocale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = locale_t{};
};

// Writes `entries` in order to `path` in the form `kind` asks for; a non-null `passphrase` is used
// only with the zip forms, which are the only ones given the zip encryption option.
void write_archive(const fs::path& path, Kind kind, const std::vector<Entry>& entries,
                   const char* passphrase = nullptr) {
  // Windows tools write the code page's bytes whatever the locale.
  std::optional<WriterLocale> utf8;
  // Only the raw-names zip is written under the process's own locale, so its names keep exactly
  // the bytes given in Entry::name.
  if (kind != Kind::zip_raw_names) utf8.emplace();
  archive* a = archive_write_new();
  switch (kind) {
    case Kind::zip_stored:
      archive_write_set_format_zip(a);
      // The stored variant turns compression off; zip_deflate keeps libarchive's default
      // compression.
      archive_write_set_options(a, "zip:compression=store");
      break;
    case Kind::zip_deflate:
      archive_write_set_format_zip(a);
      break;
    case Kind::seven_zip:
      archive_write_set_format_7zip(a);
      break;
    case Kind::tar_gz:
      // Every tar variant uses the same pax format and differs only in the compression filter.
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_gzip(a);
      break;
    case Kind::tar_xz:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_xz(a);
      break;
    case Kind::tar_zst:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_zstd(a);
      break;
    case Kind::zip_raw_names:
      // As zip tools on Windows write: the names' bytes in the DOS code page, unmarked.
      archive_write_set_format_zip(a);
      break;
  }
  const bool utf8_names = kind != Kind::zip_raw_names;
  // Only the two ordinary zip variants mark their names as UTF-8; the raw-names zip is left
  // unmarked so the importer has to guess the code page.
  if (kind == Kind::zip_stored || kind == Kind::zip_deflate) {
    ASSERT_EQ(archive_write_set_options(a, "zip:hdrcharset=UTF-8"), ARCHIVE_OK);
  }
  if (passphrase != nullptr) {
    ASSERT_EQ(archive_write_set_options(a, "zip:encryption=zipcrypt"), ARCHIVE_OK);
    ASSERT_EQ(archive_write_set_passphrase(a, passphrase), ARCHIVE_OK);
  }
  // The ASSERT macros return from this void function on failure, which is why it returns nothing.
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    // UTF-8 names are set through the _utf8 call so they are stored the same way whatever this
    // thread's locale; raw names pass their bytes through unchanged.
    if (utf8_names) {
      archive_entry_set_pathname_utf8(entry, e.name.c_str());
    } else {
      archive_entry_set_pathname(entry, e.name.c_str());
    }
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    // A hard link is written as a regular entry with a hard-link target, which is how the "hard
    // link" case below builds one.
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    // Links, folders and devices are written with size 0 and no data; only a plain regular file
    // carries its content.
    const bool has_data = e.type == AE_IFREG && e.link.empty();
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(e.content.size()) : 0);
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (has_data) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

// Collects every progress payload the importer sends, in order, and fails the test if any other
// kind of event arrives.
class Recorder final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    EXPECT_EQ(event, importer::progress_event);
    events.push_back(payload);
  }
  std::vector<Json> events;
};

class ImportTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Each test gets its own collection store under the sandbox root; nothing creates the folder
    // here, so the importer or a test has to make it.
    store = root / "data" / "torvane" / "Collections";
  }

  // An empty name lets the importer choose one from the file name, and an empty entry lets it pick
  // the bundle itself or ask which one to use.
  std::expected<importer::ImportAnswer, Error> import(const fs::path& file,
                                                      std::optional<std::string> name = {},
                                                      std::optional<std::string> entry = {}) {
    return importer::import_collection(
        store, ImportRequest{file, std::move(name), std::move(entry)}, recorder);
  }

  // The folders a user sees in the store: no hidden ones.
  std::vector<std::string> visible_folders() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code, a missing store gives an empty list instead of throwing, which the tests
    // rely on after remove_all(store).
    for (const auto& entry : fs::directory_iterator(store, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(".")) names.push_back(name);
    }
    return names;
  }

  // Lists every path below the sandbox root, relative to it, so a test can compare snapshots taken
  // before and after an operation.
  std::vector<std::string> all_entries_below_root() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      names.push_back(fs::relative(entry.path(), root).string());
    }
    return names;
  }

  // Where a published collection keeps its bundle: the collection's folder in the store, under the
  // catalogue's fixed bundle file name.
  fs::path collection_bundle(const std::string& name) const {
    return store / name / catalogue::bundle_file_name;
  }

  fs::path store;
  Recorder recorder;
};

TEST_F(ImportTest, EveryArchiveKindGivesItsBundleWhateverItsNameAndFolder) {
  const struct {
    Kind kind;
    const char* file;
  } cases[] = {{Kind::zip_stored, "Pack.zip"}, {Kind::zip_deflate, "Pack.zip"},
               {Kind::seven_zip, "Pack.7z"},   {Kind::tar_gz, "Pack.tar.gz"},
               {Kind::tar_xz, "Pack.tar.xz"},  {Kind::tar_zst, "Pack.tar.zst"}};
  // The store is emptied for each kind so that the name "Pack" is free every time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(store);
    const std::string bundle = bundle_bytes();
    const fs::path file = root / c.file;
    write_archive(file, c.kind,
                  {{"Readme.txt", "made with love"},
                   {"Gold Boots/", "", AE_IFDIR},
                   {"Gold Boots/data/boots_v2.unity3d", bundle}});
    // The collection is named after the archive with all of its extensions removed ("Pack.tar.gz"
    // gives "Pack"), not after the folder holding the bundle or the bundle's own name.
    const auto answer = import(file);
    ASSERT_TRUE(answer) << answer.error().text;
    const auto& imported = std::get<Imported>(*answer);
    EXPECT_EQ(imported.name, "Pack");
    EXPECT_FALSE(imported.preview);
    EXPECT_EQ(read_file(collection_bundle("Pack")), bundle);
    EXPECT_EQ(visible_folders(), std::vector<std::string>{"Pack"});
    // Only the bundle is copied over; the readme stays out of the collection.
    EXPECT_FALSE(fs::exists(store / "Pack" / "Readme.txt"));
  }
}

TEST_F(ImportTest, PlainBundleIsCopiedAndReportsProgress) {
  // Large enough for a copy in several pieces, each reported.
  const std::string bundle = bundle_bytes(40 << 20);
  write_file(root / "Silver Boots.bundle", bundle);
  const auto answer = import(root / "Silver Boots.bundle");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(std::get<Imported>(*answer).name, "Silver Boots");
  EXPECT_EQ(read_file(collection_bundle("Silver Boots")), bundle);
  // The first event is "starting" and the last is "completed" with bytes equal to total, so any
  // events in between are the "importing" ones.
  ASSERT_GE(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events.front()["status"], "starting");
  EXPECT_EQ(recorder.events.back()["status"], "completed");
  EXPECT_EQ(recorder.events.back()["bytes"], bundle.size());
  EXPECT_EQ(recorder.events.back()["total"], bundle.size());
  EXPECT_EQ(recorder.events.back()["progress"], 100.0);
  std::uint64_t last = 0;
  // The middle events must report strictly growing byte counts; the check after the loop makes
  // sure at least one of them exists.
  for (std::size_t i = 1; i + 1 < recorder.events.size(); ++i) {
    EXPECT_EQ(recorder.events[i]["status"], "importing");
    EXPECT_GT(recorder.events[i]["bytes"].get<std::uint64_t>(), last);
    last = recorder.events[i]["bytes"];
  }
  EXPECT_GT(last, 0u) << "the copy sent no progress";

  // Neither a bundle nor any archive: a web page saved under a bundle's name.
  write_file(root / "notes.bundle", "<html>not a bundle</html>");
  // The error names only the file, not its full path.
  EXPECT_EQ(import(root / "notes.bundle").error(), "No Unity asset bundle found in notes.bundle");
}

TEST_F(ImportTest, ThePictureBesideTheBundleOrNamedPreviewBecomesThePreview) {
  const struct {
    const char* what;
    std::vector<Entry> pictures;
    const char* expected;
  } cases[] = {
      {"png beside", {{"b/shot.png", png}}, "preview.png"},
      {"jpeg beside", {{"b/shot.jpeg", jpeg}}, "preview.jpg"},
      {"webp beside", {{"b/shot.webp", webp}}, "preview.webp"},
      {"named cover elsewhere wins over any beside",
       {{"b/shot.png", png}, {"art/Cover.JPG", jpeg}},
       "preview.jpg"},
      {"beside wins over elsewhere", {{"other/x.webp", webp}, {"b/y.png", png}}, "preview.png"},
      {"a picture by content, not by name", {{"b/notes.txt", png}}, "preview.png"},
      {"a text called preview.png is no picture", {{"b/preview.png", "hello"}}, nullptr},
  };
  // Taken together, the cases show that a picture named cover anywhere beats one beside the
  // bundle, one beside the bundle beats one elsewhere, content decides what is a picture, and the
  // extension follows the detected format (JPEG gives .jpg).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(store);
    std::vector<Entry> entries = c.pictures;
    entries.push_back({"b/boots.bundle", bundle_bytes()});
    write_archive(root / "Shots.zip", Kind::zip_deflate, entries);
    const auto answer = import(root / "Shots.zip");
    ASSERT_TRUE(answer) << answer.error().text;
    // The collection folder must hold the bundle and, when a picture qualifies, one preview file,
    // and nothing else.
    EXPECT_EQ(std::get<Imported>(*answer).preview, c.expected != nullptr);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(store / "Shots")) {
      files.push_back(entry.path().filename().string());
    }
    // Sorted so the comparison does not depend on the order in which the directory lists its
    // files.
    std::ranges::sort(files);
    std::vector<std::string> expected{std::string(catalogue::bundle_file_name)};
    if (c.expected != nullptr) expected.push_back(c.expected);
    EXPECT_EQ(files, expected);
  }
}

TEST_F(ImportTest, SeveralBundlesAskWhichAndTheEntryPicksOne) {
  const std::string first = bundle_bytes(), second = bundle_bytes(5000);
  write_archive(root / "Two.7z", Kind::seven_zip,
                {{"Home/boots.bundle", first}, {"Away/boots.bundle", second}});
  // With two bundles and no entry given, the answer is a Choice that lists both, in archive order,
  // each with the system read from its bundle.
  const auto asked = import(root / "Two.7z");
  ASSERT_TRUE(asked) << asked.error().text;
  EXPECT_EQ(importer::answer_json(*asked),
            Json::parse(R"({"choose":[{"entry":"Home/boots.bundle","system":"Windows"},
                                      {"entry":"Away/boots.bundle","system":"Windows"}]})"));
  // Asking creates no visible collection folder.
  EXPECT_TRUE(visible_folders().empty());

  // The listed entry path chooses the bundle and the name chooses the folder.
  const auto picked = import(root / "Two.7z", "Away Kit", "Away/boots.bundle");
  ASSERT_TRUE(picked) << picked.error().text;
  EXPECT_EQ(read_file(collection_bundle("Away Kit")), second);

  // An entry that is not in the archive is an error, not a fresh Choice.
  const auto wrong = import(root / "Two.7z", "Third", "Third/boots.bundle");
  EXPECT_EQ(wrong.error(), "No Unity asset bundle named Third/boots.bundle in Two.7z");
}

// The test process never sets a locale, so it runs under "C", where libarchive's names
// outside ASCII have no form in the locale's character set.
TEST_F(ImportTest, NamesInAnyScriptAreReadUnderTheCLocale) {
  // Fails at once if something has changed the process locale, since the rest of the test only
  // means something under "C".
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  const std::string portuguese = bundle_bytes(), japanese = bundle_bytes(), emoji = bundle_bytes();
  for (const auto& [kind, file] :
       {std::pair{Kind::zip_deflate, "Nomes.zip"}, std::pair{Kind::seven_zip, "Nomes.7z"},
        std::pair{Kind::tar_gz, "Nomes.tar.gz"}}) {
    SCOPED_TRACE(file);
    fs::remove_all(store);
    write_archive(root / file, kind,
                  {{"Chuteiras ção/boots.bundle", portuguese},
                   {"Chuteiras ção/pré-visualização.png", png},
                   {"スパイク.bundle", japanese},
                   {"👟.bundle", emoji}});
    const auto asked = import(root / file);
    ASSERT_TRUE(asked) << asked.error().text;
    // The picture is not in the list; only bundles are offered, each under its full UTF-8 path.
    EXPECT_EQ(importer::answer_json(*asked), Json::parse(R"({"choose":[
        {"entry":"Chuteiras ção/boots.bundle","system":"Windows"},
        {"entry":"スパイク.bundle","system":"Windows"},
        {"entry":"👟.bundle","system":"Windows"}]})"));
    for (const auto& [entry, bundle] :
         {std::pair{"Chuteiras ção/boots.bundle", &portuguese},
          std::pair{"スパイク.bundle", &japanese}, std::pair{"👟.bundle", &emoji}}) {
      // The stem gives "boots", "スパイク" and "👟" as collection names.
      const std::string name = fs::path(entry).stem().string();
      const auto added = import(root / file, name, entry);
      ASSERT_TRUE(added) << added.error().text;
      EXPECT_EQ(read_file(collection_bundle(name)), *bundle);
      // Each of the three imports gets a preview, including the two bundles at the top level where
      // no picture sits beside them, so the picture in another folder is still used.
      EXPECT_TRUE(std::get<Imported>(*added).preview) << "the picture's name kept it out";
    }
  }
}

// The program run from a shell whose locale is "C" (a service, a container, ssh).
TEST_F(ImportTest, TorvaneInvokeReadsTheSameNamesUnderTheCLocale) {
  const std::string bundle = bundle_bytes();
  write_archive(root / "スパイク.7z", Kind::seven_zip,
                {{"スパイク/👟.bundle", bundle}, {"スパイク/表紙.jpg", jpeg}});
  const Json args = {{"path", (root / "スパイク.7z").string()}};
  // Runs the program itself with LC_ALL set to "C" and LANG removed, as a shell with no locale
  // would.
  const auto finished = run_torvane({"invoke", "import_collection", args.dump()},
                                    {{"LC_ALL", "C"}, {"LANG", std::nullopt}});
  ASSERT_EQ(finished.exit_status, 0) << finished.out;
  const auto lines = lines_of(finished.out);
  ASSERT_FALSE(lines.empty());
  // Only the last line of output is parsed as the answer; any lines before it are not checked.
  const Json answer = Json::parse(lines.back());
  EXPECT_EQ(answer["name"], "スパイク");
  EXPECT_EQ(answer["preview"], true);
  // Without a store passed in, the program keeps collections under the home folder's
  // .local/share/torvane/Collections.
  EXPECT_EQ(
      read_file(home / ".local/share/torvane/Collections/スパイク" / catalogue::bundle_file_name),
      bundle);
}

TEST_F(ImportTest, UnmarkedNamesAreReadAsTheDosCodePageUnlessTheyAreUtf8) {
  const std::string heim = bundle_bytes(), away = bundle_bytes();
  // "für" in code page 437; zips from macOS write UTF-8 without the mark instead.
  write_archive(root / "Schuhe.zip", Kind::zip_raw_names,
                {{"Schuhe f\x81r Profis\\Heim.bundle", heim},
                 {"Schuhe f\x81r Profis\\Ausw\x84rts.bundle", away},
                 {"Sapatos de cora\xc3\xa7\xc3\xa3o/boots.bundle", bundle_bytes()}});
  const auto asked = import(root / "Schuhe.zip");
  ASSERT_TRUE(asked) << asked.error().text;
  std::vector<std::string> listed;
  // The names come back decoded as code page 437 where that is needed, with the backslashes left
  // as written; the third name is valid UTF-8 and so is read as UTF-8.
  for (const auto& found : std::get<Choice>(*asked).entries) listed.push_back(found.entry);
  ASSERT_EQ(listed, (std::vector<std::string>{"Schuhe für Profis\\Heim.bundle",
                                              "Schuhe für Profis\\Auswärts.bundle",
                                              "Sapatos de coração/boots.bundle"}));
  // Each listed name, sent back as it was listed, finds its own bundle.
  ASSERT_TRUE(import(root / "Schuhe.zip", "Heim", listed[0]));
  ASSERT_TRUE(import(root / "Schuhe.zip", "Auswärts", listed[1]));
  EXPECT_EQ(read_file(collection_bundle("Heim")), heim);
  EXPECT_EQ(read_file(collection_bundle("Auswärts")), away);
}

TEST_F(ImportTest, APackForTwoSystemsGivesTheGamesWithoutAsking) {
  const std::string win = bundle_bytes(4096, windows), win2 = bundle_bytes(4096, windows),
                    mac = bundle_bytes(4096, macos), mac2 = bundle_bytes(4096, macos),
                    odd = bundle_bytes(4096, 9999);
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const std::string* taken;  // nothing: the answer asks
  };
  // The cases show that exactly one bundle for Windows is taken whatever its place, a lone bundle
  // for another system is taken, and two Windows bundles, none for Windows among several, or an
  // unknown platform beside Windows all make the importer ask.
  const Case cases[] = {
      {"Windows first", {{"Win/boots.bundle", win}, {"Mac/boots.bundle", mac}}, &win},
      {"Windows last", {{"Mac/boots.bundle", mac}, {"Win/boots.bundle", win}}, &win},
      {"only another system", {{"Mac/boots.bundle", mac}}, &mac},
      {"two for the game",
       {{"A/boots.bundle", win}, {"Mac/boots.bundle", mac}, {"B/boots.bundle", win2}},
       nullptr},
      {"none for the game", {{"Mac/a.bundle", mac}, {"Mac/b.bundle", mac2}}, nullptr},
      {"an unknown platform may fit",
       {{"Odd/boots.bundle", odd}, {"Win/boots.bundle", win}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptying the store lets each case publish under the name "Both" again.
    fs::remove_all(store);
    write_archive(root / "Both.zip", Kind::zip_deflate, c.entries);
    const auto answer = import(root / "Both.zip");
    ASSERT_TRUE(answer) << answer.error().text;
    if (c.taken != nullptr) {
      EXPECT_EQ(read_file(collection_bundle("Both")), *c.taken);
    } else {
      EXPECT_TRUE(std::holds_alternative<Choice>(*answer));
      EXPECT_TRUE(visible_folders().empty());
    }
  }
  write_archive(root / "Both.zip", Kind::zip_deflate,
                {{"A/boots.bundle", win},
                 {"Mac/boots.bundle", mac},
                 {"B/boots.bundle", win2},
                 {"Odd/boots.bundle", odd}});
  // A bundle whose platform is unknown is listed with a null system, and a macOS bundle with
  // "macOS".
  EXPECT_EQ(importer::answer_json(*import(root / "Both.zip")), Json::parse(R"({"choose":[
      {"entry":"A/boots.bundle","system":"Windows"},{"entry":"Mac/boots.bundle","system":"macOS"},
      {"entry":"B/boots.bundle","system":"Windows"},{"entry":"Odd/boots.bundle","system":null}]})"));
  // Named, the other system's bundle is taken as asked.
  ASSERT_TRUE(import(root / "Both.zip", "Mac", "Mac/boots.bundle"));
  EXPECT_EQ(read_file(collection_bundle("Mac")), mac);
}

// Archives written here are reused as the contents of the outer archive that each case writes
// below.
TEST_F(ImportTest, APackInsideAPackIsOpenedOneLevelDeep) {
  const std::string bundle = bundle_bytes(), other = bundle_bytes();
  write_archive(root / "inner.7z", Kind::seven_zip,
                {{"Kit/boots.bundle", bundle}, {"Kit/preview.png", png}});
  write_archive(root / "two.tar.gz", Kind::tar_gz,
                {{"Home/boots.bundle", bundle}, {"Away/boots.bundle", other}});
  write_archive(root / "deepest.zip", Kind::zip_deflate, {{"boots.bundle", bundle}});
  // middle.zip holds deepest.zip, so the outer zip puts the bundle three archives deep, one level
  // more than the importer opens.
  write_archive(root / "middle.zip", Kind::zip_deflate,
                {{"deepest.zip", read_file(root / "deepest.zip")}});
  write_archive(root / "bomb.tar.zst", Kind::tar_zst,
                {{"boots.bundle", bundle_bytes(0) + std::string(64 << 20, '\0')}});
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string error;  // empty: added
  };
  const Case cases[] = {
      {"a 7z in a zip",
       {{"readme.txt", "hi"}, {"Pack/inner.7z", read_file(root / "inner.7z")}},
       ""},
      {"a zip in a zip in a zip",
       {{"middle.zip", read_file(root / "middle.zip")}},
       "No Unity asset bundle found in Outer.zip"},
      {"a bomb inside",
       {{"bomb.tar.zst", read_file(root / "bomb.tar.zst")}},
       "The archive expands to more than 1000 times its size, so it was not unpacked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(store);
    write_archive(root / "Outer.zip", Kind::zip_deflate, c.entries);
    const auto answer = import(root / "Outer.zip");
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error().text;
      EXPECT_EQ(read_file(collection_bundle("Outer")), bundle);
      // The preview comes from the picture inside the nested 7z, so pictures are also looked for
      // one level down.
      EXPECT_TRUE(std::get<Imported>(*answer).preview);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
    // A failed case must leave no folder behind, and a successful one exactly one.
    EXPECT_EQ(visible_folders().size(), c.error.empty() ? 1u : 0u);
  }

  write_archive(root / "Outer.zip", Kind::zip_deflate,
                {{"two.tar.gz", read_file(root / "two.tar.gz")}});
  const auto asked = import(root / "Outer.zip");
  ASSERT_TRUE(asked) << asked.error().text;
  // Entries inside a nested archive are listed with that archive's path in front, and this
  // combined path is what picks one of them afterwards.
  EXPECT_EQ(importer::answer_json(*asked), Json::parse(R"({"choose":[
      {"entry":"two.tar.gz/Home/boots.bundle","system":"Windows"},
      {"entry":"two.tar.gz/Away/boots.bundle","system":"Windows"}]})"));
  ASSERT_TRUE(import(root / "Outer.zip", "Away", "two.tar.gz/Away/boots.bundle"));
  EXPECT_EQ(read_file(collection_bundle("Away")), other);
  // Nothing of the inner archive is left beside the collection.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(store / "Away"))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{std::string(catalogue::bundle_file_name)});
}

TEST_F(ImportTest, WhatIsNotAFileIsNamedSo) {
  fs::create_directories(root / "Boots Folder.zip");
  // A named pipe given a bundle's name; opening it to read would block until a writer appeared.
  ASSERT_EQ(::mkfifo((root / "boots.bundle").c_str(), 0600), 0);
  for (const auto& [file, error] :
       {std::pair{root / "Boots Folder.zip", "Boots Folder.zip is not a file"},
        std::pair{root / "boots.bundle", "boots.bundle is not a file"},
        std::pair{fs::path("/dev/null"), "null is not a file"}}) {
    EXPECT_EQ(import(file).error(), error);
  }
  EXPECT_TRUE(visible_folders().empty());
}

TEST_F(ImportTest, UnsafeOrUnusableArchivesStopWithTheirText) {
  // Where an entry that climbed out of the extraction folder would land; every case checks that it
  // never appears.
  const fs::path outside = root / "escape.bundle";
  const struct {
    const char* what;
    Kind kind;
    std::vector<Entry> entries;
    const char* passphrase;
    std::string error;
  } cases[] = {
      {"no bundle",
       Kind::zip_deflate,
       {{"boots.bundle", "just text"}},
       nullptr,
       "No Unity asset bundle found in Case.zip"},
      {"climbing out",
       Kind::zip_deflate,
       {{"../escape.bundle", bundle_bytes()}},
       nullptr,
       "No Unity asset bundle found in Case.zip"},
      {"absolute",
       Kind::tar_gz,
       {{outside.string(), bundle_bytes()}},
       nullptr,
       "No Unity asset bundle found in Case.zip"},
      {"symbolic link",
       Kind::tar_gz,
       {{"boots.bundle", "", AE_IFLNK, "/etc/passwd"}},
       nullptr,
       "No Unity asset bundle found in Case.zip"},
      {"hard link",
       Kind::tar_gz,
       {{"boots.bundle", "", AE_IFREG, "/etc/passwd"}},
       nullptr,
       "No Unity asset bundle found in Case.zip"},
      {"device",
       Kind::tar_gz,
       {{"boots.bundle", "", AE_IFCHR}},
       nullptr,
       "No Unity asset bundle found in Case.zip"},
      {"password",
       Kind::zip_deflate,
       {{"boots.bundle", bundle_bytes()}},
       "secret",
       "The archive is password-protected"},
      {"bomb",
       Kind::tar_zst,
       {{"boots.bundle", bundle_bytes(0) + std::string(64 << 20, '\0')}},
       nullptr,
       "The archive expands to more than 1000 times its size, so it was not unpacked"},
  };
  // The store is never emptied between cases, so a case that wrongly published a folder would also
  // show up in the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Named .zip whatever it holds: the content decides, not the name.
    write_archive(root / "Case.zip", c.kind, c.entries, c.passphrase);
    const auto answer = import(root / "Case.zip");
    // Escaping paths, links and devices are skipped without any error of their own, so those cases
    // fail only because no usable bundle is left.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_TRUE(visible_folders().empty());
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(root / "escape.bundle"));
  }
}

TEST_F(ImportTest, ATruncatedArchiveIsDamaged) {
  for (Kind kind : {Kind::zip_deflate, Kind::tar_gz, Kind::seven_zip}) {
    // The trace shows the kind as its enum position, since Kind has no names to print.
    SCOPED_TRACE(static_cast<int>(kind));
    // The same file name is reused for each kind; the 200000-byte payload makes the archive large
    // enough that halving it cuts into the bundle's data.
    write_archive(root / "Cut.zip", kind, {{"boots.bundle", bundle_bytes(200000)}});
    // Keeps only the first half of the archive's bytes.
    fs::resize_file(root / "Cut.zip", fs::file_size(root / "Cut.zip") / 2);
    const auto answer = import(root / "Cut.zip");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().text.starts_with("The archive is damaged: ")) << answer.error().text;
    EXPECT_TRUE(visible_folders().empty());
  }
}

TEST_F(ImportTest, TooLargeBundlesAndPicturesAreRefused) {
  write_archive(root / "Big.zip", Kind::zip_deflate,
                {{"b/boots.bundle", bundle_bytes(3000)}, {"b/preview.png", png}});
  // A 2000-byte limit against a 3000-byte payload plus headers, so unpacking stops with a size
  // error.
  const importer::Limits small{.bundle_bytes = 2000, .expansion_ratio = 1000, .picture_bytes = 10};
  fs::create_directories(root / "out");
  // unpack_archive is called on its own here, with an empty entry, an output folder made
  // beforehand and explicit limits.
  const auto refused = importer::unpack_archive(root / "Big.zip", {}, root / "out", {}, small);
  EXPECT_EQ(refused.error(), "The bundle is larger than 2000 bytes");

  // Only the picture limit is set; the other fields keep whatever defaults Limits gives them,
  // which here still let the bundle through.
  const importer::Limits no_pictures{.picture_bytes = 10};
  fs::remove_all(root / "out");
  fs::create_directories(root / "out");
  const auto unpacked =
      importer::unpack_archive(root / "Big.zip", {}, root / "out", {}, no_pictures);
  ASSERT_TRUE(unpacked) << unpacked.error().text;
  // The 48-byte png is over the 10-byte limit, so it is skipped instead of failing the unpack.
  EXPECT_FALSE(unpacked->preview);
}

TEST_F(ImportTest, NamesFollowTheStoreRules) {
  write_file(root / "boots.bundle", bundle_bytes());
  // A folder that already exists makes its name taken, even though it holds no bundle.
  fs::create_directories(store / "Taken");
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"Restore", "This name is kept for the game's original bundle"},
      {"rEsToRe", "This name is kept for the game's original bundle"},
      {"Taken", "A collection named Taken already exists"},
      {"a/b",
       R"("a/b" cannot be a collection name: use one folder name that does not begin with a dot and holds no "/")"},
      {"..",
       R"(".." cannot be a collection name: use one folder name that does not begin with a dot and holds no "/")"},
      {".import-abcdef",
       R"(".import-abcdef" cannot be a collection name: use one folder name that does not begin with a dot and holds no "/")"},
      {"",
       R"("" cannot be a collection name: use one folder name that does not begin with a dot and holds no "/")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = import(root / "boots.bundle", c.name);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // None of the refused names created a folder.
  EXPECT_EQ(visible_folders(), std::vector<std::string>{"Taken"});

  const struct {
    const char* file;
    const char* name;
  } defaults[] = {{"Gold Boots.tar.gz", "Gold Boots"},
                  {"Boots v1.2.ZIP", "Boots v1.2"},
                  {"kit.bundle", "kit"},
                  {"Kit v2.UNITY3D", "Kit v2"},
                  {"pack.tar.zst", "pack"},
                  {".bundle", ".bundle"}};
  // name_from_file strips only a known extension, ignoring case and keeping earlier dots as in
  // "Boots v1.2"; a name that is only an extension is kept whole.
  for (const auto& d : defaults) EXPECT_EQ(importer::name_from_file(d.file), d.name) << d.file;
}

// The page checks a typed name against the same table before sending it.
TEST_F(ImportTest, TheSharedNameRulesRefuseWhatTheyShould) {
  write_file(root / "boots.bundle", bundle_bytes());
  // The build supplies the path of the JSON table of names and expected errors that the page also
  // uses.
  std::ifstream in(TORVANE_NAME_RULES);
  const Json rules = Json::parse(in);
  ASSERT_FALSE(rules.empty());
  for (const Json& rule : rules) {
    const std::string name = rule["name"];
    SCOPED_TRACE(name);
    const auto answer = import(root / "boots.bundle", name);
    // A null error means the name is accepted unchanged; every accepted name publishes a
    // collection, so a later rule with the same name would be refused as taken.
    if (rule["error"].is_null()) {
      ASSERT_TRUE(answer) << answer.error().text;
      EXPECT_EQ(std::get<Imported>(*answer).name, name);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), rule["error"].get<std::string>());
    }
  }
}

TEST_F(ImportTest, ANameBeyondTheFileSystemsLimitIsTooLongNotTaken) {
  write_file(root / "boots.bundle", bundle_bytes());
  fs::create_directories(store);
  for (const std::string& name :
       {std::string(256, 'a'), std::string(100, 'a') + "\u00e7" + std::string(154, 'b')}) {
    EXPECT_EQ(import(root / "boots.bundle", name).error(), "The name is too long");
  }
  // 255 bytes is the longest name accepted.
  EXPECT_TRUE(import(root / "boots.bundle", std::string(255, 'a')));
  // A store that cannot be searched says so instead of calling every name taken.
  if (::geteuid() != 0) {
    // Taking away the execute bit means nothing in the store can be looked up, and the importer
    // must report that failure rather than treat the name as taken.
    fs::permissions(store, fs::perms::owner_write | fs::perms::owner_read);
    EXPECT_EQ(import(root / "boots.bundle", "Gold").error(),
              "Error checking the collection store: Permission denied (os error 13)");
    // The full permissions are put back so the sandbox can remove the store afterwards.
    fs::permissions(store, fs::perms::owner_all);
  }
}

TEST_F(ImportTest, AnImportKilledHalfwayLeavesNoCollectionAndIsSweptLater) {
  write_archive(root / "Slow.zip", Kind::zip_stored, {{"boots.bundle", bundle_bytes(8 << 20)}});
  // The child process is expected to be killed after writing about 1 MiB of the 8 MiB bundle; the
  // lambda returns "finished" or the error text only if it ran to the end.
  const std::string outcome = killed_after_writing(1 << 20, [&] {
    Recorder events;
    const auto answer = importer::import_collection(store, {root / "Slow.zip", {}, {}}, events);
    return answer ? std::string("finished") : answer.error().text;
  });
  ASSERT_EQ(outcome, "killed");
  EXPECT_TRUE(visible_folders().empty());
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(store)) left.push_back(entry.path());
  // The killed import leaves exactly one folder, a hidden ".import-" staging folder, and no
  // collection.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].filename().string().starts_with(".import-"));

  // With the default age, a freshly written staging folder counts as possibly still in use and is
  // kept.
  importer::sweep_stale_staging(store);
  EXPECT_TRUE(fs::exists(left[0])) << "a running import's folder is not swept";
  // With an age of zero, every staging folder counts as stale and is removed.
  importer::sweep_stale_staging(store, std::chrono::seconds(0));
  EXPECT_FALSE(fs::exists(left[0]));
}

TEST_F(ImportTest, AStagedCollectionIsListedOnlyOncePublishedUnderTheChosenName) {
  write_file(store / "Taken" / catalogue::bundle_file_name, "taken");
  const std::string bundle = bundle_bytes();
  write_archive(root / "Gold Boots.zip", Kind::zip_deflate,
                {{"b/shot.png", png}, {"b/boots.bundle", bundle}});
  // Staging does the whole import into a hidden folder and returns its id, suggested name, preview
  // path and bundle details without publishing anything.
  const auto answer =
      importer::stage_collection(store, {root / "Gold Boots.zip", {}, {}}, recorder);
  ASSERT_TRUE(answer) << answer.error().text;
  const auto& staged = std::get<importer::Staged>(*answer);
  EXPECT_EQ(staged.name, "Gold Boots");
  EXPECT_TRUE(staged.id.starts_with(".import-")) << staged.id;
  ASSERT_TRUE(staged.preview.has_value());
  EXPECT_EQ(read_file(*staged.preview), png);
  EXPECT_EQ(staged.bundle.platform, "StandaloneWindows64");
  EXPECT_EQ(visible_folders(), std::vector<std::string>{"Taken"});
  EXPECT_EQ(recorder.events.back()["status"], "completed");

  // A refused name leaves the staged collection for another try.
  EXPECT_EQ(importer::publish_staged(store, staged.id, "Taken").error(),
            "A collection named Taken already exists");
  ASSERT_TRUE(importer::publish_staged(store, staged.id, "Gold"));
  EXPECT_EQ(read_file(collection_bundle("Gold")), bundle);
  EXPECT_EQ(read_file(store / "Gold" / "preview.png"), png);
  EXPECT_EQ(read_file(collection_bundle("Taken")), "taken");
  // A successful publish moves the staged folder away, so the same id afterwards gives
  // staged_gone_text.
  EXPECT_FALSE(fs::exists(store / staged.id));
  EXPECT_EQ(importer::publish_staged(store, staged.id, "Again").error().text,
            importer::staged_gone_text);
}

TEST_F(ImportTest, ADiscardedCollectionLeavesTheStoreAndTheTrashAsTheyWere) {
  write_file(store / "Kept" / catalogue::bundle_file_name, "kept");
  write_file(root / "Silver.bundle", bundle_bytes());
  // The snapshot is taken before staging, so discarding must bring the whole tree, store and trash
  // included, back exactly to it.
  const auto before = all_entries_below_root();
  const auto answer = importer::stage_collection(store, {root / "Silver.bundle", {}, {}}, recorder);
  ASSERT_TRUE(answer) << answer.error().text;
  const auto& staged = std::get<importer::Staged>(*answer);
  EXPECT_FALSE(staged.preview.has_value());
  ASSERT_TRUE(importer::discard_staged(store, staged.id));
  EXPECT_EQ(all_entries_below_root(), before);
  // Discarding an id that no longer exists still succeeds.
  EXPECT_TRUE(importer::discard_staged(store, staged.id)) << "one already gone is no error";

  // An archive that asks which bundle leaves nothing staged either.
  write_archive(root / "Two.zip", Kind::zip_stored,
                {{"Home/boots.bundle", bundle_bytes()}, {"Away/boots.bundle", bundle_bytes(5000)}});
  const auto asked = importer::stage_collection(store, {root / "Two.zip", {}, {}}, recorder);
  ASSERT_TRUE(asked) << asked.error().text;
  EXPECT_TRUE(std::holds_alternative<Choice>(*asked));
  // Two.zip was written after the snapshot, so it is removed before comparing.
  fs::remove(root / "Two.zip");
  EXPECT_EQ(all_entries_below_root(), before);
}

TEST_F(ImportTest, OnlyAStagingFolderOfTheStoreCanBePublishedOrDiscarded) {
  write_file(store / "Kept" / catalogue::bundle_file_name, "kept");
  write_file(root / "outside" / "collection" / catalogue::bundle_file_name, "outside");
  // A staging-looking name that is really a link to a folder outside the store.
  fs::create_directory_symlink(root / "outside", store / ".import-Linked");
  // A plain collection, a path out of the store, a linked folder, a missing one, an empty id and
  // the store itself: none is a staging folder of this store.
  const char* ids[] = {"Kept", "../outside", ".import-Linked", ".import-Nope99", "", "."};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(importer::publish_staged(store, id, "Stolen").error().text,
              importer::staged_gone_text);
    // Discard reports success for each of them without removing anything, as the checks after the
    // loop confirm.
    EXPECT_TRUE(importer::discard_staged(store, id));
  }
  EXPECT_EQ(read_file(collection_bundle("Kept")), "kept");
  EXPECT_EQ(read_file(root / "outside" / "collection" / catalogue::bundle_file_name), "outside");
  EXPECT_FALSE(fs::exists(store / "Stolen"));
}

TEST_F(ImportTest, RenameKeepsTheNameRulesAndNeverReplacesAFolder) {
  write_file(store / "New" / catalogue::bundle_file_name, "new");
  write_file(store / "Other" / catalogue::bundle_file_name, "other");
  const struct {
    std::string to;
    std::string error;
  } refused[] = {
      {"Other", "A collection named Other already exists"},
      {"RESTORE", "This name is kept for the game's original bundle"},
      {"../Out",
       R"("../Out" cannot be a collection name: use one folder name that does not begin with a dot and holds no "/")"}};
  for (const auto& r : refused) {
    // Every refused rename leaves both "New" and "Other" as they were.
    EXPECT_EQ(importer::rename_collection(store, "New", r.to).error(), r.error) << r.to;
  }
  EXPECT_EQ(read_file(store / "Other" / catalogue::bundle_file_name), "other");
  // A rename under a free name moves the folder, leaving nothing under the old name.
  ASSERT_TRUE(importer::rename_collection(store, "New", "Gold"));
  EXPECT_EQ(read_file(store / "Gold" / catalogue::bundle_file_name), "new");
  EXPECT_FALSE(fs::exists(store / "New"));
}

TEST_F(ImportTest, DeleteMovesTheFolderToTheTrashWithItsRecord) {
  // The trash follows the freedesktop layout: removed folders go under files/, and each has a
  // .trashinfo record under info/.
  const fs::path trash = root / "data" / "Trash";
  // Deleting the same name twice makes the second one take the suffix ".2".
  for (int round = 1; round <= 2; ++round) {
    write_file(store / "Old Boots" / catalogue::bundle_file_name, "boots " + std::to_string(round));
    const auto deleted = importer::delete_collection(store, "Old Boots", trash);
    ASSERT_TRUE(deleted) << deleted.error().text;
    EXPECT_EQ(*deleted, "Collection Old Boots moved to the trash");
    EXPECT_FALSE(fs::exists(store / "Old Boots"));
  }
  EXPECT_EQ(read_file(trash / "files" / "Old Boots" / catalogue::bundle_file_name), "boots 1");
  EXPECT_EQ(read_file(trash / "files" / "Old Boots.2" / catalogue::bundle_file_name), "boots 2");
  const auto info = lines_of(read_file(trash / "info" / "Old Boots.2.trashinfo"));
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], "[Trash Info]");
  // The original path in the record is percent-encoded, so the space becomes %20.
  EXPECT_EQ(info[1], "Path=" + (store / "Old%20Boots").string());
  EXPECT_TRUE(info[2].starts_with("DeletionDate=")) << info[2];

  // A name that files/ holds without a record, as another program may leave it, is taken.
  write_file(trash / "files" / "Old Boots.3" / "left", "by another program");
  write_file(store / "Old Boots" / catalogue::bundle_file_name, "boots 3");
  ASSERT_TRUE(importer::delete_collection(store, "Old Boots", trash));
  EXPECT_EQ(read_file(trash / "files" / "Old Boots.3" / "left"), "by another program");
  EXPECT_EQ(read_file(trash / "files" / "Old Boots.4" / catalogue::bundle_file_name), "boots 3");
  EXPECT_TRUE(fs::exists(trash / "info" / "Old Boots.4.trashinfo"));
  EXPECT_FALSE(fs::exists(trash / "info" / "Old Boots.3.trashinfo"));

  EXPECT_EQ(importer::delete_collection(store, "Missing", trash).error(),
            "No collection named Missing in your collection store");
  write_file(root / "data" / "torvane" / "precious", "x");
  // A name that leads out of the store is refused, and the file it points at stays.
  EXPECT_FALSE(importer::delete_collection(store, "../precious", trash));
  EXPECT_TRUE(fs::exists(root / "data" / "torvane" / "precious"));
}

// Torvane's own folders, and the XDG base folders above them that it has to make, are the
// user's alone whatever the file-creation mask; a folder that was there keeps its bits.
TEST_F(ImportTest, TheFoldersAnImportOrTheTrashMakesAreTheUsersAlone) {
  // Umask 022 would normally leave new folders at 0755, so getting 0700 shows the importer sets
  // their mode itself.
  const mode_t saved_mask = ::umask(022);
  fs::create_directories(home / ".local");
  // .local already exists with 0755, and must keep those bits since the importer did not create
  // it.
  fs::permissions(home / ".local", fs::perms(0755));
  store = home / ".local/share/torvane/Collections";
  write_file(root / "Gold.bundle", bundle_bytes());
  const auto imported = import(root / "Gold.bundle");
  const auto deleted = importer::delete_collection(store, "Gold", home / ".local/share/Trash");
  ::umask(saved_mask);
  ASSERT_TRUE(imported) << imported.error().text;
  ASSERT_TRUE(deleted) << deleted.error().text;

  // Every folder the import or the trash created is 0700; only the pre-existing .local keeps 0755.
  const std::pair<const char*, unsigned> folders[] = {
      {".local", 0755},
      {".local/share", 0700},
      {".local/share/torvane", 0700},
      {".local/share/torvane/Collections", 0700},
      {".local/share/Trash", 0700},
  };
  for (const auto& [folder, mode] : folders) {
    struct stat info {};
    ASSERT_EQ(::stat((home / folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, mode) << folder;
  }
}

}  // namespace
}  // namespace torvane::test
