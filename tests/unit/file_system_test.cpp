// SPDX-License-Identifier: MIT
#include "core/support/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>

#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane {
namespace {
namespace fs = std::filesystem;
using test::random_bytes;

enum class Kind { none, file, link, empty_folder, full_folder };

class FileSystem : public test::Sandbox {
 protected:
  static void make(const fs::path& path, Kind kind, const std::string& mark) {
    switch (kind) {
      case Kind::none:
        break;
      case Kind::file:
        write_file(path, mark);
        break;
      case Kind::link:
        fs::create_symlink("nowhere-" + mark, path);
        break;
      case Kind::empty_folder:
        fs::create_directory(path);
        break;
      case Kind::full_folder:
        write_file(path / "inside", mark);
        break;
    }
  }

  // What stands at `path`, in words that tell the two sides of a rename apart.
  static std::string what_is_at(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return "nothing";
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
    if (fs::is_directory(status)) {
      return fs::exists(path / "inside") ? "folder with " + read_file(path / "inside")
                                         : "empty folder";
    }
    return "file " + read_file(path);
  }
};

// Whatever stands at the new name stays, and the old name keeps what it had; a free name
// takes the moved object whole, under one name only.
TEST_F(FileSystem, RenamingNeverReplacesWhatIsThere) {
  const Kind kinds[] = {Kind::file, Kind::link, Kind::empty_folder, Kind::full_folder};
  for (const Kind from_kind : kinds) {
    for (const Kind to_kind :
         {Kind::none, Kind::file, Kind::link, Kind::empty_folder, Kind::full_folder}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(from_kind)) + " onto " +
                   std::to_string(static_cast<int>(to_kind)));
      fs::remove_all(root / "case");
      fs::create_directories(root / "case");
      const fs::path from = root / "case" / "from", to = root / "case" / "to";
      make(from, from_kind, "old");
      make(to, to_kind, "new");
      const std::string moving = what_is_at(from), standing = what_is_at(to);

      const int error = rename_without_replacing(from, to);

      if (to_kind == Kind::none) {
        EXPECT_EQ(error, 0);
        EXPECT_EQ(what_is_at(to), moving);
        EXPECT_EQ(what_is_at(from), "nothing");
      } else {
        EXPECT_EQ(error, EEXIST);
        EXPECT_EQ(what_is_at(to), standing);
        EXPECT_EQ(what_is_at(from), moving);
      }
    }
  }
  EXPECT_EQ(rename_without_replacing(root / "missing", root / "free"), ENOENT);
}

// Each name takes the other's content, folders of two parents included; a missing name
// changes nothing.
TEST_F(FileSystem, ExchangingSwapsTwoNames) {
  const fs::path a = root / "swap" / "a", b = root / "swap" / "hidden" / "b";
  make(a, Kind::full_folder, "first");
  make(b, Kind::full_folder, "second");

  EXPECT_EQ(exchange_names(a, b), 0);
  EXPECT_EQ(what_is_at(a), "folder with second");
  EXPECT_EQ(what_is_at(b), "folder with first");
  EXPECT_EQ(exchange_names(a, b), 0);
  EXPECT_EQ(what_is_at(a), "folder with first");
  EXPECT_EQ(what_is_at(b), "folder with second");

  EXPECT_NE(exchange_names(a, root / "swap" / "missing"), 0);
  EXPECT_EQ(what_is_at(a), "folder with first");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "swap")) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"a", "hidden"}));
}

// What a kill left between the POSIX exchange's renames is undone (killed after the first)
// or finished (after the second); with nothing waiting, nothing changes.
TEST_F(FileSystem, AnExchangeCutShortIsMended) {
  struct Cut {
    const char* after;
    const char* at_a;  // what the kill left under `a`, or nullptr
    const char* at_waiting;
    const char* at_b;
    const char* mended_a;
    const char* mended_b;
  };
  const Cut cuts[] = {
      {"the first rename", nullptr, "first", "second", "folder with first", "folder with second"},
      {"the second rename", "second", "first", nullptr, "folder with second", "folder with first"},
      {"no exchange", "first", nullptr, "second", "folder with first", "folder with second"}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.after);
    fs::remove_all(root / "case");
    const fs::path a = root / "case" / "a", b = root / "case" / "b";
    const fs::path waiting = root / "case" / ".exchange-a";
    ASSERT_EQ(exchange_waiting_name(a), waiting);
    if (cut.at_a) make(a, Kind::full_folder, cut.at_a);
    if (cut.at_waiting) make(waiting, Kind::full_folder, cut.at_waiting);
    if (cut.at_b) make(b, Kind::full_folder, cut.at_b);

    EXPECT_EQ(finish_exchange(a, b), 0);
    EXPECT_EQ(what_is_at(a), cut.mended_a);
    EXPECT_EQ(what_is_at(b), cut.mended_b);
    EXPECT_EQ(what_is_at(waiting), "nothing");
  }
}

// The copy continues from both files' offsets, across many buffers, and a requested stop
// ends it before anything is written.
TEST_F(FileSystem, CopiesTheRestOfAFileOrStops) {
  const std::string content = random_bytes((3 << 20) + 12345);
  write_file(root / "source", content);
  const UniqueFd in(::open((root / "source").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in.valid());
  ASSERT_EQ(::lseek(in.get(), 100, SEEK_SET), 100);
  UniqueFd out(::open((root / "copy").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::write(out.get(), "head", 4), 4);

  StopSource stop;
  EXPECT_EQ(copy_file_content(in.get(), out.get(), stop.get_token()), 0);
  out.close();
  EXPECT_TRUE(read_file(root / "copy") == "head" + content.substr(100));

  stop.request_stop();
  const UniqueFd again(::open((root / "again").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::lseek(in.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(copy_file_content(in.get(), again.get(), stop.get_token()), ECANCELED);
  EXPECT_EQ(fs::file_size(root / "again"), 0u);
}

// An unnamed file shows nowhere until it is given a name, and then holds what was written.
// Only Linux has one; elsewhere the caller is told to write a named temporary instead.
TEST_F(FileSystem, AnUnnamedFileAppearsOnlyWhenNamed) {
  const fs::path folder = root / "folder";
  fs::create_directory(folder);
  errno = 0;
  UniqueFd fd = open_unnamed_file(folder);
#ifdef TORVANE_POSIX_ONLY
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(errno, EOPNOTSUPP);
  GTEST_SKIP() << "no unnamed files in the POSIX-only build";
#endif
  if (!fd.valid() && errno == EOPNOTSUPP) GTEST_SKIP() << "this file system has no unnamed files";
  ASSERT_TRUE(fd.valid()) << errno;
  ASSERT_EQ(::write(fd.get(), "body", 4), 4);
  EXPECT_TRUE(fs::is_empty(folder));
  write_file(folder / "taken", "x");
  EXPECT_EQ(link_unnamed_file(fd.get(), folder / "taken"), EEXIST);
  EXPECT_EQ(link_unnamed_file(fd.get(), folder / "named"), 0);
  EXPECT_EQ(read_file(folder / "named"), "body");
}

// Each call makes a new, empty file of the pattern beside the given name.
TEST_F(FileSystem, UniqueFilesAreAlwaysNew) {
  std::set<fs::path> names;
  for (int i = 0; i < 20; ++i) {
    fs::path created;
    const UniqueFd fd = create_unique_file(root / "bundle.part", created);
    ASSERT_TRUE(fd.valid()) << errno;
    const std::string name = created.filename().string();
    EXPECT_EQ(created.parent_path(), root);
    EXPECT_TRUE(name.starts_with("bundle.") && name.ends_with(".part") && name.size() == 18)
        << name;
    EXPECT_EQ(fs::file_size(created), 0u);
    names.insert(created);
  }
  EXPECT_EQ(names.size(), 20u);

  fs::path created;
  EXPECT_FALSE(create_unique_file(root / "missing" / "bundle.part", created).valid());
  EXPECT_EQ(errno, ENOENT);
}

// Two opens of one folder exclude each other, in one process as in two, until the holder's
// descriptor closes.
TEST_F(FileSystem, AFolderLockBelongsToItsOpen) {
  UniqueFd first(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd second(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(try_lock_exclusive(first.get()), 0);
  EXPECT_EQ(try_lock_exclusive(second.get()), EWOULDBLOCK);
  first.close();
  EXPECT_EQ(try_lock_exclusive(second.get()), 0);
  EXPECT_EQ(try_lock_exclusive(-1), EBADF);
}

// The names a binary takes from the C library, as nm lists them ("U renameat2@GLIBC_2.28").
std::set<std::string> undefined_symbols(const std::string& binary) {
  const auto listed = test::run_program("/usr/bin/nm", {"-D", "--undefined-only", binary});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  std::set<std::string> names;
  std::istringstream lines(listed.out);
  std::string kind, name;
  while (lines >> kind >> name) names.insert(name.substr(0, name.find('@')));
  return names;
}

// The POSIX-only build calls none of Linux's own file-system calls, in the tests or in the
// program; the normal build keeps its fast paths.
TEST_F(FileSystem, TheBuildCallsOnlyItsOwnPlatformsFileSystem) {
  if (!fs::exists("/usr/bin/nm")) GTEST_SKIP() << "no nm (Debian package binutils)";
  const char* linux_only[] = {"renameat2", "copy_file_range", "statx", "mkostemps"};
  // This test program, and the program that the kill-at-every-write tests run.
  const std::string binaries[] = {fs::read_symlink("/proc/self/exe").string(), TORVANE_BINARY};
  for (const std::string& binary : binaries) {
    SCOPED_TRACE(binary);
    const std::set<std::string> used = undefined_symbols(binary);
    EXPECT_TRUE(used.contains("rename"));
    for (const std::string name : linux_only) {
#ifdef TORVANE_POSIX_ONLY
      EXPECT_FALSE(used.contains(name)) << name;
#else
      if (name != "statx") {
        EXPECT_TRUE(used.contains(name)) << name;
      }
#endif
    }
  }
}

}  // namespace
}  // namespace torvane
